// The dashboard's queue and batch as plain data, driven with tables: requests, the hero button's
// batch, its position and sum, the outcomes each card shows and what a retry installs.
#include "ui/jobqueue.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// QTest::addColumn and QFETCH need these enums registered as meta-types before they can be columns
// of a data table.
Q_DECLARE_METATYPE(JobQueue::Request)
Q_DECLARE_METATYPE(CardState)

namespace {

// Two distinct versions, so comparing releaseFor(...).version shows whether the catalog's release
// or the older one would be installed next.
const QString kCatalogVersion = u"2026 - v0.8.18-alpha"_s;
const QString kOlderVersion = u"2026 - v0.8.17-alpha"_s;

// A product as the catalog lists it, its name equal to its id; products made here share version,
// hash and size, so they differ only by id. The hash is 64 characters, the length of a SHA-256 hex
// digest.
Product catalogProduct(const QString& id)
{
    Product product;
    product.id = id;
    product.name = id;
    product.version = kCatalogVersion;
    product.sha256 = QString(64, u'a');
    product.size = 100;
    return product;
}

// A copy with only the version and hash changed, so its id still matches the catalog's product
// while begin sees the older release.
Product olderOf(const Product& product)
{
    Product older = product;
    older.version = kOlderVersion;
    older.sha256 = QString(64, u'b');
    return older;
}

// The queue's cards in one text, for comparing whole states at once: "id:qwfu" with the letters
// of the inputs that are set (queued, working, failed, updated).
QString inputsText(const JobQueue& jobs, const QStringList& ids, bool jobRunning)
{
    QStringList parts;
    for (const QString& id : ids) {
        // jobRunning is passed through to cardInputs; in outcomes, true while the job runs gives
        // just "w".
        const CardStateInputs inputs = jobs.cardInputs(id, jobRunning);
        QString flags;
        if (inputs.queued)
            flags += u'q';
        if (inputs.workingJobRunning)
            flags += u'w';
        if (inputs.failed)
            flags += u'f';
        if (inputs.updated)
            flags += u'u';
        // The colon stays even with no flags set, so a card with nothing set compares as "a:".
        parts.append(id + u':' + flags);
    }
    // Cards are joined by spaces: with a updated and b clear the text is "a:u b:".
    return parts.join(u' ');
}

} // namespace

// QtTest runs each slot once per row of the table filled by its matching _data slot.
class JobQueueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void request_data();
    void request();
    void batchQueues_data();
    void batchQueues();
    void batchCountsAndSums_data();
    void batchCountsAndSums();
    void outcomes_data();
    void outcomes();
    void failedOlderReleaseAndWhatRunsNext_data();
    void failedOlderReleaseAndWhatRunsNext();
    void nextSkipsProductsThatLeftTheCatalog();
    void adoptedCatalogForgetsChangedReleases();
    void stageAndProgressFollowTheRunningJob();
};

void JobQueueTest::request_data()
{
    // The remaining columns give the earlier queue, the id asked for, the Request expected and the
    // queue afterwards.
    QTest::addColumn<QString>("running");  // the id of the running job, empty when none
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<JobQueue::Request>("expected");
    QTest::addColumn<QStringList>("queueAfter");

    QTest::newRow("idle starts at once") << QString() << QStringList() << u"a"_s << JobQueue::Request::Start
                                         << QStringList();
    QTest::newRow("busy queues") << u"b"_s << QStringList() << u"a"_s << JobQueue::Request::Queued
                                 << QStringList{u"a"_s};
    // A second request for a waiting product is refused as AlreadyQueued and leaves the order as
    // it was.
    QTest::newRow("queued once only") << u"b"_s << QStringList{u"a"_s, u"c"_s} << u"a"_s
                                      << JobQueue::Request::AlreadyQueued << QStringList{u"a"_s, u"c"_s};
    QTest::newRow("appended last") << u"b"_s << QStringList{u"c"_s} << u"a"_s << JobQueue::Request::Queued
                                   << QStringList{u"c"_s, u"a"_s};
    // Asking for the product whose job runs is Ignored and queues nothing.
    QTest::newRow("its own job runs") << u"a"_s << QStringList() << u"a"_s << JobQueue::Request::Ignored
                                      << QStringList();
}

void JobQueueTest::request()
{
    QFETCH(QString, running);
    QFETCH(QStringList, queued);
    QFETCH(QString, requested);
    QFETCH(JobQueue::Request, expected);
    QFETCH(QStringList, queueAfter);

    JobQueue jobs;
    // The second argument of begin is the uninstall flag, so the running job here is an install.
    if (!running.isEmpty())
        jobs.begin(catalogProduct(running), false);
    // Each earlier entry is requested while busy and must be Queued, so the queue holds them in
    // table order before the request under test.
    for (const QString& id : queued)
        QCOMPARE(jobs.request(id, true), JobQueue::Request::Queued);
    // The second argument says whether a job runs; it is true exactly when the row names a running
    // id.
    QCOMPARE(jobs.request(requested, !running.isEmpty()), expected);
    QCOMPARE(jobs.waiting(), queueAfter);
}

