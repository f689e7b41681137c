#pragma once

#include "catalog/manifest.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Files of a tree by relative path, with their contents, its empty folders (ending in "/") and its
// symbolic links (ending in "@", with the link's target as content); what a test compares before
// and after.
using TreeSnapshot = QMap<QString, QByteArray>;

// A scratch area for install tests: temporary directory, and the environment pointed into it so
// that shell integration (registry emulation, Program Files, ProgramData, LOCALAPPDATA) and the
// temporary workspaces stay inside it. Call after QStandardPaths::setTestModeEnabled(true).
class EngineTestEnvironment
{
public:
    EngineTestEnvironment();
    ~EngineTestEnvironment();

    EngineTestEnvironment(const EngineTestEnvironment&) = delete;
    EngineTestEnvironment& operator=(const EngineTestEnvironment&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString& relative) const;
    // The folder the temporary workspaces are made in.
    QString workspaceParent() const { return path(QStringLiteral("tmp")); }

private:
    QTemporaryDir m_dir;
    QByteArray m_home;
};

// Writes the files (relative path -> content) below the directory; an entry ending in "/" is an
// empty folder, one ending in "@" a symbolic link to its content.
bool writeTree(const QString& directory, const TreeSnapshot& files);
TreeSnapshot snapshotTree(const QString& directory);

// Zips the files into zipPath with bsdtar; empty folders are kept as entries.
bool makeZip(const QString& zipPath, const TreeSnapshot& files);
QString fileSha256(const QString& path);

// An application (or, with a packageRoot, the plug-in) whose package lies at packagePath; digest
// and size taken from the file.
Product testProduct(const QString& id, const QString& packagePath, const QString& executable,
                    const QString& kind = QStringLiteral("application"));

// What this process has read through read calls so far (Linux); -1 where that is not known.
qint64 bytesReadSoFar();

// The entries beside the install directory whose names carry the staging or backup marker.
QStringList leftoverSiblings(const QString& installDirectory);
