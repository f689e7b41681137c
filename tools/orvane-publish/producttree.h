#pragma once

// The files of one built product, read for packing: only files and folders whose names Windows can
// hold, in the order the package stores them.

#include "tools/orvane-publish/excludes.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct ProductTreeEntry
{
    QString relativePath; // with "/" separators, no trailing "/"
    QString sourcePath;   // the file or folder on disk
    bool isFolder = false;
    qint64 size = 0;
};

struct ProductTree
{
    QList<ProductTreeEntry> entries; // folders before what they hold, otherwise in no set order
    qint64 totalBytes = 0;
};

// Reads the folder. Refuses, naming the entry: a link (wherever it points), anything that is not a
// file or folder, a name Windows cannot hold, two names of one folder that Windows takes for one,
// and a folder that cannot be read. What `excludes` matches is left out before any of these checks.
bool scanProductTree(const QString& folder, ProductTree* tree, QString* error = nullptr,
                     const Excludes& excludes = {});

// The name in a package of the file at `relativePath`, below its `packageRoot` (empty for the top level).
QString packageEntryName(const QString& packageRoot, const QString& relativePath);