void JobQueueTest::batchQueues_data()
{
    // updateBatch is both what startBatch returns and what updateBatch() reports afterwards.
    QTest::addColumn<QList<CardState>>("states"); // of products "0", "1", ...
    QTest::addColumn<bool>("updateBatch");
    QTest::addColumn<QStringList>("queued");

    using S = CardState;
    QTest::newRow("update batch takes updates only")
        << QList<S>{S::UpdateAvailable, S::NotInstalled, S::Installed} << true << QStringList{u"0"_s};
    // One Failed card makes it an update batch, and the NotInstalled card "0" is then left out.
    QTest::newRow("a failed job counts as an update")
        << QList<S>{S::NotInstalled, S::Failed} << true << QStringList{u"1"_s};
    QTest::newRow("install batch takes missing ones")
        << QList<S>{S::NotInstalled, S::Installed, S::NotInstalled} << false << QStringList{u"0"_s, u"2"_s};
    // With nothing to queue, startBatch returns false and the batch does not become active.
    QTest::newRow("nothing to do") << QList<S>{S::Installed, S::Updated} << false << QStringList();
}

void JobQueueTest::batchQueues()
{
    QFETCH(QList<CardState>, states);
    QFETCH(bool, updateBatch);
    QFETCH(QStringList, queued);

    QList<BatchCandidate> candidates;
    for (int i = 0; i < states.size(); ++i)
        candidates.append({QString::number(i), states.at(i)});
    JobQueue jobs;
    QCOMPARE(jobs.startBatch(candidates), updateBatch);
    QCOMPARE(jobs.updateBatch(), updateBatch);
    QCOMPARE(jobs.waiting(), queued);
    QCOMPARE(jobs.batchActive(), !queued.isEmpty());
}

void JobQueueTest::batchCountsAndSums_data()
{
    QTest::addColumn<int>("products");
    // In the rows, the sum stays empty when every job succeeds and when a one-product batch fails;
    // only one failure out of three gets a text.
    QTest::addColumn<QList<bool>>("outcomes"); // of the jobs in order
    QTest::addColumn<QStringList>("positions"); // the pill as each job starts
    QTest::addColumn<QString>("sum");

    QTest::newRow("one that fails is not summed")
        << 1 << QList<bool>{false} << QStringList{u"Installing 1 of 1"_s} << QString();
    QTest::newRow("all succeed") << 2 << QList<bool>{true, true}
                                 << QStringList{u"Installing 1 of 2"_s, u"Installing 2 of 2"_s} << QString();
    QTest::newRow("one of three fails")
        << 3 << QList<bool>{true, false, true}
        << QStringList{u"Installing 1 of 3"_s, u"Installing 2 of 3"_s, u"Installing 3 of 3"_s}
        << u"1 of 3 apps could not be installed. Each red card says why."_s;
}

// Drives each batch job as the dashboard would: take the next id, request it while idle, begin the
// release the queue picks, read the pill, then finish.
void JobQueueTest::batchCountsAndSums()
{
    QFETCH(int, products);
    QFETCH(QList<bool>, outcomes);
    QFETCH(QStringList, positions);
    QFETCH(QString, sum);

    QList<BatchCandidate> candidates;
    for (int i = 0; i < products; ++i)
        candidates.append({QString::number(i), CardState::NotInstalled});
    JobQueue jobs;
    jobs.startBatch(candidates);
    QStringList seen;
    QStringList failed;
    for (const bool success : outcomes) {
        // The filter accepts every id, so takeNext skips nothing here.
        const QString id = jobs.takeNext([](const QString&) { return true; });
        QVERIFY(!id.isEmpty());
        // With no job running, the taken id must start at once, as in the idle row of request.
        QCOMPARE(jobs.request(id, false), JobQueue::Request::Start);
        const Product product = catalogProduct(id);
        // begin gets releaseFor(product), not product, so the job runs whatever release the queue
        // chooses for it.
        jobs.begin(jobs.releaseFor(product), false);
        seen.append(jobs.batchPositionText());
        // A failed job carries "Reason of " plus its id, e.g. "Reason of 1" in the three-product
        // row, checked after the batch ends.
        jobs.finish(id, success, success ? QString() : u"Reason of "_s + id, &product);
        if (!success)
            failed.append(id);
    }
    // Once every job has run, the queue is drained.
    QVERIFY(jobs.takeNext([](const QString&) { return true; }).isEmpty());
    QCOMPARE(seen, positions);
    // endBatch is called only after the queue is empty; it returns the sum and ends the batch.
    QCOMPARE(jobs.endBatch(), sum);
    QVERIFY(!jobs.batchActive());
    // The sum promises a reason on each red card: every failed product has its job's message.
    for (const QString& id : std::as_const(failed)) {
        QVERIFY(jobs.cardInputs(id, false).failed);
        QCOMPARE(jobs.outcome(id).reason, u"Reason of "_s + id);
    }
}

