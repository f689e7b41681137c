/*
 * Tests the download functions against a local test server that plays back a scripted response for
 * each path and logs the requests it receives. Each row sets a route, and sometimes the
 * certificate identity the server presents. It then calls downloadToMemory or downloadToFile and
 * checks the result flag and the error text against an anchored pattern. It also checks the bytes
 * delivered, the target file and the request log. initTestCase starts one server for the whole
 * run; init resets it and makes a fresh temporary folder for every row, and cleanup restores the
 * default transfer floor.
 */
#include "tests/support/testupdateserver.h"
#include "transport/downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Declared as metatypes so they can serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(TestResponse)
Q_DECLARE_METATYPE(ServerIdentity)

class TestDownloads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls initTestCase once, then init before and cleanup after every data row of every
    // test function.
    void initTestCase();
    void init();

    void toMemory_data();
    void toMemory();

    void toFile_replacesTargetWhole_data();
    void toFile_replacesTargetWhole();
    void toFile_failureKeepsTarget_data();
    void toFile_failureKeepsTarget();
    void toFile_cancelled_data();
    void toFile_cancelled();
    void toFile_missingFolderFailsBeforeNetwork();
    void toFile_reportsProgress_data();
    void toFile_reportsProgress();
    void toFile_followsRedirectInsideThePolicy();
    void toFile_onWorkerThread();
    void redirectChains_data();
    void redirectChains();
    void answersThatAreNotTheFile_data();
    void answersThatAreNotTheFile();
    void transferFloor_data();
    void transferFloor();
    void cleanup();

