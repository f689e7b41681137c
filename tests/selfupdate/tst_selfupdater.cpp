/*
 * Exercises the self-updater against a local test server that the test process uses as its
 * application proxy. Each test routes a path to a scripted response and starts a download, either
 * through a SelfUpdater object watched with QSignalSpy or through the blocking
 * downloadInstallerRelease call. It then checks the reported outcome, the requests the server
 * logged, and what is left on disk. initTestCase points the temporary and home locations into one
 * private folder, so every workspace and partial file can be listed. init clears the server and
 * both folders before each test, so counts start from zero.
 */
#include "selfupdate/selfupdater.h"
#include "selfupdate/selfupdater_p.h"
#include "tests/support/testupdateserver.h"
#include "transport/resumabledownload.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Registering these types lets them serve as QTest data columns and travel inside QVariant.
Q_DECLARE_METATYPE(TestResponse)
Q_DECLARE_METATYPE(InstallerRelease)

namespace {

// releaseOf builds the release URL from this path by default, so routing it on the server serves
// the update.
const QString kSetupPath = u"/orvane-suite/installer/setup.exe"_s;
// The patterns are anchored and escape the final dot, so the whole message must match, not just
// contain the text.
const QString kMetadataMismatch = u"^The installer update did not match its signed metadata\\.$"_s;
const QString kOverCap = u"^The download exceeded the allowed size\\.$"_s;

// Builds deterministic filler: byte i is (7*i + i/251) mod 256. For example, i=1 gives 7 and i=251
// gives 1758 mod 256 = 222. The i/251 term stops the sequence from repeating every 256 bytes, so a
// shifted or truncated copy differs from the original.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QString sha256Of(const QByteArray& bytes)
{
    // toHex yields lowercase hex, giving the 64-character form that the releases and the partial
    // file names use.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

InstallerRelease releaseOf(const QByteArray& content, const QString& path = kSetupPath)
{
    // The defaults describe content exactly: a response serving these bytes unchanged matches both
    // the size and the digest.
    InstallerRelease release;
    release.version = u"2026 - v0.9.0"_s;
    release.url = TestUpdateServer::url(path).toString();
    release.sha256 = sha256Of(content);
    release.size = content.size();
    return release;
}

// A body that arrives over about two seconds, so a test can act while the transfer runs.
TestResponse slowResponse(const QByteArray& body)
{
    TestResponse response = TestResponse::ok(body);
    // Twenty slices 100 ms apart take about two seconds; a body under 20 bytes gives a slice size
    // of 0, which the server treats as unsliced.
    response.sliceSize = body.size() / 20;
    response.sliceDelayMs = 100;
    return response;
}

} // namespace

// Every test shares one temporary folder and one server, created once in initTestCase and reset in
// init.
class SelfUpdaterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode must be on before the locations are read, so later lookups use the
        // test-specific folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_temp.isValid());
        // Workspaces go below the temporary folder; a private one lets the test see every one of them.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::TempLocation), m_temp.path());
        // Partial downloads go to the per-user cache below it.
        qputenv("HOME", QFile::encodeName(m_temp.filePath(u"home"_s)));
        QVERIFY(partialDownloadFolder().startsWith(m_temp.path()));
        // A 10 ms backoff keeps the tests that retry or resume from waiting long between attempts.
        setResumeBackoff(std::chrono::milliseconds(10));
        QVERIFY(trustTestCertificateAuthority());
        m_server = std::make_unique<TestUpdateServer>();
        QVERIFY(m_server->isListening());
        m_server->useAsApplicationProxy();
    }

    void init()
    {
        // Routes and the request log from the previous test would otherwise leak into this one's
        // assertions.
        m_server->reset();
        QVERIFY(QDir(updaterRoot()).removeRecursively());
        QVERIFY(QDir(partialDownloadFolder()).removeRecursively());
    }

    // Two successful rounds on the same updater must each leave their own workspace, and neither
    // may reuse or delete the other.
    void successKeepsEachDownloadInItsOwnWorkspace()
    {
        const QByteArray body = pattern(300000);
        m_server->setRoute(kSetupPath, TestResponse::ok(body));
        SelfUpdater updater;
        QSignalSpy progress(&updater, &SelfUpdater::progressChanged);
        QSignalSpy finished(&updater, &SelfUpdater::finished);

        QStringList paths;
        for (int round = 0; round < 2; ++round) {
            // The next download may only start once the previous job has released the updater; a
            // call while busy would be ignored.
            QTRY_VERIFY(!updater.isBusy());
            updater.download(releaseOf(body));
            QVERIFY(updater.isBusy());
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), round + 1, 30000);
            const QList<QVariant> result = finished.at(round);
            // finished carries, in order: success flag, installer path, digest and message; the
            // message doubles as the failure text.
            QVERIFY2(result.at(0).toBool(), qPrintable(result.at(3).toString()));
            QCOMPARE(result.at(2).toString(), sha256Of(body));
            QCOMPARE(result.at(3).toString(), u"The verified installer update is ready."_s);
            paths << result.at(1).toString();
        }

        // Each installer must sit in a folder named by a lowercase UUID directly under the updater
        // root, with a fixed file name.
        const QRegularExpression expectedPath(
            u"^"_s + QRegularExpression::escape(updaterRoot()) +
            u"/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/Orvane Suite Setup\\.exe$"_s);
        for (const QString& path : paths) {
            QVERIFY2(expectedPath.match(path).hasMatch(), qPrintable(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        }
        QVERIFY(QFileInfo(paths.at(0)).absolutePath() != QFileInfo(paths.at(1)).absolutePath());
        // Successful downloads are kept, so exactly the two workspaces remain.
        QCOMPARE(workspaces().size(), 2);

        QVERIFY(!progress.isEmpty());
        // The last progress report must equal the full size, both as received and as total.
        QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(body.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(body.size()));
    }

    // Each row overrides the release's size, and optionally its digest, while the route serves the
    // response body; every row must fail and leave no workspace.
    void failureRemovesTheWorkspace_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sha256"); // empty: the body's own digest
        QTest::addColumn<QString>("errorPattern");

        const QByteArray body = pattern(200000);
        QTest::newRow("short body") << TestResponse::ok(body.left(150000)) << qint64(body.size())
                                    << sha256Of(body) << kMetadataMismatch;
        // With a Content-Length one byte above the signed size, the mismatch is reported up front
        // instead of the cap message.
        QTest::newRow("one byte over the size")
            << TestResponse::ok(pattern(500001)) << qint64(500000) << QString() << kMetadataMismatch;
        // A signed release may not grow past its size: a body without a length is cut one byte over.
        QTest::newRow("small release, body at the cap")
            << TestResponse::withoutLength(pattern(1048576)) << qint64(500000) << QString() << kOverCap;
        // Without a Content-Length, an oversized body is only stopped by the cap, whatever its
        // length above the size.
        QTest::newRow("small release, body over the cap")
            << TestResponse::withoutLength(pattern(1048577)) << qint64(500000) << QString() << kOverCap;
        QTest::newRow("large release, body one byte over the size")
            << TestResponse::withoutLength(pattern(5000001)) << qint64(5000000) << QString() << kOverCap;
        // Ending cleanly short of the size, on every try.
        QTest::newRow("short body without a length")
            << TestResponse::withoutLength(body.left(150000)) << qint64(body.size()) << sha256Of(body)
            << kMetadataMismatch;
        // Rows that are far over the size still end with the cap message rather than a digest or
        // size mismatch.
        QTest::newRow("large release, long body cut by the cap")
            << TestResponse::withoutLength(pattern(12000000)) << qint64(5000000) << QString() << kOverCap;
        // A catalog may state the largest 64-bit size; its cap must not overflow.
        QTest::newRow("largest size")
            << TestResponse::ok(body) << std::numeric_limits<qint64>::max() << QString() << kMetadataMismatch;
        // The message names the expected digest first and the received one second.
        QTest::newRow("wrong digest") << TestResponse::ok(body) << qint64(body.size()) << sha256Of("other")
                                      << u"^SHA-256 verification failed \\(expected %1, got %2\\)\\.$"_s.arg(
                                             sha256Of("other"), sha256Of(body));
        QTest::newRow("not found") << TestResponse::notFound() << qint64(body.size()) << sha256Of(body)
                                   << u"^Secure download failed: .*Not Found$"_s;
    }

    void failureRemovesTheWorkspace()
    {
        QFETCH(TestResponse, response);
        QFETCH(qint64, size);
        QFETCH(QString, sha256);
        QFETCH(QString, errorPattern);

        m_server->setRoute(kSetupPath, response);
        // The URL still points at kSetupPath; only the size and digest are changed from the served
        // body's own values.
        InstallerRelease release = releaseOf(response.body);
        release.size = size;
        if (!sha256.isEmpty())
            release.sha256 = sha256;

        SelfUpdater updater;
        QSignalSpy finished(&updater, &SelfUpdater::finished);
        updater.download(release);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        const QList<QVariant> result = finished.first();
        QCOMPARE(result.at(0).toBool(), false);
        // A failure reports no path and no digest.
        QCOMPARE(result.at(1).toString(), QString());
        QCOMPARE(result.at(2).toString(), QString());
        QVERIFY2(QRegularExpression(errorPattern).match(result.at(3).toString()).hasMatch(),
                 qPrintable(result.at(3).toString()));
        QVERIFY(workspaces().isEmpty());
        QTRY_VERIFY(!updater.isBusy());
        // The short wait catches a second finished emission that might arrive after the job ends.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void cancelStopsTheTransfer()
    {
        const QByteArray body = pattern(2000000);
        m_server->setRoute(kSetupPath, slowResponse(body));
        // The flag is read by the transfer; setting it from the progress callback, once bytes
        // arrive, cancels mid-stream. The slow response guarantees that happens before the body
        // ends.
        std::atomic_bool cancelled = false;
        qint64 lastReceived = 0;
        const SelfUpdateOutcome outcome =
            downloadInstallerRelease(releaseOf(body), &cancelled, [&](qint64 received, qint64) {
                lastReceived = received;
                if (received > 0)
                    cancelled = true;
            });
        QVERIFY(!outcome.success);
        QCOMPARE(outcome.message, u"Download cancelled."_s);
        QVERIFY(outcome.path.isEmpty());
        // Cancelling must stop the transfer before the whole body arrives.
        QVERIFY(lastReceived < body.size());
        QVERIFY(workspaces().isEmpty());
    }

    void secondCallWhileBusyIsIgnored()
    {
        const QByteArray body = pattern(400000);
        const QString otherPath = u"/orvane-suite/installer/other.exe"_s;
        m_server->setRoute(kSetupPath, slowResponse(body));
        m_server->setRoute(otherPath, TestResponse::ok(body));
        SelfUpdater updater;
        QSignalSpy finished(&updater, &SelfUpdater::finished);

        // The first call makes the updater busy, so the second is dropped without a request or a
        // second finished signal.
        updater.download(releaseOf(body));
        updater.download(releaseOf(body, otherPath));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().at(0).toBool());
        QTRY_VERIFY(!updater.isBusy());
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        // The server log proves the other path was never fetched.
        QCOMPARE(m_server->requestedPaths(), QList<QByteArray>{kSetupPath.toUtf8()});
    }

    // Each row breaks exactly one field of an otherwise valid release: zero size, a digest one
    // character short, an empty URL, or an empty version.
    void incompleteReleaseIsIgnored_data()
    {
        QTest::addColumn<InstallerRelease>("release");
        const InstallerRelease complete = releaseOf(pattern(1000));
        InstallerRelease release = complete;
        release.size = 0;
        QTest::newRow("size 0") << release;
        release = complete;
        release.sha256.chop(1);
        QTest::newRow("63-character digest") << release;
        release = complete;
        release.url.clear();
        QTest::newRow("empty url") << release;
        release = complete;
        release.version.clear();
        QTest::newRow("empty version") << release;
    }

    void incompleteReleaseIsIgnored()
    {
        QFETCH(InstallerRelease, release);
        m_server->setRoute(kSetupPath, TestResponse::ok(pattern(1000)));
        SelfUpdater updater;
        QSignalSpy progress(&updater, &SelfUpdater::progressChanged);
        QSignalSpy finished(&updater, &SelfUpdater::finished);
        updater.download(release);
        // A rejected release leaves the updater idle at once, with no job started.
        QVERIFY(!updater.isBusy());
        QTest::qWait(200);
        QVERIFY(finished.isEmpty());
        QVERIFY(progress.isEmpty());
        QVERIFY(m_server->requestedPaths().isEmpty());
        // Not even the updater root folder is created for a rejected release.
        QVERIFY(!QFileInfo::exists(updaterRoot()));
    }

    // The destructor's flag (and its request to quit, which ends the transfer's local event loop)
    // stops the download within the bounded wait: the job still reports once, then cleans up.
    void destroyDuringTransfer_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::newRow("slow body") << slowResponse(pattern(2000000));
        // The server reads the request but never answers, so only the cancellation can end the
        // wait.
        QTest::newRow("silent server") << TestResponse::silence();
    }

    void destroyDuringTransfer()
    {
        QFETCH(TestResponse, response);
        m_server->setRoute(kSetupPath, response);
        auto updater = std::make_unique<SelfUpdater>();
        QSignalSpy finished(updater.get(), &SelfUpdater::finished);
        updater->download(releaseOf(pattern(2000000)));
        // Waiting for the logged request ensures the transfer is under way before the updater is
        // destroyed.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestedPaths().size(), 1, 10000);
        QTest::qWait(300);

        QElapsedTimer timer;
        timer.start();
        updater.reset();
        // The destructor must return within five seconds even while the server stays silent.
        QVERIFY(timer.elapsed() < 5000);
        QTRY_VERIFY_WITH_TIMEOUT(workspaces().isEmpty(), 10000);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(3).toString(), u"Download cancelled."_s);
    }

    // An attempt that stops part way keeps its bytes in the per-user cache; the next one asks only
    // for the rest, and the partial file is gone once that attempt has ended.
    void interruptedDownloadResumes_data()
    {
        // With cancel set, the first attempt is sliced and cancelled at 100000 bytes; otherwise
        // every answer is cut after 100000 bytes.
        QTest::addColumn<bool>("cancel");     // the job is cancelled, else every answer drops
        QTest::addColumn<bool>("tampered");   // the rest served differs from the signed file
        QTest::addColumn<QString>("stopped"); // the first attempt's message
        QTest::addColumn<QString>("outcome"); // the second one's; empty for success
        const QString dropped = u"^Secure download failed: "_s;
        const QString cancelled = u"^Download cancelled\\.$"_s;
        const QString mismatch = u"^SHA-256 verification failed "_s;
        QTest::newRow("job cancelled") << true << false << cancelled << QString();
        QTest::newRow("connection lost on every try") << false << false << dropped << QString();
        QTest::newRow("digest mismatch after a cancel") << true << true << cancelled << mismatch;
        QTest::newRow("digest mismatch after drops") << false << true << dropped << mismatch;
    }

    void interruptedDownloadResumes()
    {
        QFETCH(bool, cancel);
        QFETCH(bool, tampered);
        QFETCH(QString, stopped);
        QFETCH(QString, outcome);
        const QByteArray body = pattern(1000000);
        const InstallerRelease release = releaseOf(body);

        // The ranged response honours Range and If-Range, so a later attempt can continue from the
        // kept bytes.
        TestResponse first = TestResponse::ranged(body);
        if (cancel) {
            first.sliceSize = 25000;
            first.sliceDelayMs = 10;
        } else {
            first.cutAfter = 100000;
        }
        m_server->setRoute(kSetupPath, first);
        std::atomic_bool cancelled = false;
        const SelfUpdateOutcome interrupted =
            downloadInstallerRelease(release, &cancelled, [&](qint64 received, qint64) {
                if (cancel && received >= 100000)
                    cancelled = true;
            });
        QVERIFY(!interrupted.success);
        QVERIFY2(QRegularExpression(stopped).match(interrupted.message).hasMatch(),
                 qPrintable(interrupted.message));
        QVERIFY(workspaces().isEmpty());
        // The partial file is named by the release digest; it must hold some bytes but not the
        // whole body.
        const qint64 kept = QFileInfo(partialPath(body)).size();
        QVERIFY2(kept > 0 && kept < body.size(), qPrintable(QString::number(kept)));

        QByteArray served = body;
        if (tampered)
            served[body.size() - 10] = char(served[body.size() - 10] ^ 1);
        m_server->setRoute(kSetupPath, TestResponse::ranged(served));
        // Clearing the log leaves only the second attempt's requests to inspect.
        m_server->clearLog();
        SelfUpdater updater;
        QSignalSpy resuming(&updater, &SelfUpdater::resuming);
        QSignalSpy progress(&updater, &SelfUpdater::progressChanged);
        QSignalSpy finished(&updater, &SelfUpdater::finished);
        updater.download(release);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);

        QCOMPARE(resuming.size(), 1);
        // The resuming signal reports how many bytes were kept, taken from the partial file's
        // size.
        QCOMPARE(resuming.first(), (QList<QVariant>{qlonglong(kept), false}));
        // One request for the rest, answered with just that: no byte before `kept` came again.
        const QList<QByteArray> heads = m_server->requestHeads();
        QCOMPARE(heads.size(), 1);
        // The resumed request asks for bytes from kept to the end, and carries the validator the
        // test expects as If-Range.
        QVERIFY(heads.first().contains("\r\nRange: bytes=" + QByteArray::number(kept) + "-\r\n"));
        QVERIFY(heads.first().contains("\r\nIf-Range: \"v1\"\r\n"));
        QVERIFY(!progress.isEmpty());
        for (const QList<QVariant>& report : std::as_const(progress))
            QVERIFY(report.at(0).toLongLong() >= kept);
        // The partial file is removed once the second attempt ends, whether it succeeded or failed
        // the digest check.
        QCOMPARE(QDir(partialDownloadFolder()).entryList(QDir::Files), QStringList());

        const QList<QVariant> result = finished.first();
        if (outcome.isEmpty()) {
            QVERIFY2(result.at(0).toBool(), qPrintable(result.at(3).toString()));
            QFile file(result.at(1).toString());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), body);
        } else {
            QCOMPARE(result.at(0).toBool(), false);
            QVERIFY2(QRegularExpression(outcome).match(result.at(3).toString()).hasMatch(),
                     qPrintable(result.at(3).toString()));
            QVERIFY(workspaces().isEmpty());
        }
    }

    // A release offered with another digest makes the partial file of the earlier one useless.
    void offeredReleaseDropsOtherPartialFiles_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("same release") << false;
        QTest::newRow("changed release") << true;
    }

    // A download cut after 50000 bytes leaves a partial file. Pruning with a release of the same
    // digest keeps it, while a different digest (a 299999-byte prefix) removes it.
    void offeredReleaseDropsOtherPartialFiles()
    {
        QFETCH(bool, changed);
        const QByteArray body = pattern(300000);
        TestResponse cut = TestResponse::ranged(body);
        cut.cutAfter = 50000;
        m_server->setRoute(kSetupPath, cut);
        // A null cancel flag and an empty progress callback are accepted by the blocking download.
        QVERIFY(!downloadInstallerRelease(releaseOf(body), nullptr, {}).success);
        QVERIFY(QFile::exists(partialPath(body)));

        pruneInstallerDownloads(releaseOf(changed ? body.left(299999) : body));
        QCOMPARE(QFile::exists(partialPath(body)), !changed);
    }

private:
    static QString partialPath(const QByteArray& body)
    {
        // Partial files are named by the release's SHA-256 plus ".partial" inside the per-user
        // partial folder.
        return QDir(partialDownloadFolder()).filePath(sha256Of(body) + u".partial"_s);
    }
    // This path lies inside m_temp only because initTestCase points TMPDIR there.
    QString updaterRoot() const { return m_temp.filePath(u"OrvaneSuiteUpdater"_s); }
    QStringList workspaces() const
    {
        // Hidden entries are listed too, so a leftover dot-folder still counts as a workspace.
        return QDir(updaterRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The folder and everything beneath it are removed when the test object is destroyed.
    QTemporaryDir m_temp;
    std::unique_ptr<TestUpdateServer> m_server;
};

// A core application without GUI is enough, since the tests use only networking, files and timers.
QTEST_GUILESS_MAIN(SelfUpdaterTest)
#include "tst_selfupdater.moc"