void JobQueueTest::outcomes_data()
{
    QTest::addColumn<bool>("older");     // the job installed an older release
    QTest::addColumn<bool>("uninstall");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("inputs"); // the card's inputs after the job
    QTest::addColumn<QString>("failedVersion");
    QTest::addColumn<QString>("retried"); // the version Retry installs

    QTest::newRow("install succeeds") << false << false << true << u"a:u"_s << QString() << kCatalogVersion;
    QTest::newRow("install fails") << false << false << false << u"a:f"_s << QString() << kCatalogVersion;
    // Only a failed older release records failedVersion, and releaseFor then offers that older
    // version again.
    QTest::newRow("older release fails") << true << false << false << u"a:f"_s << kOlderVersion << kOlderVersion;
    QTest::newRow("older release succeeds") << true << false << true << u"a:u"_s << QString() << kCatalogVersion;
    // Both uninstall rows leave no flags, whether the job succeeded or not.
    QTest::newRow("uninstall forgets") << false << true << true << u"a:"_s << QString() << kCatalogVersion;
    QTest::newRow("failed uninstall forgets") << false << true << false << u"a:"_s << QString()
                                              << kCatalogVersion;
}

void JobQueueTest::outcomes()
{
    QFETCH(bool, older);
    QFETCH(bool, uninstall);
    QFETCH(bool, success);
    QFETCH(QString, inputs);
    QFETCH(QString, failedVersion);
    QFETCH(QString, retried);

    const Product product = catalogProduct(u"a"_s);
    JobQueue jobs;
    // begin sees the older release in the older rows, while finish below gets the catalog product.
    jobs.begin(older ? olderOf(product) : product, uninstall);
    QCOMPARE(inputsText(jobs, {u"a"_s}, true), u"a:w"_s);
    // "Why" is passed even on success; the reason is expected back only when the card shows
    // failed.
    jobs.finish(u"a"_s, success, u"Why"_s, &product);
    QCOMPARE(inputsText(jobs, {u"a"_s}, false), inputs);
    QCOMPARE(jobs.outcome(u"a"_s).failedVersion, failedVersion);
    QCOMPARE(jobs.outcome(u"a"_s).reason, inputs == u"a:f"_s ? u"Why"_s : QString());
    // Given the catalog product, releaseFor returns the older version only in the row where that
    // older release failed.
    QCOMPARE(jobs.releaseFor(product).version, retried);
    // A request forgets the outcome; a repair forgets the older release too.
    QCOMPARE(jobs.request(u"a"_s, false), JobQueue::Request::Start);
    QCOMPARE(inputsText(jobs, {u"a"_s}, false), u"a:"_s);
    jobs.forgetFailedRelease(u"a"_s);
    // After forgetFailedRelease, every row installs the catalog's version again.
    QCOMPARE(jobs.releaseFor(product).version, kCatalogVersion);
}

void JobQueueTest::failedOlderReleaseAndWhatRunsNext_data()
{
    // The test tells the cases apart by how this text begins and ends.
    QTest::addColumn<QString>("how");       // what asks for the product again
    QTest::addColumn<QString>("installed"); // the version the next job installs

    // Only the card's own Retry tries the older release again; Update All updates to the catalog's
    // release, and so does a repair.
    QTest::newRow("Retry while idle") << u"retry"_s << kOlderVersion;
    QTest::newRow("Retry while another job runs") << u"retry queued"_s << kOlderVersion;
    QTest::newRow("Update All") << u"batch"_s << kCatalogVersion;
    QTest::newRow("Retry queued, then Update All") << u"retry queued, batch"_s << kCatalogVersion;
    QTest::newRow("Repair") << u"repair"_s << kCatalogVersion;
}