private:
    // Every file test downloads to this one name inside the row's fresh folder.
    QString target() const { return m_dir->filePath(u"download.bin"_s); }
    // Files in the target folder other than the target, such as a forgotten temporary file.
    QStringList strayFiles() const
    {
        // Hidden files are listed too, so a leftover dot-named temporary file still shows up.
        QStringList names = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(u"download.bin"_s);
        return names;
    }
    void writeTarget(const QByteArray& content) const
    {
        QFile file(target());
        // QVERIFY and QCOMPARE here return only from this helper; a failure still marks the
        // running test as failed.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    QByteArray readTarget() const
    {
        QFile file(target());
        // A missing or unreadable target reads as empty, so a test expecting old content fails
        // instead of crashing.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Downloads the package path to the target or to memory. Empty errorPattern: the download must
    // deliver `expected`; otherwise it must fail with a matching message and deliver nothing.
    // `received` gets what a memory download appended.
    void expectDownload(bool toFile, qint64 limit, const QByteArray& expected, const QString& errorPattern,
                        QByteArray* received = nullptr);

    // One server serves all tests; it is created in initTestCase and reset in init.
    std::unique_ptr<TestUpdateServer> m_server;
    // Replaced in init, which destroys the previous folder and with it the last row's files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

const QString kPackagePath = u"/orvane-suite/packages/encoder.zip"_s;
const QString kStalled = u"^Secure download failed: the server sent nothing for 15 seconds\\.$"_s;
const QString kTooSlow =
    u"^Secure download failed: the server sent less than 1 KiB per second for a minute\\.$"_s;
// Used with notFoundWithoutReason: with no reason phrase the message falls back to the bare status
// number.
const QString kStatusWithoutReason = u"^Secure download failed: .*server replied: HTTP status 404$"_s;

QString policyPattern()
{
    // The host is escaped because its dots would otherwise match any character in the pattern.
    return u"^Update URLs must use HTTPS under %1/orvane-suite/$"_s.arg(
        QRegularExpression::escape(TestUpdateServer::url(u"/"_s).host()));
}

// A redirect leaving the prefix is refused, whoever answers there.
TestResponse redirectOutsideThePrefix()
{
    return TestResponse::redirect("/elsewhere/encoder.zip");
}

// Bytes that differ from position to position, so a shifted or truncated copy never compares equal.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        // Since 7 is odd, i*7 runs through all 256 byte values every 256 bytes, and the i/251 term
        // adds one every 251 bytes, so the sequence does not repeat every 256. For example i = 251
        // gives (1757 + 1) & 0xff = 222, where i*7 alone gives 221.
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

} // namespace

void TestDownloads::expectDownload(bool toFile, qint64 limit, const QByteArray& expected,
                                   const QString& errorPattern, QByteArray* received)
{
    // Every download uses the package path; callers set its route first.
    const QUrl url = TestUpdateServer::url(kPackagePath);
    QByteArray out;
    QString error;
    // Neither kind gets a progress callback, and the file download gets no cancel flag.
    const bool ok = toFile ? downloadToFile(url, target(), limit, {}, nullptr, &error)
                           : downloadToMemory(url, limit, &out, &error);
    if (errorPattern.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        // File rows read the target back; memory rows compare the buffer.
        QCOMPARE(toFile ? readTarget() : out, expected);
    } else {
        QVERIFY(!ok);
        QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
        // Checked for memory rows too: no row using this helper writes a target in advance, so any
        // file here came from the download.
        QVERIFY(!QFile::exists(target()));
    }
    // Stays empty for file downloads, since only the memory call fills out.
    if (received)
        *received = out;
}

void TestDownloads::initTestCase()
{
    // Standard locations point to test folders, so nothing written there touches the user's real
    // ones.
    QStandardPaths::setTestModeEnabled(true);
    m_server = startTestUpdateServer();
    // Without a running server no test can run, so this stops the whole run.
    QVERIFY(m_server);
}

void TestDownloads::cleanup()
{
    // Undoes the shortened window that transferFloor sets, so later tests use the default floor.
    setTransferFloor({});
}

void TestDownloads::init()
{
    // Each row starts from a reset server, whatever the previous row configured.
    m_server->reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDownloads::toMemory_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("errorPattern"); // empty when the download succeeds

    // The limit is inclusive: exactly 300000 bytes pass and 300001 fail, with or without an
    // announced length.
    const qint64 limit = 300000;
    const QString overLimit = u"^The update response exceeded the size limit\\.$"_s;
    QTest::newRow("exactly the limit") << TestResponse::ok(pattern(limit)) << limit << QString();
    QTest::newRow("exactly the limit, no length")
        << TestResponse::withoutLength(pattern(limit)) << limit << QString();
    QTest::newRow("one byte over") << TestResponse::ok(pattern(limit + 1)) << limit << overLimit;
    QTest::newRow("one byte over, no length")
        << TestResponse::withoutLength(pattern(limit + 1)) << limit << overLimit;
    // With no announced length the size is known only from the bytes counted, here 2400000 against
    // a limit of 300000.
    QTest::newRow("far over, no length")
        << TestResponse::withoutLength(pattern(8 * limit)) << limit << overLimit;
    // An empty body is a success with empty output.
    QTest::newRow("empty body") << TestResponse::ok({}) << limit << QString();
    QTest::newRow("404") << TestResponse::notFound() << limit
                         << u"^Secure download failed: .*server replied: Not Found$"_s;
    QTest::newRow("404 without a reason phrase")
        << TestResponse::notFoundWithoutReason() << limit << kStatusWithoutReason;
    QTest::newRow("redirect outside the prefix") << redirectOutsideThePrefix() << limit << policyPattern();
}

void TestDownloads::toMemory()
{
    QFETCH(TestResponse, response);
    QFETCH(qint64, limit);
    QFETCH(QString, errorPattern);

    m_server->setRoute(kPackagePath, response);
    QByteArray out;
    // Preset so the success branch can check that the message is left alone.
    QString error = u"untouched"_s;
    const bool ok = downloadToMemory(TestUpdateServer::url(kPackagePath), limit, &out, &error);

    if (errorPattern.isEmpty()) {
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(error, u"untouched"_s);
        QCOMPARE(out, response.body);
    } else {
        QVERIFY(!ok);
        QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
    }
    // A refused redirect is not followed.
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>{kPackagePath.toUtf8()});
    // Checked after the request log so this extra call cannot change it; the call must fail when
    // given no output buffer.
    QVERIFY(!downloadToMemory(TestUpdateServer::url(kPackagePath), limit, nullptr, &error));
}

