#pragma once

// The block map published beside a package: for each file of the package its path, size and
// SHA-256, and for each 64 KiB block of it the SHA-256 of the uncompressed bytes and where the
// block's compressed bytes lie in the package. An installed product is updated from it by
// fetching only the blocks it lacks. A map comes from the network and is read as hostile input.
//
// The block size is given under a name that says how the blocks were compressed: "blockSize" for
// independent blocks, "chainedBlockSize" for chained ones. Installers that know only independent
// blocks require "blockSize", so they refuse a map of chained blocks and install the full package
// instead of misreading it.

#include "transport/blockcodec.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A block map larger than this is never fetched, whatever the catalog says.
inline constexpr qint64 kMaxBlockMapSize = 64 * 1024 * 1024;

struct PackageBlock
{
    QByteArray sha256; // 32 bytes
    qint64 offset = 0; // of the compressed bytes in the package
    qint64 length = 0;
};

struct PackageFile
{
    QString path; // the entry name in the package, "/" separated
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
    QList<PackageBlock> blocks;
};

struct BlockMap
{
    BlockFormat format = BlockFormat::Chained;
    qint64 packageSize = 0;
    QStringList folders; // folder entries of the package, without the closing "/"
    QList<PackageFile> files;
};

QByteArray blockMapJson(const BlockMap& map);

// Reads a map for a package of packageSize bytes. Every path must be one the extraction would
// write inside its destination, each path appears once (letter case aside), counts and sizes stay
// within bounds, each file has exactly the blocks its size needs, and every block lies inside the
// package without overlapping another. *error gets one sentence naming the first fault.
bool parseBlockMap(const QByteArray& bytes, qint64 packageSize, BlockMap* map, QString* error = nullptr);

// Reading the maps and indexes published beside packages, which come from the network: a byte
// count a JSON number holds exactly (none when negative, fractional or not a number), a SHA-256
// given as 64 hex digits (empty otherwise), and a path exactly as the extraction writes it
// (relative, "/" separated, no empty, "." or ".." segment, nothing Windows would rename).
std::optional<qint64> jsonByteCount(const QJsonValue& value);
QByteArray jsonSha256(const QJsonValue& value);
bool isPackageEntryPath(const QString& path);
