#pragma once

// The dashboard's jobs as plain data: what waits, what runs, what the hero button's batch holds and
// how far it is, and what each product's last job left to say on its card. No widgets, no timers,
// no engine: the window asks this object what to do next, starts the job itself and reports back.

#include "catalog/manifest.h"
#include "ui/dashboardrules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

// The job the engine or the elevated copy runs for a catalog product, kept apart from the cards so
// that a rebuild during the job shows it again.
struct RunningJob
{
    QString productId; // empty when none
    Product release;   // what the job installs; an older release differs from the catalog
    bool uninstall = false;
    QString stage;
    bool progressShown = false;
    ProgressBarRange progress;
};

// A product as the hero button's batch sees it: its id and the state its card derives.
struct BatchCandidate
{
    QString id;
    CardState state = CardState::NotInstalled;
};

class JobQueue
{
public:
    // What a request for one catalog product comes to.
    enum class Request
    {
        Start,         // nothing runs: start it now
        Queued,        // a job runs: it waits in the queue
        AlreadyQueued, // it waits already; nothing changes
        Ignored,       // its own job runs
    };

    // A request for an install, update, repair or retry. `jobRunning` tells whether the engine or
    // the elevated copy is busy. The product's last outcome is forgotten unless it is ignored.
    Request request(const QString& productId, bool jobRunning);

    // What a job for the catalog product installs: the older release whose job failed, until a
    // batch or a repair asks for the catalog's release; otherwise the catalog's release.
    Product releaseFor(const Product& catalogProduct) const;
    // A repair, and a batch, install the catalog's release: the failed older release is dropped.
    void forgetFailedRelease(const QString& productId);

    // A job has started for the release; it leaves the queue.
    void begin(const Product& release, bool uninstall);
    // The job for the product has ended. An install records its outcome (the message is the
    // failure's reason); an uninstall forgets the last one. `catalogProduct` is the catalog's
    // entry, null when the product has left the catalog.
    void finish(const QString& productId, bool success, const QString& message, const Product* catalogProduct);

    // The next queued id whose product `inCatalog` still knows; the others are dropped. Empty when
    // the queue has run dry.
    QString takeNext(const std::function<bool(const QString&)>& inCatalog);

    // Starts the hero button's batch over the catalog's products in order: an update batch when one
    // of them counts as an update. Forgets every outcome, failed older releases too: the batch
    // installs the catalog's releases. Returns the update-batch flag.
    bool startBatch(const QList<BatchCandidate>& products);
    // The batch's position while it runs: "Updating 2 of 3"; empty when no batch runs.
    QString batchPositionText() const;
    // The batch has ended: its sum for the status line when more than one job ran and one failed,
    // empty otherwise. Resets the count.
    QString endBatch();

    // A catalog replaced by another: outcomes of products whose release changed no longer speak
    // of what the card shows.
    void adoptCatalog(const QList<Product>& shown, const QList<Product>& adopted);

    // The engine's reports for the running job.
    void setStage(const QString& productId, const QString& stage, const QString& detail);
    void setProgress(const QString& productId, const ProgressBarRange& range);

    // The queue- and outcome-inputs of a card; `jobRunning` tells whether the engine or the
    // elevated copy is busy.
    CardStateInputs cardInputs(const QString& productId, bool jobRunning) const;
    CardOutcome outcome(const QString& productId) const;

    bool isEmpty() const { return queue.isEmpty(); }
    const QStringList& waiting() const { return queue; }
    const RunningJob& running() const { return job; }
    bool updateBatch() const { return updateBatchFlag; }
    bool batchActive() const { return batchTotal > 0; }

private:
    // The product's last outcome, and the failed older release with it.
    void forgetOutcome(const QString& productId);

    QStringList queue;
    QSet<QString> updatedIds;
    // The failed products and their jobs' own messages, shown on their cards.
    QHash<QString, QString> failureReasons;
    // An older release whose job failed, per product: Retry installs that release again.
    QHash<QString, Product> failedReleases;
    bool updateBatchFlag = false;
    RunningJob job;
    // The jobs of the running hero batch: how many it started with and how many have ended.
    int batchTotal = 0;
    int batchDone = 0;
    int batchFailed = 0;
};
