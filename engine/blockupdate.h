#pragma once

// Updating an installed product block by block: the new tree is built in staging from the blocks
// of the installed files and the compressed blocks fetched from the package, each checked against
// the signed block map. When that cannot be done the caller installs the full package instead.

#include "catalog/manifest.h"
#include "engine/installedfiles.h"

#include <QString>

class InstallJobContext;

struct BlockUpdate
{
    enum class Result
    {
        NotTried,  // nothing installed to build on, or a local package to install from
        Built,     // staging holds the whole new tree, every file checked
        FallBack,  // the full package is needed; `reason` says why in one sentence
        Cancelled, // the job was cancelled
    };

    Result result = Result::NotTried;
    QString reason;
    qint64 fetched = 0; // bytes downloaded: the map, the delta index, the deltas and the blocks
    bool deltaFailed = false; // a delta could not be used; the blocks may still serve
    qint64 packageSize = 0;
    // The new tree's digests, each file checked against the map, by path below the installation:
    // the install record takes them instead of reading the tree again.
    InstalledFiles stagedFiles;
};

// Tries to build the product's new tree in `staging` (created here; removed again unless Built)
// from the installation in installDirectory and blocks fetched from the package. Reports its
// stages and the bytes it downloads through the job. Scratch files go to workDirectory.
BlockUpdate updateFromBlocks(InstallJobContext& job, const Product& product, const QString& packageDirectory,
                             const QString& installDirectory, const QString& workDirectory,
                             const QString& staging);

// The stage text of an install that falls back to the full package.
QString fullPackageStageText(const BlockUpdate& update);

// What the status line adds after a block update: how much of the package it fetched.
QString fetchedSummary(const BlockUpdate& update);