void TestDownloads::toFile_replacesTargetWhole_data()
{
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("expected");

    // 700000 bytes, well under the 2 MiB the old target holds.
    const QByteArray body = pattern(700000);
    // Each row's limit equals the body size exactly.
    QTest::newRow("with length") << TestResponse::ok(body) << qint64(body.size()) << body;
    QTest::newRow("without length") << TestResponse::withoutLength(body) << qint64(body.size()) << body;
    // A limit of zero still allows an empty body.
    QTest::newRow("empty") << TestResponse::ok({}) << qint64(0) << QByteArray();
    // The announced length ends the body; what follows on the connection is not part of it.
    TestResponse longer = TestResponse::ok(pattern(300000));
    // With 1000 announced, only the first 1000 of the 300000 bytes sent belong to the file; the
    // limit of 1000 would also fail a download that read on.
    longer.contentLength = 1000;
    QTest::newRow("more than announced") << longer << qint64(1000) << longer.body.left(1000);
}

void TestDownloads::toFile_replacesTargetWhole()
{
    QFETCH(TestResponse, response);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, expected);

    writeTarget(QByteArray(2 * 1024 * 1024, 'x')); // longer than any new content
    m_server->setRoute(kPackagePath, response);
    QString error = u"untouched"_s;
    QVERIFY2(downloadToFile(TestUpdateServer::url(kPackagePath), target(), limit, {}, nullptr, &error),
             qPrintable(error));
    QCOMPARE(error, u"untouched"_s);
    QCOMPARE(readTarget(), expected);
    // No temporary or partial file may stay beside the target.
    QCOMPARE(strayFiles(), QStringList());

    // The request carries our user agent.
    const QList<QByteArray> heads = m_server->requestHeads();
    // Exactly one request: no retry and no redirect.
    QCOMPARE(heads.size(), 1);
    QVERIFY2(heads.first().contains("\r\nUser-Agent: Orvane-Suite-Installer/2026 - v0.8.18-alpha\r\n"),
             heads.first().constData());
    // Identity encoding asks for the body as stored, without compression.
    QVERIFY2(heads.first().contains("\r\nAccept-Encoding: identity\r\n"), heads.first().constData());
}

void TestDownloads::toFile_failureKeepsTarget_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<ServerIdentity>("identity");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("errorPattern");

    const QUrl url = TestUpdateServer::url(kPackagePath);
    const QByteArray body = pattern(400000);
    // One byte below the body size, so each over-limit row overflows by exactly one byte.
    const qint64 limit = body.size() - 1;
    const ServerIdentity updateHost = ServerIdentity::UpdateHost;
    const QString networkError = u"^Secure download failed: .+"_s;
    const QString overLimit = u"^The download exceeded the allowed size\\.$"_s;
    const QString handshake = u"^Secure download failed: SSL handshake failed: .+"_s;

    // Plain http on the right host and path is refused by the policy; the pattern matches only the
    // start of the message.
    QTest::newRow("outside the policy")
        << QUrl(u"http://"_s + url.host() + kPackagePath) << TestResponse::ok(body) << updateHost
        << qint64(body.size()) << u"^Update URLs must use HTTPS under "_s;
    QTest::newRow("404") << url << TestResponse::notFound() << updateHost << qint64(body.size())
                         << u"^Secure download failed: .*server replied: Not Found$"_s;
    QTest::newRow("over limit") << url << TestResponse::ok(body) << updateHost << limit << overLimit;
    QTest::newRow("over limit, no length")
        << url << TestResponse::withoutLength(body) << updateHost << limit << overLimit;
    TestResponse cut = TestResponse::ok(body);
    // The server stops after 200000 of the 400000 bytes.
    cut.cutAfter = body.size() / 2;
    QTest::newRow("cut mid-way") << url << cut << updateHost << qint64(body.size()) << networkError;
    QTest::newRow("404 without a reason phrase") << url << TestResponse::notFoundWithoutReason() << updateHost
                                                 << qint64(body.size()) << kStatusWithoutReason;
    QTest::newRow("redirect to another host")
        << url << TestResponse::redirect(TestUpdateServer::otherHostUrl(kPackagePath).toEncoded())
        << updateHost << qint64(body.size()) << policyPattern();
    QTest::newRow("redirect outside the prefix")
        << url << redirectOutsideThePrefix() << updateHost << qint64(body.size()) << policyPattern();
    QTest::newRow("redirect to http")
        << url << TestResponse::redirect("http://" + url.host().toUtf8() + kPackagePath.toUtf8())
        << updateHost << qint64(body.size()) << policyPattern();
    // This row and the next change the certificate the server presents; both must fail in the TLS
    // handshake.
    QTest::newRow("untrusted issuer") << url << TestResponse::ok(body) << ServerIdentity::UntrustedIssuer
                                      << qint64(body.size()) << handshake;
    QTest::newRow("certificate for another host")
        << url << TestResponse::ok(body) << ServerIdentity::OtherHost << qint64(body.size()) << handshake;
    // The one slow case: nothing arrives, and the fixed transfer timeout ends the download.
    QTest::newRow("silent server") << url << TestResponse::silence() << updateHost << qint64(body.size())
                                   << kStalled;
}

