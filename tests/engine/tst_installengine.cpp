/*
 * Tests the install engine's job lifecycle and the package acquisition step against a local HTTPS
 * update server. Engine tests start a job asynchronously, record every signal as a line of text in
 * m_events and wait until a "finished" line has come and the engine is no longer busy. They then
 * compare the event order, the installed tree and any leftovers. A directory-renamer hook set in
 * init() can hold up the move of the staged tree into place, which lets a test destroy the engine
 * during activation. acquirePackage is driven directly from a table of rows, and the last test
 * cuts a download to check that it resumes with a Range header.
 */
#include "engine/installengine.h"
#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "engine/packageacquisition.h"
#include "tests/engine/enginetestenvironment.h"
#include "tests/support/testupdateserver.h"
#include "transport/resumabledownload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <atomic>
#include <limits>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPackageUrlPath = u"/orvane-suite/packages/motion-editor.zip"_s;
const QString kExecutable = u"Orvane Motion.exe"_s;
// The folder holds the old tree before an install, and the engine should leave the new tree in its
// place.
const TreeSnapshot kOldTree{{u"Orvane Motion.exe"_s, "old"}, {u"VERSION.txt"_s, "1.0.0\n"}};
const TreeSnapshot kNewTree{{u"Orvane Motion.exe"_s, "new"}, {u"VERSION.txt"_s, "1.2.3\n"}};

// Milliseconds the staged tree's move into place is held up; stands for a slow disk.
std::atomic_int activationDelayMs{0};

bool renameWithDelay(const QString& from, const QString& to)
{
    // Only moves whose source contains ".orvane-staging-" are delayed. Every other rename happens
    // at once.
    if (from.contains(".orvane-staging-"_L1) && activationDelayMs.load() > 0)
        QThread::msleep(activationDelayMs.load());
    return QDir().rename(from, to);
}

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 241) & 0xff);
    return bytes;
}

} // namespace

class TestInstallEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void successfulJobsReportInOrder();
    void startWhileBusyIsIgnored();
    void cancelWithoutJobThenStart();
    void cancellation_data();
    void cancellation();
    void destroyingTheEngineDuringAJob();
    void downloadLimit();
    void acquisition_data();
    void acquisition();
    void droppedDownloadResumes();

private:
    QString path(const QString& relative) const { return m_env->path(relative); }
    QString installDir() const { return path(u"LocalAppData/Orvane Suite/Orvane Motion"_s); }
    // Zips the tree to packages/motion.zip and returns a product that installs from that local
    // file.
    Product packagedProduct(const TreeSnapshot& tree);
    // Records every signal of the engine as one text, in arrival order on this thread.
    void record(InstallEngine* engine);
    // Needs both a finished line and an idle engine, and gives up after 60 seconds.
    bool waitUntilIdle(InstallEngine& engine);
    QStringList finishedEvents() const;

    std::unique_ptr<TestUpdateServer> m_server;
    std::unique_ptr<EngineTestEnvironment> m_env;
    QStringList m_events;
};

void TestInstallEngine::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The server's certificate authority must be trusted so the engine's HTTPS downloads to it
    // succeed.
    QVERIFY(trustTestCertificateAuthority());
    m_server = std::make_unique<TestUpdateServer>();
    QVERIFY(m_server->isListening());
    // Sends the application's requests through the test server.
    m_server->useAsApplicationProxy();
}

void TestInstallEngine::init()
{
    m_server->reset();
    m_env = std::make_unique<EngineTestEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(QDir().mkpath(path(u"packages"_s)));
    m_events.clear();
    activationDelayMs = 0;
    // The hook is removed in cleanup(), so a delay cannot leak into the next test.
    setDirectoryRenamer(&renameWithDelay);
}

void TestInstallEngine::cleanup()
{
    setDirectoryRenamer(nullptr);
    m_env.reset();
}

