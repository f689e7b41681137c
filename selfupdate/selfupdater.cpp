/*
 * Downloads a newer installer's Setup and reports the result. downloadInstallerRelease does the
 * work on the calling thread: it rejects releases without a digest or size, makes a unique
 * workspace, runs a resumable download capped at the signed size, and removes the workspace on
 * failure. SelfUpdater runs that job on a worker thread. The job holds a shared context that
 * carries the cancellation flag and the way back to the updater's signals. The destructor cancels,
 * waits a bounded time and then detaches the context, so a job that outlives it stops emitting.
 */
#include "selfupdate/selfupdater.h"

#include "engine/workerthread.h"
#include "selfupdate/selfupdatejobcontext.h"
#include "selfupdate/selfupdater_p.h"
#include "transport/filedigest.h"
#include "transport/resumabledownload.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUuid>

using namespace Qt::Literals::StringLiterals;

namespace {

// The installer's partial downloads in the per-user cache go by this name beside the products'.
const QString kPartialOwner = u"installer"_s;
// Serves as the rejection text for bad metadata, as the mismatch text handed to the download, and
// as the fallback when the download gives no reason.
const QString kMetadataMismatch = u"The installer update did not match its signed metadata."_s;

} // namespace

void pruneInstallerDownloads(const InstallerRelease& release)
{
    // Partial files are kept apart by the owner name and by the release's digest.
    prunePartialDownloads(kPartialOwner, release.sha256);
}

SelfUpdateOutcome downloadInstallerRelease(const InstallerRelease& release, const std::atomic_bool* cancelled,
                                           const ProgressCallback& progress, const ResumeNotice& notice)
{
    SelfUpdateOutcome outcome;
    // SelfUpdater starts only complete releases; nothing is fetched without a digest to check.
    if (!isSha256Hex(release.sha256) || release.size <= 0) {
        outcome.message = kMetadataMismatch;
        return outcome;
    }
    // A new UUID-named folder under the temporary location for each call, so two downloads never
    // share a target.
    const QString workspace =
        QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
            .filePath(u"OrvaneSuiteUpdater/"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (!QDir().mkpath(workspace)) {
        outcome.message = u"Could not prepare the self-update workspace."_s;
        return outcome;
    }

    const QString target = QDir(workspace).filePath(u"Orvane Suite Setup.exe"_s);
    QString error;
    // The target appears only once its size and digest match the signed ones; its length may not
    // pass the signed size, so the cap is that size.
    const bool verified = downloadResumable({QUrl(release.url, QUrl::TolerantMode), release.sha256,
                                             release.size, kPartialOwner, kMetadataMismatch},
                                            target, progress, notice, cancelled, &error);
    if (!verified) {
        QDir(workspace).removeRecursively();
        // An empty error still yields a message for the finished signal.
        outcome.message = error.isEmpty() ? kMetadataMismatch : error;
        return outcome;
    }
    outcome.success = true;
    outcome.path = target;
    // This is the signed digest that the download was just checked against.
    outcome.sha256 = release.sha256;
    outcome.message = u"The verified installer update is ready."_s;
    return outcome;
}

// cancelled binds to the context's flag, so jobContext must be built first; the header declares
// the two in that order.
SelfUpdater::SelfUpdater(QObject* parent)
    : QObject(parent), jobContext(std::make_shared<SelfUpdateJobContext>(this)),
      cancelled(jobContext->cancelled)
{}

SelfUpdater::~SelfUpdater()
{
    // Set first, so the worker can notice it within the bounded wait. Detaching comes last, so a
    // job still running after the wait emits nothing.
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
    // Clears a cancellation left by an earlier destroy-free stop so the new job does not end at
    // once.
    cancelled = false;

    // The context is captured by value, which keeps the flag alive for the job. The inner lambdas
    // refer to that capture, which lives as long as the job runs.
    startWorkerThread(this, worker, [context = jobContext, release] {
        const SelfUpdateOutcome outcome = downloadInstallerRelease(
            release, &context->cancelled,
            [&context](qint64 received, qint64 total) { context->reportProgress(received, total); },
            [&context](qint64 offset, bool afterDrop) { context->reportResuming(offset, afterDrop); });
        // Emitted from the worker thread; the context drops it if the updater is gone.
        context->reportFinished(outcome.success, outcome.path, outcome.sha256, outcome.message);
    });
}

bool SelfUpdater::isBusy() const
{
    return isWorkerRunning(worker);
}
