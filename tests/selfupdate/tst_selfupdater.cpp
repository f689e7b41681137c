#include "selfupdate/selfupdater.h"
#include "selfupdate/selfupdater_p.h"
#include "tests/support/testupdateserver.h"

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

Q_DECLARE_METATYPE(TestResponse)
Q_DECLARE_METATYPE(InstallerRelease)

namespace {

const QString kSetupPath = u"/orvane-suite/installer/setup.exe"_s;
const QString kMetadataMismatch = u"^The installer update did not match its signed metadata\\.$"_s;
const QString kOverCap = u"^The download exceeded the allowed size\\.$"_s;

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

InstallerRelease releaseOf(const QByteArray& content, const QString& path = kSetupPath)
{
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
    response.sliceSize = body.size() / 20;
    response.sliceDelayMs = 100;
    return response;
}

} // namespace

class SelfUpdaterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_temp.isValid());
        // Workspaces go below the temporary folder; a private one lets the test see every one of them.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::TempLocation), m_temp.path());
        QVERIFY(trustTestCertificateAuthority());
        m_server = std::make_unique<TestUpdateServer>();
        QVERIFY(m_server->isListening());
        m_server->useAsApplicationProxy();
    }

    void init()
    {
        m_server->reset();
        QVERIFY(QDir(updaterRoot()).removeRecursively());
    }

    void successKeepsEachDownloadInItsOwnWorkspace()
    {
        const QByteArray body = pattern(300000);
        m_server->setRoute(kSetupPath, TestResponse::ok(body));
        SelfUpdater updater;
        QSignalSpy progress(&updater, &SelfUpdater::progressChanged);
        QSignalSpy finished(&updater, &SelfUpdater::finished);

        QStringList paths;
        for (int round = 0; round < 2; ++round) {
            QTRY_VERIFY(!updater.isBusy());
            updater.download(releaseOf(body));
            QVERIFY(updater.isBusy());
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), round + 1, 30000);
            const QList<QVariant> result = finished.at(round);
            QVERIFY2(result.at(0).toBool(), qPrintable(result.at(3).toString()));
            QCOMPARE(result.at(2).toString(), sha256Of(body));
            QCOMPARE(result.at(3).toString(), u"The verified installer update is ready."_s);
            paths << result.at(1).toString();
        }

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
        QCOMPARE(workspaces().size(), 2);

        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qlonglong(body.size()));
        QCOMPARE(progress.last().at(1).toLongLong(), qlonglong(body.size()));
    }

    void failureRemovesTheWorkspace_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sha256"); // empty: the body's own digest
        QTest::addColumn<QString>("errorPattern");

        const QByteArray body = pattern(200000);
        QTest::newRow("short body") << TestResponse::ok(body.left(150000)) << qint64(body.size())
                                    << sha256Of(body) << kMetadataMismatch;
        QTest::newRow("one byte over the size")
            << TestResponse::ok(pattern(500001)) << qint64(500000) << QString() << kMetadataMismatch;
        // The cap of a small release is 1 MiB: up to it the size check decides, past it the transfer.
        QTest::newRow("small release, body at the cap") << TestResponse::withoutLength(pattern(1048576))
                                                        << qint64(500000) << QString() << kMetadataMismatch;
        QTest::newRow("small release, body over the cap")
            << TestResponse::withoutLength(pattern(1048577)) << qint64(500000) << QString() << kOverCap;
        QTest::newRow("large release, body one byte over the size")
            << TestResponse::withoutLength(pattern(5000001)) << qint64(5000000) << QString()
            << kMetadataMismatch;
        QTest::newRow("large release, long body cut by the cap")
            << TestResponse::withoutLength(pattern(12000000)) << qint64(5000000) << QString() << kOverCap;
        // A catalog may state the largest 64-bit size; its cap must not overflow.
        QTest::newRow("largest size")
            << TestResponse::ok(body) << std::numeric_limits<qint64>::max() << QString() << kMetadataMismatch;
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
        QCOMPARE(result.at(1).toString(), QString());
        QCOMPARE(result.at(2).toString(), QString());
        QVERIFY2(QRegularExpression(errorPattern).match(result.at(3).toString()).hasMatch(),
                 qPrintable(result.at(3).toString()));
        QVERIFY(workspaces().isEmpty());
        QTRY_VERIFY(!updater.isBusy());
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void cancelStopsTheTransfer()
    {
        const QByteArray body = pattern(2000000);
        m_server->setRoute(kSetupPath, slowResponse(body));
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

        updater.download(releaseOf(body));
        updater.download(releaseOf(body, otherPath));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(finished.first().at(0).toBool());
        QTRY_VERIFY(!updater.isBusy());
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_server->requestedPaths(), QList<QByteArray>{kSetupPath.toUtf8()});
    }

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
        QVERIFY(!updater.isBusy());
        QTest::qWait(200);
        QVERIFY(finished.isEmpty());
        QVERIFY(progress.isEmpty());
        QVERIFY(m_server->requestedPaths().isEmpty());
        QVERIFY(!QFileInfo::exists(updaterRoot()));
    }

    // The destructor's flag (and its request to quit, which ends the transfer's local event loop)
    // stops the download within the bounded wait: the job still reports once, then cleans up.
    void destroyDuringTransfer_data()
    {
        QTest::addColumn<TestResponse>("response");
        QTest::newRow("slow body") << slowResponse(pattern(2000000));
        QTest::newRow("silent server") << TestResponse::silence();
    }

    void destroyDuringTransfer()
    {
        QFETCH(TestResponse, response);
        m_server->setRoute(kSetupPath, response);
        auto updater = std::make_unique<SelfUpdater>();
        QSignalSpy finished(updater.get(), &SelfUpdater::finished);
        updater->download(releaseOf(pattern(2000000)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requestedPaths().size(), 1, 10000);
        QTest::qWait(300);

        QElapsedTimer timer;
        timer.start();
        updater.reset();
        QVERIFY(timer.elapsed() < 5000);
        QTRY_VERIFY_WITH_TIMEOUT(workspaces().isEmpty(), 10000);
        QTest::qWait(100);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QCOMPARE(finished.first().at(3).toString(), u"Download cancelled."_s);
    }

private:
    QString updaterRoot() const { return m_temp.filePath(u"OrvaneSuiteUpdater"_s); }
    QStringList workspaces() const
    {
        return QDir(updaterRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_temp;
    std::unique_ptr<TestUpdateServer> m_server;
};

QTEST_GUILESS_MAIN(SelfUpdaterTest)
#include "tst_selfupdater.moc"