Product TestInstallEngine::packagedProduct(const TreeSnapshot& tree)
{
    const QString zip = path(u"packages/motion.zip"_s);
    if (!makeZip(zip, tree))
        qFatal("could not make the test package");
    Product product = testProduct(u"motion-editor"_s, zip, kExecutable);
    product.name = u"Orvane Motion"_s;
    return product;
}

void TestInstallEngine::record(InstallEngine* engine)
{
    connect(engine, &InstallEngine::stageChanged, this,
            [this](const QString& id, const QString& stage, const QString& detail) {
                m_events.append(u"stage %1 %2: %3"_s.arg(id, stage, detail));
            });
    connect(engine, &InstallEngine::progressChanged, this,
            [this](const QString& id, qlonglong received, qlonglong total) {
                m_events.append(u"progress %1 %2/%3"_s.arg(id).arg(received).arg(total));
            });
    connect(engine, &InstallEngine::finished, this,
            [this](const QString& id, bool success, const QString& message) {
                m_events.append(u"finished %1 %2: %3"_s.arg(id, success ? u"ok"_s : u"failed"_s, message));
            });
}

bool TestInstallEngine::waitUntilIdle(InstallEngine& engine)
{
    return QTest::qWaitFor([&] { return !finishedEvents().isEmpty() && !engine.isBusy(); }, 60000);
}

QStringList TestInstallEngine::finishedEvents() const
{
    return m_events.filter(QRegularExpression(u"^finished "_s));
}

void TestInstallEngine::successfulJobsReportInOrder()
{
    const Product product = packagedProduct(kNewTree);
    InstallEngine engine;
    record(&engine);
    engine.start(product, path(u"packages"_s), installDir());
    // start() returns at once, and the job runs while the test waits.
    QVERIFY(engine.isBusy());
    QVERIFY(waitUntilIdle(engine));
    // A local package reports its progress once, at full size.
    const QString size = QString::number(product.size);
    QCOMPARE(m_events, (QStringList{
                           u"stage motion-editor download: Preparing Orvane Motion"_s,
                           u"progress motion-editor %1/%1"_s.arg(size),
                           u"stage motion-editor verify: Verifying secure package"_s,
                           u"stage motion-editor extract: Installing application files"_s,
                           u"stage motion-editor activate: Finalizing Orvane Motion"_s,
                           u"progress motion-editor 1/1"_s,
                           u"finished motion-editor ok: Orvane Motion 1.2.3 is ready."_s,
                       }));

    // Clears the events so the uninstall's sequence is compared on its own.
    m_events.clear();
    engine.startUninstall(product, installDir());
    QVERIFY(waitUntilIdle(engine));
    QCOMPARE(m_events, (QStringList{
                           u"stage motion-editor uninstall: Removing Orvane Motion"_s,
                           u"progress motion-editor 1/1"_s,
                           u"finished motion-editor ok: Orvane Motion was uninstalled."_s,
                       }));
    QVERIFY(!QFileInfo::exists(installDir()));
}

void TestInstallEngine::startWhileBusyIsIgnored()
{
    const Product product = packagedProduct(kNewTree);
    Product other = product;
    other.id = u"encoder"_s;
    InstallEngine engine;
    record(&engine);
    engine.start(product, path(u"packages"_s), installDir());
    // Both calls come while the first job is busy, so the test expects no effect from either.
    engine.start(other, path(u"packages"_s), path(u"elsewhere"_s));
    engine.startUninstall(product, installDir());
    QVERIFY(waitUntilIdle(engine));
    // Gives any late signal from the ignored calls time to arrive before the check.
    QTest::qWait(200);
    QCOMPARE(finishedEvents(), QStringList{u"finished motion-editor ok: Orvane Motion 1.2.3 is ready."_s});
    QVERIFY(!QFileInfo::exists(path(u"elsewhere"_s)));
}

