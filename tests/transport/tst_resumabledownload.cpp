/*
 * Runs downloadResumable against a test update server and checks the file written, the resume
 * notices and the raw request heads the server recorded. Each test first sets the answer for
 * kPath, then downloads into its own temporary folder. init points HOME at that folder, so the
 * per-user partial download cache under it starts empty for every test, and cleanup restores HOME.
 * leavePartial builds the interrupted state that several tests resume from: it cuts the connection
 * and cancels from the notice callback. The retry backoff is shortened once for the whole run, so
 * tests with dropped connections stay quick.
 */
#include "tests/support/testupdateserver.h"
#include "transport/resumabledownload.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Route on the test server: download() fetches it, and serveCut and the tests set their answers on
// it.
const QString kPath = u"/orvane-suite/packages/encoder.zip"_s;

// Deterministic test bodies: byte i is (i * seed + i / 251) & 0xff. With seed 7, byte 0 is 0 and
// byte 251 is (1757 + 1) & 0xff = 222. The i / 251 term keeps the bytes from repeating every 256,
// and another seed gives a body with another digest, hence another cache name.
QByteArray pattern(qsizetype size, int seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * seed + i / 251) & 0xff);
    return bytes;
}

QString sha256Hex(const QByteArray& bytes)
{
    // Lowercase hex, the form used both as the expected digest and in the names of the cache
    // files.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty, so comparing it with a non-empty body fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestResumableDownload : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void resumesAfterACutWithinOneCall();
    void resumesWhatAnEarlierCallLeft_data();
    void resumesWhatAnEarlierCallLeft();
    void wrongDigestRemovesThePartialFile();
    void givesUpAfterAFewDrops();
    void dropWithoutAValidatorStartsOver();
    void partialFilesOfOldEntriesAreRemoved();
    void cacheFilesAreNeverWrittenThroughLinks_data();
    void cacheFilesAreNeverWrittenThroughLinks();
    void linkedCacheFolderIsRefused();
    void twoDownloadsOfOneFileAtOnce();
    void partialOfAnotherUrlIsNotResumed();
    void compressedAnswerIsReportedAsSuch();

private:
    // Downloads kPath into encoder.zip in the test folder, expecting body's digest and size, and
    // records each resume notice as "drop N" or "resume N" in m_notices.
    bool download(const QByteArray& body, QString* error = nullptr);
    // Leaves a partial file of `body` cut after `bytes`, as a cancelled download does.
    void leavePartial(const QByteArray& body, qint64 bytes);
    // The partial file is named by the expected SHA-256 of the body, so one body always maps to
    // one cache name.
    QString partialPath(const QByteArray& body) const
    {
        return QDir(partialDownloadFolder()).filePath(sha256Hex(body) + u".partial"_s);
    }
    // The raw request heads the server has received since its last reset, in order.
    QList<QByteArray> heads() const { return m_server->requestHeads(); }
    // Serves the body with ranges, every answer cut off after `after` bytes.
    void serveCut(const QByteArray& body, qint64 after)
    {
        // The ranged answer honours Range requests; cutAfter makes the server drop every answer
        // after that many bytes.
        TestResponse cut = TestResponse::ranged(body);
        cut.cutAfter = after;
        m_server->setRoute(kPath, cut);
    }

    std::unique_ptr<TestUpdateServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_home;
    QStringList m_notices;
    // Passed by pointer to downloadResumable as the job's cancel flag, and set from the notice
    // callback while the download runs.
    std::atomic_bool m_cancel{false};
    // When set, the next notice also sets m_cancel, so the job stops while it waits to retry.
    bool m_cancelOnDrop = false;
};

void TestResumableDownload::initTestCase()
{
    // Saved so that cleanup can restore it after each test has pointed HOME at its own folder.
    m_home = qgetenv("HOME");
    // Qt's test mode moves standard locations to test folders rather than the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    m_server = startTestUpdateServer();
    QVERIFY(m_server);
    // Retries wait only 10 ms, which keeps the tests that drop connections quick.
    setResumeBackoff(std::chrono::milliseconds(10));
}

void TestResumableDownload::init()
{
    // Clears the previous test's route and recorded request heads.
    m_server->reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("HOME", QFile::encodeName(m_dir->path())); // the per-user cache lies below it
    m_notices.clear();
    m_cancel = false;
    m_cancelOnDrop = false;
}

