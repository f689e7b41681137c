#include "ui/jobqueue.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

namespace {

// The queue speaks for the dashboard window, so its texts share the window's translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("InstallerWindow", text);
}

} // namespace

JobQueue::Request JobQueue::request(const QString& productId, bool jobRunning)
{
    // A product whose job runs is not asked for twice.
    if (job.productId == productId)
        return Request::Ignored;
    updatedIds.remove(productId);
    failureReasons.remove(productId);
    if (!jobRunning)
        return Request::Start;
    if (queue.contains(productId))
        return Request::AlreadyQueued;
    queue.append(productId);
    return Request::Queued;
}

Product JobQueue::releaseFor(const Product& catalogProduct) const
{
    return failedReleases.value(catalogProduct.id, catalogProduct);
}

void JobQueue::forgetFailedRelease(const QString& productId)
{
    failedReleases.remove(productId);
}

void JobQueue::begin(const Product& release, bool uninstall)
{
    queue.removeAll(release.id);
    failedReleases.remove(release.id);
    job = RunningJob{release.id, release, uninstall, {}, false, {}};
}

void JobQueue::finish(const QString& productId, bool success, const QString& message,
                      const Product* catalogProduct)
{
    const RunningJob ended = std::exchange(job, RunningJob{});
    const bool recordOutcome = !(ended.productId == productId && ended.uninstall);
    forgetOutcome(productId);
    if (recordOutcome) {
        if (success) {
            updatedIds.insert(productId);
        } else {
            failureReasons.insert(productId, message);
            if (ended.productId == productId && catalogProduct && !isSameRelease(*catalogProduct, ended.release))
                failedReleases.insert(productId, ended.release);
        }
    }
    if (batchTotal > 0) {
        ++batchDone;
        batchFailed += success ? 0 : 1;
    }
}

QString JobQueue::takeNext(const std::function<bool(const QString&)>& inCatalog)
{
    // An id whose product left the catalog is dropped, and the next one is taken at once.
    while (!queue.isEmpty()) {
        const QString id = queue.takeFirst();
        if (inCatalog(id))
            return id;
    }
    return QString();
}

bool JobQueue::startBatch(const QList<BatchCandidate>& products)
{
    // The batch runs what the hero button counts: a failed job counts as an update.
    updateBatchFlag = std::any_of(products.cbegin(), products.cend(),
                                  [](const BatchCandidate& candidate) { return countsAsUpdate(candidate.state); });
    for (const BatchCandidate& candidate : products) {
        if (!queue.contains(candidate.id) && batchQueues(candidate.state, updateBatchFlag))
            queue.append(candidate.id);
    }
    updatedIds.clear();
    failureReasons.clear();
    // The batch installs the catalog's releases; an older release is retried only by its card.
    failedReleases.clear();
    batchTotal = int(queue.size());
    batchDone = 0;
    batchFailed = 0;
    return updateBatchFlag;
}

QString JobQueue::batchPositionText() const
{
    if (batchTotal <= 0)
        return QString();
    const int position = std::min(batchDone + 1, batchTotal);
    return (updateBatchFlag ? tr("Updating %1 of %2") : tr("Installing %1 of %2")).arg(position).arg(batchTotal);
}

QString JobQueue::endBatch()
{
    const int total = std::exchange(batchTotal, 0);
    const int failed = std::exchange(batchFailed, 0);
    batchDone = 0;
    // Each failed card says why; the status line sums the batch up instead of keeping only the last.
    if (total > 1 && failed > 0)
        return tr("%1 of %2 apps could not be installed. Each red card says why.").arg(failed).arg(total);
    return QString();
}

void JobQueue::adoptCatalog(const QList<Product>& shown, const QList<Product>& adopted)
{
    // "Successfully updated" or "Failed" speak of the build the job installed; where the new catalog
    // offers another build, the card shows what that catalog offers.
    for (const Product& product : adopted) {
        const auto before = std::find_if(shown.cbegin(), shown.cend(),
                                         [&product](const Product& p) { return p.id == product.id; });
        if (before != shown.cend() && !isSameRelease(*before, product))
            forgetOutcome(product.id);
    }
}

void JobQueue::forgetOutcome(const QString& productId)
{
    updatedIds.remove(productId);
    failureReasons.remove(productId);
    failedReleases.remove(productId);
}

void JobQueue::setStage(const QString& productId, const QString& stage, const QString& detail)
{
    if (job.productId != productId)
        return;
    job.stage = detail;
    // Only the download is measured in bytes; the other stages show as busy.
    if (!stageIsMeasured(stage)) {
        job.progressShown = true;
        job.progress = {};
    }
}

void JobQueue::setProgress(const QString& productId, const ProgressBarRange& range)
{
    if (job.productId != productId)
        return;
    job.progressShown = true;
    job.progress = range;
}

CardStateInputs JobQueue::cardInputs(const QString& productId, bool jobRunning) const
{
    CardStateInputs inputs;
    inputs.queued = queue.contains(productId);
    // The running job is the queue's, not the card's: a card rebuilt during the job shows it too.
    inputs.workingJobRunning = job.productId == productId && jobRunning;
    inputs.failed = failureReasons.contains(productId);
    inputs.updated = updatedIds.contains(productId);
    return inputs;
}

CardOutcome JobQueue::outcome(const QString& productId) const
{
    return {failedReleases.value(productId).version, failureReasons.value(productId)};
}
