#pragma once

// Writing a product's package so that installations can be updated block by block: a standard
// ZIP whose deflated entries are flushed after every 64 KiB of input, and its block map.

#include "transport/blockcodec.h"

#include <QList>
#include <QString>

struct PackageEntry
{
    QString name;       // entry name, "/" separated, without a closing "/"
    QString sourcePath; // the file to store; empty for a folder entry
};

struct PublishedPackage
{
    qint64 packageSize = 0;
    QString packageSha256;
    qint64 mapSize = 0;
    QString mapSha256;
};

// The files and folders below `directory` as entries named `prefix` + relative path (prefix empty
// or ending in "/"), sorted by name so that the same tree always gives the same package. Links
// and other special files are refused.
bool packageEntriesOf(const QString& directory, const QString& prefix, QList<PackageEntry>* entries,
                      QString* error = nullptr);

// Writes the entries in their order into a ZIP at zipPath and the package's block map at mapPath,
// both replaced whole. Entries carry a fixed time stamp and UTF-8 names, so equal input gives equal
// bytes. `level` is the deflate level (1 to 9). Sizes and digests of both files go to *published.
// `format` Independent writes the package as earlier publishers did.
bool writeBlockPackage(const QList<PackageEntry>& entries, const QString& zipPath, const QString& mapPath,
                       int level, PublishedPackage* published = nullptr, QString* error = nullptr,
                       BlockFormat format = BlockFormat::Chained);