void TestResumableDownload::cleanup()
{
    // HOME is restored before the temporary folder, and the cache below it, is deleted.
    qputenv("HOME", m_home);
    m_dir.reset();
}

bool TestResumableDownload::download(const QByteArray& body, QString* error)
{
    // Called with the offset the job resumes from and whether a dropped connection caused it.
    const ResumeNotice notice = [this](qint64 offset, bool afterDrop) {
        m_notices.append(u"%1 %2"_s.arg(afterDrop ? u"drop"_s : u"resume"_s).arg(offset));
        if (m_cancelOnDrop)
            m_cancel = true;
    };
    // No progress callback; m_cancel lets leavePartial stop the job.
    return downloadResumable({TestUpdateServer::url(kPath), sha256Hex(body), body.size(), u"encoder"_s},
                             m_dir->filePath(u"encoder.zip"_s), {}, notice, &m_cancel, error);
}

void TestResumableDownload::leavePartial(const QByteArray& body, qint64 bytes)
{
    // The connection drops after `bytes`, and the job is cancelled while it waits to retry.
    serveCut(body, bytes);
    // The drop notice sets m_cancel, so the job fails with "Download cancelled." and leaves no
    // destination file and exactly `bytes` bytes in its partial file.
    m_cancelOnDrop = true;
    QString error;
    QVERIFY(!download(body, &error));
    QCOMPARE(error, u"Download cancelled."_s);
    QVERIFY(!QFile::exists(m_dir->filePath(u"encoder.zip"_s)));
    QCOMPARE(QFileInfo(partialPath(body)).size(), bytes);
    // Server, flags and notices are reset so that the calling test sees only its own requests and
    // notices.
    m_server->reset();
    m_cancel = false;
    m_cancelOnDrop = false;
    m_notices.clear();
}

void TestResumableDownload::resumesAfterACutWithinOneCall()
{
    // 300000 bytes cut after 180000 give one drop. A second request for bytes 180000 onward, with
    // If-Range carrying "v1", then completes the file.
    const QByteArray body = pattern(300000);
    serveCut(body, 180000);
    QString error;
    QVERIFY2(download(body, &error), qPrintable(error));
    QCOMPARE(readFile(m_dir->filePath(u"encoder.zip"_s)), body);
    QCOMPARE(m_notices, QStringList{u"drop 180000"_s});
    const QList<QByteArray> requests = heads();
    // Exactly two requests: the first plain, the second ranged.
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests.at(0).contains("Range:"));
    QVERIFY(requests.at(1).contains("\r\nRange: bytes=180000-\r\n"));
    QVERIFY(requests.at(1).contains("\r\nIf-Range: \"v1\"\r\n"));
    QVERIFY(!QFile::exists(partialPath(body))); // removed on success
}

void TestResumableDownload::resumesWhatAnEarlierCallLeft_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("startsOver");
    QTest::newRow("206 for the rest") << u"ranges"_s << 1 << false;
    QTest::newRow("server ignores Range") << u"no ranges"_s << 1 << true;
    QTest::newRow("changed ETag") << u"new etag"_s << 1 << true;
    QTest::newRow("lying Content-Range") << u"lying"_s << 2 << true;
    QTest::newRow("wrong total") << u"wrong total"_s << 2 << true;
    // Right end and total, wrong start: the whole file sent as if it were the rest.
    QTest::newRow("206 from the first byte") << u"from zero"_s << 2 << true;
}

