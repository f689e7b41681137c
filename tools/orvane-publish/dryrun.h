#pragma once

// What `release --dry-run` prints: for each product what would change against the previous release
// (files added, removed and changed, bytes of files and packed bytes) and how much of the package
// an installation of the previous release would fetch block by block. Files are compressed as the
// package would hold them, in memory or unnamed temporary files; nothing is written.

#include "catalog/blockmap.h"
#include "tools/orvane-publish/producttree.h"

#include <QStringList>
#include <optional>

struct DryRunProduct
{
    QString id;
    QString version;
    QString previousVersion; // empty for a product the previous release does not have
    QString packageRoot;     // folder of the package holding the files; empty for its top level
    const ProductTree* tree = nullptr;
    std::optional<BlockMap> previousMap; // the previous package's map, when it was found
};

// One line per product; empty with *error set when a file could not be read.
QStringList dryRunReport(const QList<DryRunProduct>& products, QString* error = nullptr);
