#pragma once

// The list of files an install put into its installation, kept in the install record: what an
// uninstall may remove and what a repair or update leaves to the user. Paths are relative to the
// installation, with forward slashes.

#include <QHash>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <optional>

struct InstalledFile
{
    qint64 size = 0;
    QString sha256; // lower-case hex; empty for a link
};

using InstalledFiles = QHash<QString, InstalledFile>;

// Every file and link below the tree (folders are not listed; links are not followed), leaving
// out what the installer itself writes there. Digests in `known` (by relative path, checked by
// the caller against the very files) are used for files of the size they give.
QJsonArray listTreeFiles(const QString& root, const InstalledFiles& known = {});

// The list of the install record in the directory; no value when the record has none (written by
// an earlier version) or cannot be read.
std::optional<InstalledFiles> readInstalledFiles(const QString& installDirectory);

// True when every folder on the way from root to the entry is a real folder, not a link.
bool isFreeOfLinkedFolders(const QString& root, const QString& relativePath);

// True when the entry is the installer's own: the record, or the document-type icons folder or
// anything in it.
bool isInstallerOwnEntry(const QString& relativePath);

// True when the entry at relativePath below root is the listed one, unchanged: same kind, size and
// digest (or a file of that size that cannot be read), and reached without passing through a link.
bool isUnchangedInstalledFile(const QString& root, const QString& relativePath, const InstalledFile& file);

// The files and links below root that the user added or changed: neither the installer's own nor
// unchanged listed files. Links are not followed.
QStringList filesOfTheUser(const QString& root, const InstalledFiles& installed);