void TestDownloads::toFile_failureKeepsTarget()
{
    QFETCH(QUrl, url);
    QFETCH(TestResponse, response);
    QFETCH(ServerIdentity, identity);
    QFETCH(qint64, limit);
    QFETCH(QString, errorPattern);

    const QByteArray previous = "previous content";
    // Every row starts with this old content, which must survive the failure byte for byte.
    writeTarget(previous);
    m_server->setRoute(kPackagePath, response);
    m_server->setIdentity(identity);

    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!downloadToFile(url, target(), limit, {}, nullptr, &error));
    QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
    QCOMPARE(readTarget(), previous);
    QCOMPARE(strayFiles(), QStringList());
    // Only the requested path is ever fetched: a refused redirect is not followed.
    QVERIFY(m_server->requestedPaths().size() <= 1);
    if (response.silent) {
        // One second less than the 15 seconds the message names, so a failure that came early with
        // the same text is caught.
        QVERIFY2(timer.elapsed() >= 14000, qPrintable(QString::number(timer.elapsed())));
    }
}

void TestDownloads::toFile_cancelled_data()
{
    QTest::addColumn<bool>("existing");
    QTest::addColumn<qint64>("limit");

    // A 1 MiB limit fits the 1 MiB body; the third row drops the limit to 10 bytes.
    QTest::newRow("no previous file") << false << qint64(1 << 20);
    QTest::newRow("previous file") << true << qint64(1 << 20);
    QTest::newRow("also over limit") << true << qint64(10);
}

void TestDownloads::toFile_cancelled()
{
    QFETCH(bool, existing);
    QFETCH(qint64, limit);

    if (existing) {
        writeTarget("previous content");
    }
    m_server->setRoute(kPackagePath, TestResponse::ok(pattern(1 << 20)));
    // Set before the call, so the download is cancelled from its start.
    const std::atomic_bool cancel = true;
    QString error;
    QVERIFY(!downloadToFile(TestUpdateServer::url(kPackagePath), target(), limit, {}, &cancel, &error));
    // Even in the over-limit row the cancel message wins over the size message.
    QCOMPARE(error, u"Download cancelled."_s);
    // Without a previous file none may be created; with one it must stay.
    QCOMPARE(QFile::exists(target()), existing);
    if (existing) {
        QCOMPARE(readTarget(), QByteArray("previous content"));
    }
    QCOMPARE(strayFiles(), QStringList());
}

void TestDownloads::toFile_missingFolderFailsBeforeNetwork()
{
    m_server->setRoute(kPackagePath, TestResponse::ok("data"));
    const QString path = m_dir->filePath(u"missing/download.bin"_s);
    QString error;
    QVERIFY(!downloadToFile(TestUpdateServer::url(kPackagePath), path, 100, {}, nullptr, &error));
    // The target is opened before any request: the folder is not created and the server sees
    // nothing.
    QCOMPARE(error, u"Could not create the downloaded file."_s);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(u"missing"_s)));
    QCOMPARE(m_server->requestedPaths(), QList<QByteArray>());
}