void TestResumableDownload::resumesWhatAnEarlierCallLeft()
{
    QFETCH(QString, server);
    QFETCH(int, requests);
    QFETCH(bool, startsOver);
    // 100000 bytes are kept; the row's server then decides whether they get used.
    const QByteArray body = pattern(400000);
    leavePartial(body, 100000);
    const qint64 kept = QFileInfo(partialPath(body)).size();

    TestResponse response = TestResponse::ranged(body);
    // "no ranges" and "new etag" send the whole file to the first request, so one request is
    // enough. "lying", "wrong total" and "from zero" send a 206 that does not continue at the kept
    // offset or names another total. The kept bytes are then dropped, and a second, plain request
    // follows.
    if (server == "no ranges"_L1)
        response = TestResponse::ok(body);
    else if (server == "new etag"_L1)
        response.etag = "\"v2\"";
    else if (server == "lying"_L1)
        response.contentRange =
            "bytes 0-" + QByteArray::number(body.size() - kept - 1) + '/' + QByteArray::number(body.size());
    else if (server == "wrong total"_L1)
        response.contentRange = "bytes " + QByteArray::number(kept) + '-' +
                                QByteArray::number(body.size() - 1) + "/" +
                                QByteArray::number(body.size() + 1);
    else if (server == "from zero"_L1) {
        // "bytes 0-399999/400000", with the whole body in the 206 answer.
        response.contentRange =
            "bytes 0-" + QByteArray::number(body.size() - 1) + '/' + QByteArray::number(body.size());
        response.wholeBodyIn206 = true;
    }
    m_server->setRoute(kPath, response);

    QString error;
    QVERIFY2(download(body, &error), qPrintable(error));
    QCOMPARE(readFile(m_dir->filePath(u"encoder.zip"_s)), body);
    // Told when the kept bytes turn out to be of no use, so that nothing says "resuming" then.
    QStringList notices{u"resume %1"_s.arg(kept)};
    if (startsOver)
        notices.append(u"resume 0"_s);
    QCOMPARE(m_notices, notices);
    const QList<QByteArray> sent = heads();
    QCOMPARE(sent.size(), requests);
    QVERIFY(sent.at(0).contains("\r\nRange: bytes=" + QByteArray::number(kept) + "-\r\n"));
    QVERIFY(sent.at(0).contains("\r\nIf-Range: \"v1\"\r\n"));
    if (requests == 2)
        QVERIFY(!sent.at(1).contains("Range:")); // started over with a plain request
    QVERIFY(!QFile::exists(partialPath(body)));
}

void TestResumableDownload::wrongDigestRemovesThePartialFile()
{
    const QByteArray body = pattern(200000);
    QByteArray served = body;
    // One bit is flipped at byte 199990, past the 50000 kept bytes. The kept part is right and
    // only the resumed rest differs, yet the whole file fails its digest.
    served[199990] = char(served[199990] ^ 1);
    leavePartial(body, 50000);
    m_server->setRoute(kPath, TestResponse::ranged(served));
    QString error;
    QVERIFY(!download(body, &error));
    QCOMPARE(error,
             u"SHA-256 verification failed (expected %1, got %2)."_s.arg(sha256Hex(body), sha256Hex(served)));
    // After a digest failure the partial file is removed and no destination file is written.
    QVERIFY(!QFile::exists(partialPath(body)));
    QVERIFY(!QFile::exists(m_dir->filePath(u"encoder.zip"_s)));
}

void TestResumableDownload::givesUpAfterAFewDrops()
{
    const QByteArray body = pattern(300000);
    // Every answer, resumed ones too, stops after 10000 bytes, so each request adds 10000 bytes to
    // the partial file.
    serveCut(body, 10000);
    QString error;
    // Four requests of 10000 bytes leave 40000; the job fails but does not delete them.
    QVERIFY(!download(body, &error));
    QVERIFY2(error.startsWith("Secure download failed: "_L1), qPrintable(error));
    QCOMPARE(heads().size(), 4);                          // one attempt and three retries
    QCOMPARE(QFileInfo(partialPath(body)).size(), 40000); // kept for the next job
}

void TestResumableDownload::dropWithoutAValidatorStartsOver()
{
    // A server that names no version of the file: the bytes before a drop cannot be resumed, and
    // the retry takes the whole file again.
    const QByteArray body = pattern(300000);
    // A plain answer that names no validator, dropped after 100000 bytes.
    TestResponse cut = TestResponse::ok(body);
    cut.cutAfter = 100000;
    m_server->setRoute(kPath, cut);
    // Once bytes have arrived, the route becomes an uncut answer, so the retry completes.
    const ProgressCallback progress = [this, &body](qint64 received, qint64) {
        if (received > 0)
            m_server->setRoute(kPath, TestResponse::ok(body));
    };
    QString error;
    QVERIFY2(downloadResumable({TestUpdateServer::url(kPath), sha256Hex(body), body.size(), u"encoder"_s},
                               m_dir->filePath(u"encoder.zip"_s), progress, {}, &m_cancel, &error),
             qPrintable(error));
    QCOMPARE(readFile(m_dir->filePath(u"encoder.zip"_s)), body);
    const QList<QByteArray> requests = heads();
    QCOMPARE(requests.size(), 2);
    // The retry carries no Range header, so the first 100000 bytes were not reused.
    QVERIFY(!requests.at(1).contains("Range:"));
}