void TestInstallEngine::cancelWithoutJobThenStart()
{
    InstallEngine engine;
    record(&engine);
    // A cancel with no job running must not carry over and stop the next start.
    engine.cancel();
    engine.start(packagedProduct(kNewTree), path(u"packages"_s), installDir());
    QVERIFY(waitUntilIdle(engine));
    QCOMPARE(finishedEvents(), QStringList{u"finished motion-editor ok: Orvane Motion 1.2.3 is ready."_s});
}

void TestInstallEngine::cancellation_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<bool>("download");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("download") << u"download"_s << true << u"failed: Download cancelled."_s;
    QTest::newRow("local package, before verify")
        << u"download"_s << false << u"failed: Installation cancelled."_s;
    QTest::newRow("extract") << u"extract"_s << false << u"failed: Installation cancelled."_s;
    // A cancel that comes once activation has begun is too late: the job completes and reports
    // success.
    QTest::newRow("activate") << u"activate"_s << false << u"ok: Orvane Motion 1.2.3 is ready."_s;
}

void TestInstallEngine::cancellation()
{
    QFETCH(QString, stage);
    QFETCH(bool, download);
    QFETCH(QString, outcome);

    QVERIFY(writeTree(installDir(), kOldTree));
    Product product = packagedProduct(kNewTree);
    if (download) {
        QFile zip(product.package);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        m_server->setRoute(kPackageUrlPath, TestResponse::ok(zip.readAll()));
        product.package.clear();
        product.url = TestUpdateServer::url(kPackageUrlPath).toString();
    }

    InstallEngine engine;
    record(&engine);
    // Cancelling from the job's own thread makes the moment exact.
    connect(
        &engine, &InstallEngine::stageChanged, &engine,
        [&engine, stage](const QString&, const QString& current) {
            if (current == stage)
                engine.cancel();
        },
        Qt::DirectConnection);
    engine.start(product, path(u"packages"_s), installDir());
    QVERIFY(waitUntilIdle(engine));
    QCOMPARE(finishedEvents(), QStringList{u"finished motion-editor "_s + outcome});

    // The executable is "new" only when the job succeeded. Otherwise the old tree must be
    // untouched.
    QCOMPARE(snapshotTree(installDir()).value(kExecutable), outcome.startsWith("ok"_L1) ? "new" : "old");
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
    // The engine's workspace folder is left empty in every outcome.
    QCOMPARE(QDir(m_env->workspaceParent()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestInstallEngine::destroyingTheEngineDuringAJob()
{
    QVERIFY(writeTree(installDir(), kOldTree));
    // The staged tree's move is held 6.5 seconds, so the job is still in activation when the
    // engine is destroyed.
    activationDelayMs = 6500;
    auto engine = std::make_unique<InstallEngine>();
    record(engine.get());
    std::atomic<QThread*> jobThread{nullptr};
    connect(
        engine.get(), &InstallEngine::stageChanged, engine.get(),
        [&jobThread](const QString&) { jobThread = QThread::currentThread(); }, Qt::DirectConnection);

    engine->start(packagedProduct(kNewTree), path(u"packages"_s), installDir());
    QTRY_VERIFY_WITH_TIMEOUT(m_events.filter(u" activate: "_s).size() == 1, 30000);
    // The job is held in the swap, so its thread object is alive.
    const QPointer<QThread> thread(jobThread.load());
    QVERIFY(thread);

    QElapsedTimer clock;
    clock.start();
    engine.reset();
    // The destructor must wait at least 4.5 seconds but return before the 6.5 second move is done.
    QVERIFY2(clock.elapsed() >= 4500 && clock.elapsed() < 6400, qPrintable(QString::number(clock.elapsed())));

    // The job completes on its own, reports to nobody and its thread object goes away.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 30000);
    // The job finished after its engine was gone, so no finished signal was recorded.
    QCOMPARE(finishedEvents(), QStringList());
    QCOMPARE(snapshotTree(installDir()).value(kExecutable), QByteArray("new"));
    QCOMPARE(leftoverSiblings(installDir()), QStringList());
}

void TestInstallEngine::downloadLimit()
{
    // A size of zero or below gives a limit of 2 GiB (2147483648 bytes).
    QCOMPARE(packageDownloadLimit(0), Q_INT64_C(2147483648));
    QCOMPARE(packageDownloadLimit(-1), Q_INT64_C(2147483648));
    // A known size n allows n + 1 bytes, so a body one byte too long can still be told apart from
    // one that exceeds the limit.
    QCOMPARE(packageDownloadLimit(1000), Q_INT64_C(1001));
    // The largest value stays as it is rather than overflowing.
    QCOMPARE(packageDownloadLimit(std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
}

void TestInstallEngine::acquisition_data()
{
    QTest::addColumn<QString>("package");  // "{server}" stands for the package URL
    QTest::addColumn<QString>("url");      // the same
    QTest::addColumn<qint64>("sizeDelta"); // catalog size minus served size; a catalog size of 0 when null
    QTest::addColumn<QString>("workspace");
    QTest::addColumn<QString>("expected"); // relative result path, or a message pattern after "error: "
    QTest::addColumn<bool>("network");

    // Marks the row as having no catalog size, which sets product.size to 0.
    const qint64 none = std::numeric_limits<qint64>::min();
    const QString sizeMessage = u"error: ^Downloaded package size does not match the signed catalog\\.$"_s;
    QTest::newRow("local relative package") << u"../packages/local.zip"_s << u"{server}"_s << qint64(0)
                                            << u"work"_s << u"packages/local.zip"_s << false;
    QTest::newRow("local missing, no url")
        << u"../packages/missing.zip"_s << QString() << qint64(0) << u"work"_s
        << u"error: ^Package not found locally and no download URL is configured\\. Looked for: {root}/packages/missing\\.zip$"_s
        << false;
    QTest::newRow("nothing configured")
        << QString() << QString() << qint64(0) << u"work"_s
        << u"error: ^Package not found locally and no download URL is configured\\. Looked for: $"_s << false;
    QTest::newRow("not a web url") << QString() << u"ftp://host/x.zip"_s << qint64(0) << u"work"_s
                                   << u"error: Looked for: $"_s << false;
    QTest::newRow("download") << QString() << u"{server}"_s << qint64(0) << u"work"_s
                              << u"work/motion-editor.zip"_s << true;
    QTest::newRow("local missing, download") << u"../packages/missing.zip"_s << u"{server}"_s << qint64(0)
                                             << u"work"_s << u"work/motion-editor.zip"_s << true;
    QTest::newRow("url in the package field")
        << u"{server}"_s << QString() << qint64(0) << u"work"_s << u"work/motion-editor.zip"_s << true;
    QTest::newRow("plain http") << QString() << u"http://host/orvane-suite/x.zip"_s << qint64(0) << u"work"_s
                                << u"error: ^Update URLs must use HTTPS under "_s << false;
    QTest::newRow("size not given") << QString() << u"{server}"_s << none << u"work"_s
                                    << u"work/motion-editor.zip"_s << true;
    QTest::newRow("one byte short") << QString() << u"{server}"_s << qint64(1) << u"work"_s << sizeMessage
                                    << true;
    QTest::newRow("one byte long") << QString() << u"{server}"_s << qint64(-1) << u"work"_s << sizeMessage
                                   << true;
    // With a body of 200000, a delta of -2 gives a size of 199998 and a limit of 199999, so the
    // download exceeds the limit. A delta of -1 gives a limit of 200000, so the download completes
    // but its size does not match.
    QTest::newRow("over the cap") << QString() << u"{server}"_s << qint64(-2) << u"work"_s
                                  << u"error: ^The download exceeded the allowed size\\.$"_s << true;
    QTest::newRow("workspace unusable")
        << QString() << u"{server}"_s << qint64(0) << u"gone"_s
        << u"error: ^Could not create downloaded package: {root}/gone/motion-editor\\.zip$"_s << false;
}

void TestInstallEngine::acquisition()
{
    QFETCH(QString, package);
    QFETCH(QString, url);
    QFETCH(qint64, sizeDelta);
    QFETCH(QString, workspace);
    QFETCH(QString, expected);
    QFETCH(bool, network);

    const QByteArray body = pattern(200000);
    QVERIFY(writeTree(path(u"packages"_s), {{u"local.zip"_s, "local package"}}));
    QVERIFY(QDir().mkpath(path(u"work"_s)));
    QVERIFY(QDir().mkpath(path(u"app"_s)));
    m_server->setRoute(kPackageUrlPath, TestResponse::ok(body));
    const QString serverUrl = TestUpdateServer::url(kPackageUrlPath).toString();

    Product product;
    product.id = u"motion-editor"_s;
    product.package = QString(package).replace(u"{server}"_s, serverUrl);
    product.url = QString(url).replace(u"{server}"_s, serverUrl);
    // The catalog size is the served size plus the row's delta.
    product.size = sizeDelta == std::numeric_limits<qint64>::min() ? 0 : body.size() + sizeDelta;

    InstallJobContext job;
    // Preset so the test can show that a success leaves the error untouched.
    QString error = u"untouched"_s;
    const QString result = acquirePackage(job, product, path(u"app"_s), path(workspace), &error);

    // Whether the server saw any request must match the row's network flag.
    QCOMPARE(!m_server->requestedPaths().isEmpty(), network);
    if (expected.startsWith("error: "_L1)) {
        QCOMPARE(result, QString());
        // Drops the "error: " prefix and puts the cleaned, escaped test root in place of {root}.
        const QString patternText =
            expected.mid(7).replace(u"{root}"_s, QRegularExpression::escape(QDir::cleanPath(path(u"."_s))));
        QVERIFY2(QRegularExpression(patternText).match(error).hasMatch(), qPrintable(error));
        // Nothing is left behind in the workspace.
        QCOMPARE(QDir(path(u"work"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        return;
    }
    QCOMPARE(error, u"untouched"_s);
    QCOMPARE(result, path(expected));
    if (network) {
        QFile downloaded(result);
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), body);
    }
}

void TestInstallEngine::droppedDownloadResumes()
{
    // A short back-off so the retry happens quickly.
    setResumeBackoff(std::chrono::milliseconds(10));
    Product product = packagedProduct(kNewTree);
    QFile package(product.package);
    QVERIFY(package.open(QIODevice::ReadOnly));
    TestResponse cut = TestResponse::ranged(package.readAll());
    // The server drops the connection after two thirds of the package.
    cut.cutAfter = product.size * 2 / 3;
    m_server->setRoute(kPackageUrlPath, cut);
    product.package.clear();
    product.url = TestUpdateServer::url(kPackageUrlPath).toString();

    InstallEngine engine;
    record(&engine);
    engine.start(product, path(u"packages"_s), installDir());
    QVERIFY(waitUntilIdle(engine));
    QCOMPARE(finishedEvents(), QStringList{u"finished motion-editor ok: Orvane Motion 1.2.3 is ready."_s});
    QVERIFY(m_events.contains(
        u"stage motion-editor download: Connection lost; resuming the download of Orvane Motion"_s));
    const QList<QByteArray> heads = m_server->requestHeads();
    // One request is cut off, and a second one resumes the download.
    QCOMPARE(heads.size(), 2);
    // The resume asks from the exact byte where the cut came: for a 300-byte package,
    // "bytes=200-".
    QVERIFY(heads.at(1).contains("\r\nRange: bytes=" + QByteArray::number(product.size * 2 / 3) + "-\r\n"));
}

QTEST_MAIN(TestInstallEngine)
#include "tst_installengine.moc"