void TestDownloads::toFile_reportsProgress_data()
{
    QTest::addColumn<bool>("announceLength");
    QTest::newRow("with length") << true;
    QTest::newRow("without length") << false;
}

void TestDownloads::toFile_reportsProgress()
{
    QFETCH(bool, announceLength);

    // Paced, so the network stack reports progress before the end too.
    const QByteArray body = pattern(256 * 1024);
    TestResponse response = announceLength ? TestResponse::ok(body) : TestResponse::withoutLength(body);
    // 256 KiB sent in four 64 KiB slices 150 ms apart, about 450 ms of pauses, so progress arrives
    // before the end.
    response.sliceSize = 64 * 1024;
    response.sliceDelayMs = 150;
    m_server->setRoute(kPackagePath, response);
    QList<std::pair<qint64, qint64>> calls;
    // Records every call in order for the checks below.
    const ProgressCallback progress = [&calls](qint64 received, qint64 total) {
        calls.append({received, total});
    };
    QString error;
    QVERIFY2(
        downloadToFile(TestUpdateServer::url(kPackagePath), target(), body.size(), progress, nullptr, &error),
        qPrintable(error));

    // Without a length the total stays unknown until the end, when the network stack may
    // report the received count as the total.
    QVERIFY(calls.size() >= 2);
    // -1 stands for an unknown total.
    const qint64 total = announceLength ? body.size() : -1;
    qint64 last = 0;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const auto [received, reportedTotal] = calls.at(i);
        // Every call but the last must report the expected total; only the last call of a row
        // without a length may differ.
        if (i + 1 < calls.size() || announceLength) {
            QCOMPARE(reportedTotal, total);
        } else {
            QVERIFY(reportedTotal == -1 || reportedTotal == body.size());
        }
        // Received counts never go down, and the last one equals the whole body.
        QVERIFY(received >= last);
        last = received;
    }
    QCOMPARE(last, body.size());
}

void TestDownloads::toFile_followsRedirectInsideThePolicy()
{
    const QByteArray body = pattern(50000);
    // The mirror path lies under the same prefix, so the redirect is allowed and followed.
    m_server->setRoute(kPackagePath, TestResponse::redirect("/orvane-suite/mirror/encoder.zip"));
    m_server->setRoute(u"/orvane-suite/mirror/encoder.zip"_s, TestResponse::ok(body));
    QString error;
    QVERIFY2(downloadToFile(TestUpdateServer::url(kPackagePath), target(), body.size(), {}, nullptr, &error),
             qPrintable(error));
    QCOMPARE(readTarget(), body);
    // Both paths are requested, in order.
    QCOMPARE(
        m_server->requestedPaths(),
        (QList<QByteArray>{kPackagePath.toUtf8(), QByteArrayLiteral("/orvane-suite/mirror/encoder.zip")}));
}

void TestDownloads::toFile_onWorkerThread()
{
    // Install jobs download on a thread without an event loop of its own.
    const QByteArray body = pattern(200000);
    m_server->setRoute(kPackagePath, TestResponse::ok(body));
    bool ok = false;
    QString error;
    // Captures by reference; ok and error are read only after wait confirms the thread has
    // finished.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        ok = downloadToFile(TestUpdateServer::url(kPackagePath), target(), body.size(), {}, nullptr, &error);
    }));
    worker->start();
    // At most thirty seconds, so a hang fails the test instead of stalling it.
    QVERIFY(worker->wait(30000));
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(readTarget(), body);
}