void TestResumableDownload::partialFilesOfOldEntriesAreRemoved()
{
    const QByteArray old = pattern(200000, 3);
    const QByteArray stale = pattern(200000, 5);
    // Leaves old's 50000-byte partial file under old's digest.
    leavePartial(old, 50000);
    // A partial file untouched for more than a week, of another product.
    QVERIFY(QFile::copy(partialPath(old), partialPath(stale)));
    QFile staleFile(partialPath(stale));
    QVERIFY(staleFile.open(QIODevice::ReadWrite));
    QVERIFY(staleFile.setFileTime(QDateTime::currentDateTimeUtc().addDays(-8),
                                  QFileDevice::FileModificationTime));
    staleFile.close();

    // The product's catalog entry has changed: its earlier partial file goes.
    const QByteArray current = pattern(200000, 11);
    // The digest matches neither file, yet both go: old's because the entry changed and stale's
    // for its age. Afterwards no file of any kind is left in the cache.
    prunePartialDownloads(u"encoder"_s, sha256Hex(current));
    QVERIFY(!QFile::exists(partialPath(old)));
    QVERIFY(!QFile::exists(partialPath(stale)));
    QCOMPARE(QDir(partialDownloadFolder()).entryList(QDir::Files), QStringList());
}

// Names planted in the cache by another program: a link or a second name of a file elsewhere. The
// download replaces the name with a file of its own; what it pointed to stays as it was.
void TestResumableDownload::cacheFilesAreNeverWrittenThroughLinks_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("partial file a symbolic link") << u".partial"_s << false;
    QTest::newRow("partial file a hard link") << u".partial"_s << true;
    QTest::newRow("state file a symbolic link") << u".json"_s << false;
    QTest::newRow("state file a hard link") << u".json"_s << true;
}

void TestResumableDownload::cacheFilesAreNeverWrittenThroughLinks()
{
    QFETCH(QString, suffix);
    QFETCH(bool, hardLink);
    const QByteArray body = pattern(200000);
    // A file outside the cache whose content must survive the download.
    const QString victim = m_dir->filePath(u"victim.txt"_s);
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's file");
    }
    QVERIFY(QDir().mkpath(partialDownloadFolder()));
    // The planted name is the one the download will use: the expected digest plus ".partial" for
    // the partial file or ".json" for the state file.
    const QString planted = QDir(partialDownloadFolder()).filePath(sha256Hex(body) + suffix);
    if (hardLink)
        QVERIFY(::link(QFile::encodeName(victim).constData(), QFile::encodeName(planted).constData()) == 0);
    else
        QVERIFY(QFile::link(victim, planted));

    m_server->setRoute(kPath, TestResponse::ranged(body));
    QString error;
    QVERIFY2(download(body, &error), qPrintable(error));
    QCOMPARE(readFile(m_dir->filePath(u"encoder.zip"_s)), body);
    // The download still succeeds, and victim's content is just as written.
    QCOMPARE(readFile(victim), QByteArray("the user's file"));
}

// A cache folder that is a link is neither written nor pruned: the files in the folder it points
// to, week-old ones of the cache's own names included, stay.
void TestResumableDownload::linkedCacheFolderIsRefused()
{
    const QByteArray body = pattern(200000);
    const QString elsewhere = m_dir->filePath(u"elsewhere"_s);
    QVERIFY(QDir().mkpath(elsewhere));
    // The second name has the shape of a cache partial file, 64 characters plus ".partial". Both
    // files are 30 days old, far older than the stale file that pruning removes in
    // partialFilesOfOldEntriesAreRemoved.
    const QStringList names{u"old.txt"_s, QString(64, u'a') + u".partial"_s};
    for (const QString& name : names) {
        QFile file(QDir(elsewhere).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-30), QFileDevice::FileModificationTime));
    }
    // Creates only the cache folder's parent, so the link can take the cache folder's own name.
    QVERIFY(QDir().mkpath(QFileInfo(partialDownloadFolder()).path()));
    QVERIFY(QFile::link(elsewhere, partialDownloadFolder()));

    m_server->setRoute(kPath, TestResponse::ranged(body));
    QString error;
    // Refused before any request is sent, with an error naming the cache folder.
    QVERIFY(!download(body, &error));
    QCOMPARE(error, u"The download cache %1 is a link or junction; remove it and try again."_s.arg(
                        QDir::toNativeSeparators(partialDownloadFolder())));
    QCOMPARE(heads().size(), 0);
    prunePartialDownloads(u"encoder"_s, sha256Hex(body));
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files, QDir::Name), (QStringList{QString(64, u'a') + u".partial"_s, u"old.txt"_s}));
    // Two entries in all: nothing was written into the linked folder.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

