#pragma once

// The download job behind SelfUpdater, open to tests so they can cancel it at a chosen point.

#include "catalog/manifest.h"
#include "transport/downloads.h"
#include "transport/resumabledownload.h"

#include <QString>
#include <atomic>

struct SelfUpdateOutcome
{
    bool success = false;
    QString path;
    QString sha256;
    QString message;
};

// Runs on the calling thread: a new workspace, the capped download, the size and digest checks.
// The workspace is removed on failure and kept on success. A signed release carries on from what
// an interrupted attempt left in the per-user cache, and says so through `notice`.
SelfUpdateOutcome downloadInstallerRelease(const InstallerRelease& release, const std::atomic_bool* cancelled,
                                           const ProgressCallback& progress, const ResumeNotice& notice = {});