// A chain of redirects: the package path sends to /orvane-suite/chain/1, each hop to the next,
// every redirect status in turn and the location written in each form in turn. Chains of
// up to ten hops end at the file; every hop is requested once, in order.
void TestDownloads::redirectChains_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("loopBackTo"); // -1: no loop; else the hop the last one sends back to
    QTest::addColumn<QString>("errorPattern");

    const QString tooMany = u"^Secure download failed: the update host redirected more than 10 times\\.$"_s;
    const QString loop = u"^Secure download failed: the update host redirected in a loop\\.$"_s;
    for (const bool toFile : {false, true}) {
        const char* kind = toFile ? "to file, " : "to memory, ";
        for (const int hops : {1, 2, 3, 10})
            QTest::addRow("%s%d hops", kind, hops) << toFile << hops << -1 << QString();
        // Eleven hops: ten redirects are followed and the eleventh fails the download.
        QTest::addRow("%s11 hops", kind) << toFile << 11 << -1 << tooMany;
        // Hop 2 sends back to hop 1; back to the start, hop 1 sends back to the package path.
        QTest::addRow("%sloop of three", kind) << toFile << 3 << 1 << loop;
        QTest::addRow("%sback to the start", kind) << toFile << 2 << 0 << loop;
    }
}

void TestDownloads::redirectChains()
{
    QFETCH(bool, toFile);
    QFETCH(int, hops);
    QFETCH(int, loopBackTo);
    QFETCH(QString, errorPattern);

    const QByteArray body = pattern(40000);
    // Hop 0 is the package path; hop n is chain/n under the prefix.
    const auto hopPath = [](int hop) {
        return hop == 0 ? kPackagePath : u"/orvane-suite/chain/%1"_s.arg(hop);
    };
    // Hop n answers with statuses[n % 5], so chains of five or more hops use all five redirect
    // statuses.
    const int statuses[] = {301, 302, 303, 307, 308};
    QList<QByteArray> expectedPaths;
    for (int hop = 0; hop < hops; ++hop) {
        // Only the last hop of a loop row points back; for hops 3 and loopBackTo 1 the chain is 0
        // to 1, 1 to 2, 2 to 1.
        const int next = loopBackTo >= 0 && hop + 1 == hops ? loopBackTo : hop + 1;
        // A full URL, a path, or a path relative to the hop's own folder.
        const QByteArray location = hop % 2               ? TestUpdateServer::url(hopPath(next)).toEncoded()
                                    : hop > 0 && next > 0 ? QByteArray::number(next)
                                                          : hopPath(next).toUtf8();
        // Odd hops send a full URL; even hops after the first send a bare number resolved against
        // their own folder, so chain/2 sending "3" reaches chain/3. Hop 0 and any hop back to 0
        // send an absolute path, because a bare name would resolve in the wrong folder.
        m_server->setRoute(hopPath(hop), TestResponse::redirect(location, statuses[hop % 5]));
        // In the 11-hop row hops 0 to 10 are each requested once, eleven requests, and the
        // redirect from hop 10 is refused.
        if (hop <= 10)
            expectedPaths.append(hopPath(hop).toUtf8());
    }
    // Chains without a loop end at hop `hops`, which serves the file; in the 11-hop row it is
    // never reached, so it is not expected.
    if (loopBackTo < 0) {
        m_server->setRoute(hopPath(hops), TestResponse::ok(body));
        if (hops <= 10)
            expectedPaths.append(hopPath(hops).toUtf8());
    }

    // The network stack once lost its way in such chains now and then; every run must hold.
    for (int run = 0; run < 12; ++run) {
        // Cleared each run so every run's requests are compared on their own.
        m_server->clearLog();
        QByteArray received;
        expectDownload(toFile, body.size(), body, errorPattern, &received);
        // A failed check inside expectDownload returns only from the helper; this stops the test
        // and names the failing run.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(u"in run %1"_s.arg(run)));
        if (!errorPattern.isEmpty())
            QCOMPARE(received, QByteArray());
        // In loop rows no hop appears twice: the loop is caught before the repeated request is
        // sent.
        QCOMPARE(m_server->requestedPaths(), expectedPaths);
    }
}