// Two jobs fetching the same package at once (the dashboard and an elevated copy, say) share its
// cache entry: the second waits for the first and both end with the whole file.
void TestResumableDownload::twoDownloadsOfOneFileAtOnce()
{
    const QByteArray body = pattern(400000);
    TestResponse slow = TestResponse::ranged(body);
    // 400000 bytes in 10000-byte slices 25 ms apart makes 40 slices, about a second. That leaves
    // time for the second job to start while the first is under way.
    slow.sliceSize = 10000;
    slow.sliceDelayMs = 25;
    m_server->setRoute(kPath, slow);

    std::atomic_bool firstIsUnderWay{false};
    // Each thread writes only its own slot; both are read only after the threads have been waited
    // on.
    bool succeeded[2] = {false, false};
    QString errors[2];
    // Both threads download with the same digest, hence the same cache entry, but into their own
    // job0.zip or job1.zip, and with no cancel flag.
    const auto run = [&](int index, const ProgressCallback& progress) {
        return QThread::create([&, index, progress] {
            succeeded[index] = downloadResumable(
                {TestUpdateServer::url(kPath), sha256Hex(body), body.size(), u"encoder"_s},
                m_dir->filePath(u"job%1.zip"_s.arg(index)), progress, {}, nullptr, &errors[index]);
        });
    };
    std::unique_ptr<QThread> first(run(0, [&firstIsUnderWay](qint64 received, qint64) {
        if (received > 0)
            firstIsUnderWay = true;
    }));
    first->start();
    // The second job starts once the first has received bytes, or has already finished.
    QTRY_VERIFY_WITH_TIMEOUT(firstIsUnderWay.load() || first->isFinished(), 60000);
    std::unique_ptr<QThread> second(run(1, {}));
    second->start();
    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished() && second->isFinished(), 120000);
    first->wait();
    second->wait();
    QVERIFY2(succeeded[0], qPrintable(errors[0]));
    QVERIFY2(succeeded[1], qPrintable(errors[1]));
    QCOMPARE(readFile(m_dir->filePath(u"job0.zip"_s)), body);
    QCOMPARE(readFile(m_dir->filePath(u"job1.zip"_s)), body);
}

// The bytes kept were of another URL's file, which may differ in every byte from this one's.
void TestResumableDownload::partialOfAnotherUrlIsNotResumed()
{
    const QByteArray body = pattern(300000);
    leavePartial(body, 100000);
    // Same body and digest as the partial file left for kPath, but served from another path.
    const QString otherPath = u"/orvane-suite/mirror/encoder.zip"_s;
    m_server->setRoute(otherPath, TestResponse::ranged(body));
    QString error;
    QVERIFY2(downloadResumable({TestUpdateServer::url(otherPath), sha256Hex(body), body.size(), u"encoder"_s},
                               m_dir->filePath(u"encoder.zip"_s), {}, {}, &m_cancel, &error),
             qPrintable(error));
    QCOMPARE(readFile(m_dir->filePath(u"encoder.zip"_s)), body);
    const QList<QByteArray> sent = heads();
    // One plain request with neither Range nor If-Range: the 100000 kept bytes were not offered
    // for resumption.
    QCOMPARE(sent.size(), 1);
    QVERIFY(!sent.at(0).contains("Range:"));
    QVERIFY(!sent.at(0).contains("If-Range:"));
}

void TestResumableDownload::compressedAnswerIsReportedAsSuch()
{
    const QByteArray body = pattern(200000);
    // The answer declares Content-Encoding gzip. The download must fail with an error naming that
    // encoding and must leave no destination file.
    TestResponse compressed = TestResponse::ok(qCompress(body));
    compressed.contentEncoding = "gzip";
    m_server->setRoute(kPath, compressed);
    QString error;
    QVERIFY(!download(body, &error));
    QVERIFY2(error.startsWith("Secure download failed: the server sent the file compressed (gzip)"_L1),
             qPrintable(error));
    QVERIFY(!QFile::exists(m_dir->filePath(u"encoder.zip"_s)));
}

QTEST_GUILESS_MAIN(TestResumableDownload)
#include "tst_resumabledownload.moc"