void JobQueueTest::failedOlderReleaseAndWhatRunsNext()
{
    QFETCH(QString, how);
    QFETCH(QString, installed);

    const Product encoder = catalogProduct(u"encoder"_s);
    const Product other = catalogProduct(u"other"_s);
    JobQueue jobs;
    // Set up: the older release of encoder failed, so its outcome records that older version.
    jobs.begin(olderOf(encoder), false);
    jobs.finish(u"encoder"_s, false, u"Package unavailable."_s, &encoder);
    QCOMPARE(jobs.outcome(u"encoder"_s).failedVersion, kOlderVersion);

    const auto inCatalog = [](const QString&) { return true; };
    QString next;
    // Both "retry queued" rows land here: another job runs, so encoder's request is Queued.
    if (how.startsWith("retry queued"_L1)) {
        jobs.begin(other, false);
        QCOMPARE(jobs.request(u"encoder"_s, true), JobQueue::Request::Queued);
        if (how.endsWith("batch"_L1))
            jobs.startBatch({{u"encoder"_s, CardState::Queued}, {u"other"_s, CardState::Working}});
        jobs.finish(u"other"_s, true, QString(), &other);
        // Once other finishes, encoder is the next in the queue.
        next = jobs.takeNext(inCatalog);
    } else if (how == "batch"_L1) {
        // A Failed card makes this an update batch, which the next line checks.
        jobs.startBatch({{u"encoder"_s, CardState::Failed}, {u"other"_s, CardState::Installed}});
        QVERIFY(jobs.updateBatch());
        next = jobs.takeNext(inCatalog);
    } else {
        if (how == "repair"_L1)
            jobs.forgetFailedRelease(u"encoder"_s);
        // An idle Retry requests the product directly, so nothing is taken from the queue.
        next = u"encoder"_s;
    }
    QCOMPARE(next, u"encoder"_s);
    QCOMPARE(jobs.request(next, false), JobQueue::Request::Start);
    // What has been forgotten by now decides which version the request installs.
    QCOMPARE(jobs.releaseFor(encoder).version, installed);
}

void JobQueueTest::nextSkipsProductsThatLeftTheCatalog()
{
    JobQueue jobs;
    jobs.begin(catalogProduct(u"running"_s), false);
    // All four arrive while a job runs, so each is queued in this order.
    for (const QString& id : {u"gone"_s, u"a"_s, u"also-gone"_s, u"b"_s})
        jobs.request(id, true);
    // A successful finish here passes no product.
    jobs.finish(u"running"_s, true, QString(), nullptr);
    // Ids containing "gone" count as out of the catalog, so "gone" and "also-gone" are passed
    // over.
    const auto inCatalog = [](const QString& id) { return !id.contains("gone"_L1); };
    QCOMPARE(jobs.takeNext(inCatalog), u"a"_s);
    QCOMPARE(jobs.takeNext(inCatalog), u"b"_s);
    QCOMPARE(jobs.takeNext(inCatalog), QString());
    // Skipped ids do not stay behind: the queue is empty afterwards.
    QVERIFY(jobs.isEmpty());
}

void JobQueueTest::adoptedCatalogForgetsChangedReleases()
{
    const Product a = catalogProduct(u"a"_s);
    const Product b = catalogProduct(u"b"_s);
    JobQueue jobs;
    jobs.begin(a, false);
    jobs.finish(u"a"_s, true, QString(), &a);
    jobs.begin(b, false);
    jobs.finish(u"b"_s, false, u"Why"_s, &b);
    Product newerB = b;
    newerB.version = u"2026 - v0.8.19-alpha"_s;
    // The same release of a keeps its outcome; b's new release is not the one that failed.
    jobs.adoptCatalog({a, b}, {a, newerB});
    QCOMPARE(inputsText(jobs, {u"a"_s, u"b"_s}, false), u"a:u b:"_s);
}

void JobQueueTest::stageAndProgressFollowTheRunningJob()
{
    JobQueue jobs;
    jobs.begin(catalogProduct(u"a"_s), false);
    // A stage for an id other than the running one is ignored.
    jobs.setStage(u"other"_s, u"extract"_s, u"Elsewhere"_s);
    QVERIFY(jobs.running().stage.isEmpty());
    jobs.setStage(u"a"_s, u"download"_s, u"Downloading"_s);
    QCOMPARE(jobs.running().stage, u"Downloading"_s);
    // A new stage shows no progress until setProgress gives some.
    QVERIFY(!jobs.running().progressShown);
    jobs.setProgress(u"a"_s, {1000, 250});
    QVERIFY(jobs.running().progressShown);
    // progress.value reads back 250, the second of the pair.
    QCOMPARE(jobs.running().progress.value, 250);
    // A stage the engine does not measure shows a busy bar.
    jobs.setStage(u"a"_s, u"extract"_s, u"Extracting"_s);
    // A maximum of 0 is what the busy bar reads.
    QCOMPARE(jobs.running().progress.maximum, 0);
}

// The queue is plain data, so no GUI application is needed.
QTEST_GUILESS_MAIN(JobQueueTest)
#include "tst_jobqueue.moc"