// Answers that end without a 2xx status, or are not the file as stored, fail with what they are,
// and their body is never taken for the file.
void TestDownloads::answersThatAreNotTheFile_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("errorPattern"); // empty when the download succeeds

    const QByteArray page = "<html>not the file</html>";
    TestResponse gzip = TestResponse::ok(pattern(2000));
    // A compressed body was never asked for, so it must be refused rather than taken for the file.
    gzip.contentEncoding = "gzip";
    TestResponse identity = TestResponse::ok(pattern(2000));
    identity.contentEncoding = "identity";
    // A 302 with a body but no Location header.
    TestResponse locationless = TestResponse::withStatus(302, page);
    for (const bool toFile : {false, true}) {
        const char* kind = toFile ? "to file, " : "to memory, ";
        // 304 and 206 answer requests that were never made, a cached copy or a range.
        QTest::addRow("%s304 not asked for", kind)
            << toFile << TestResponse::withStatus(304, {})
            << u"^Secure download failed: the server answered 304 Not Modified, but no cached copy was offered\\.$"_s;
        QTest::addRow("%s206 not asked for", kind)
            << toFile << TestResponse::withStatus(206, page)
            << u"^Secure download failed: the server answered 206 Partial Content, but the whole file was "
               u"asked for\\.$"_s;
        QTest::addRow("%s300", kind)
            << toFile << TestResponse::withStatus(300, page)
            << u"^Secure download failed: the server answered HTTP status 300 instead of the file\\.$"_s;
        QTest::addRow("%sredirect without a location", kind)
            << toFile << locationless
            << u"^Secure download failed: the server answered HTTP status 302 without a valid redirect "
               u"location\\.$"_s;
        QTest::addRow("%s404 with a page", kind)
            << toFile << TestResponse::withStatus(404, page)
            << u"^Secure download failed: .*server replied: Not Found$"_s;
        QTest::addRow("%s500 with a page", kind)
            << toFile << TestResponse::withStatus(500, page) << u"^Secure download failed: .+"_s;
        QTest::addRow("%scompressed though not asked for", kind)
            << toFile << gzip
            << u"^Secure download failed: the server sent the file compressed \\(gzip\\) although it was "
               u"asked for as it is stored\\.$"_s;
        // Naming identity encoding explicitly is accepted.
        QTest::addRow("%sidentity encoding named", kind) << toFile << identity << QString();
        // 204 succeeds with an empty result.
        QTest::addRow("%s204", kind) << toFile << TestResponse::withStatus(204, {}) << QString();
    }
}

void TestDownloads::answersThatAreNotTheFile()
{
    QFETCH(bool, toFile);
    QFETCH(TestResponse, response);
    QFETCH(QString, errorPattern);

    m_server->setRoute(kPackagePath, response);
    QByteArray received;
    // The 1 MiB limit is far above every body here; the expected bytes matter only in the success
    // rows.
    expectDownload(toFile, 1 << 20, response.body, errorPattern, &received);
    // Not even part of such a body is handed on.
    if (!errorPattern.isEmpty())
        QCOMPARE(received, QByteArray());
}

void TestDownloads::transferFloor_data()
{
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("errorPattern"); // empty when the download succeeds

    // Ten bytes a second, against a floor of 1 KiB a second. It ends after eight seconds, so
    // without the floor the download succeeds and the test fails on its check, not on a timeout.
    const TestResponse trickle = TestResponse::trickle(pattern(80), 100);
    // Far above the floor for longer than the window.
    TestResponse paced = TestResponse::ok(pattern(128 * 1024));
    paced.sliceSize = 4096;
    // 4096 bytes every 60 ms is about 68000 bytes a second; the 32 slices take about 1.9 seconds,
    // longer than the one-second window.
    paced.sliceDelayMs = 60;
    for (const bool toFile : {false, true}) {
        const char* kind = toFile ? "to file, " : "to memory, ";
        QTest::addRow("%strickle", kind) << toFile << trickle << kTooSlow;
        QTest::addRow("%spaced above the floor", kind) << toFile << paced << QString();
    }
}

void TestDownloads::transferFloor()
{
    QFETCH(bool, toFile);
    QFETCH(TestResponse, response);
    QFETCH(QString, errorPattern);

    // The window is shortened so the test does not wait a minute; the rule is the same.
    setTransferFloor({std::chrono::milliseconds(1000), 1024});
    m_server->setRoute(kPackagePath, response);
    // The limit equals the body size exactly, so only the floor can fail these rows.
    expectDownload(toFile, response.body.size(), response.body, errorPattern);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestDownloads)
#include "tst_downloads.moc"
