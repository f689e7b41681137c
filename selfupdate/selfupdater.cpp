#include "selfupdate/selfupdater.h"

#include "engine/packageacquisition.h"
#include "engine/workerthread.h"
#include "selfupdate/selfupdatejobcontext.h"
#include "selfupdate/selfupdater_p.h"
#include "transport/filedigest.h"
#include "transport/resumabledownload.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The cap is one byte over the expected size, so an overlong answer fails during the transfer,
// but never below this, so a small release is not cut short by a length the server announces.
constexpr qint64 kMinimumDownloadCap = 1024 * 1024;

// The installer's partial downloads in the per-user cache go by this name beside the products'.
const QString kPartialOwner = u"installer"_s;
const QString kMetadataMismatch = u"The installer update did not match its signed metadata."_s;

} // namespace

void pruneInstallerDownloads(const InstallerRelease& release)
{
    prunePartialDownloads(kPartialOwner, release.sha256);
}

SelfUpdateOutcome downloadInstallerRelease(const InstallerRelease& release, const std::atomic_bool* cancelled,
                                           const ProgressCallback& progress, const ResumeNotice& notice)
{
    SelfUpdateOutcome outcome;
    const QString workspace =
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
            .filePath(u"OrvaneSuiteUpdater/"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(workspace)) {
        outcome.message = u"Could not prepare the self-update workspace."_s;
        return outcome;
    }

    const QString target = QDir(workspace).filePath(u"Orvane Suite Setup.exe"_s);
    QString error;
    const QUrl url(release.url, QUrl::TolerantMode);
    bool downloaded = false;
    if (isSha256Hex(release.sha256) && release.size > 0) {
        // Its length may not pass the signed size, so the cap is that size.
        downloaded = downloadResumable({url, release.sha256, release.size, kPartialOwner, kMetadataMismatch},
                                       target, progress, notice, cancelled, &error);
    } else {
        const qint64 cap = std::max(packageDownloadLimit(release.size), kMinimumDownloadCap);
        downloaded = downloadToFile(url, target, cap, progress, cancelled, &error);
    }
    const bool verified = downloaded && QFileInfo(target).size() == release.size &&
                          verifyFileSha256(target, release.sha256, &error);
    if (!verified) {
        QDir(workspace).removeRecursively();
        outcome.message = error.isEmpty() ? kMetadataMismatch : error;
        return outcome;
    }
    outcome.success = true;
    outcome.path = target;
    outcome.sha256 = release.sha256;
    outcome.message = u"The verified installer update is ready."_s;
    return outcome;
}

SelfUpdater::SelfUpdater(QObject* parent)
    : QObject(parent), jobContext(std::make_shared<SelfUpdateJobContext>(this)),
      cancelled(jobContext->cancelled)
{}

SelfUpdater::~SelfUpdater()
{
    cancelled = true;
    stopWorkerThread(worker);
    jobContext->detachUpdater();
}

void SelfUpdater::download(const InstallerRelease& release)
{
    if (isBusy())
        return;
    if (!release.isValid())
        return;
    cancelled = false;

    startWorkerThread(this, worker, [context = jobContext, release] {
        const SelfUpdateOutcome outcome = downloadInstallerRelease(
            release, &context->cancelled,
            [&context](qint64 received, qint64 total) { context->reportProgress(received, total); },
            [&context](qint64 offset, bool afterDrop) { context->reportResuming(offset, afterDrop); });
        context->reportFinished(outcome.success, outcome.path, outcome.sha256, outcome.message);
    });
}

bool SelfUpdater::isBusy() const
{
    return isWorkerRunning(worker);
}
