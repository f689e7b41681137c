// The headless modes given a signed feed from the loopback update host: what they print when the
// feed is refused or names no local packages, and with which exit code.
#include "app/headlessmodes.h"
#include "buildconfig.h"
#include "catalog/keytruststore.h"
#include "catalog/trustedstate.h"
#include "engine/installtransaction.h"
#include "tests/support/isolatedenvironment.h"
#include "tests/support/signedfeed.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/downloads.h"
#include "transport/resumabledownload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Path of the feed on the loopback server, under the /orvane-suite/ prefix; the signature route is
// this path plus ".sig", and each run is given the server URL built from it.
const QString kFeedPath = u"/orvane-suite/windows-x64/manifest.json"_s;

// Critical messages caught while one headless mode runs; each test clears it just before
// installing the handler.
QStringList g_messages;

// Keeps only QtCriticalMsg, so debug output and warnings from the run never change the lists the
// tests compare.
void collectMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg)
        g_messages.append(message);
}

// The one product entry the feeds carry; its sha256 and size of 1234 are also the release
// installRefusesOtherReleases asks for, and its relative package URL is not served, so an install
// that passes every check still fails.
QJsonObject encoder()
{
    return QJsonObject{
        {u"id"_s, u"encoder"_s},
        {u"name"_s, u"Orvane Encoder"_s},
        {u"version"_s, u"2026 - v0.8.19-alpha"_s},
        {u"installFolder"_s, u"Orvane Encoder"_s},
        {u"executable"_s, u"encoder.exe"_s},
        {u"url"_s, u"../packages/encoder.zip"_s},
        {u"sha256"_s, u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s},
        {u"size"_s, 1234},
    };
}

// Published an hour ago, unless given.
QByteArray feed(const QJsonObject& product, const QDateTime& publishedAt = {})
{
    // One reading of the clock serves both dates, so the default publishedAt (now minus 3600 s)
    // and expiresAt (now plus 30 days) come from the same instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonDocument(
               QJsonObject{
                   {u"schema"_s, 2},
                   {u"publishedAt"_s,
                    (publishedAt.isValid() ? publishedAt : now.addSecs(-3600)).toString(Qt::ISODate)},
                   {u"expiresAt"_s, now.addDays(30).toString(Qt::ISODate)},
                   {u"products"_s, QJsonArray{product}},
               })
        .toJson();
}

// The object arrives by value, so the caller's entry is untouched; used to sign an entry that
// lacks its size or digest.
QJsonObject without(QJsonObject object, const QString& key)
{
    object.remove(key);
    return object;
}

} // namespace

// Lets TestResponse be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(TestResponse)

class HeadlessFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once: one server and one signing key serve every test, and the trusted stores are
    // isolated under m_dir before any of them is touched.
    void initTestCase()
    {
        // Sends QStandardPaths lookups to test locations instead of the real user folders.
        QStandardPaths::setTestModeEnabled(true);
        // Both scopes of the trusted dates, user settings and the machine-wide store, stay in here.
        QVERIFY(m_dir.isValid());
        QVERIFY(isolateThisProcess(m_dir.path()));
        QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
        QCoreApplication::setApplicationName(u"Orvane Suite"_s);
        // The server outlives every row; init() clears what a row set on it.
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
        m_key = testSigningKey();
        QVERIFY(!m_key.isEmpty());
        // A trickle is caught within a second instead of a minute.
        setTransferFloor({std::chrono::milliseconds(1000), 1024});
    }

    // Before each row, routes set by the previous row are dropped and the stored latest
    // publishedAt is blanked in both scopes, so no row inherits an earlier anti-rollback date.
    void init()
    {
        m_server->reset();
        for (const TrustScope scope : {TrustScope::User, TrustScope::Machine})
            QVERIFY(storeTrustedValue(scope, QString::fromLatin1(kLatestPublishedAtKey), QString()));
    }

    // Each row names the mode, the signed product, an optional route served instead of what was
    // published, the exit code and the exact critical messages.
    void messages_data()
    {
        QTest::addColumn<bool>("verifyPackages"); // otherwise --install-product encoder
        QTest::addColumn<QJsonObject>("product"); // the feed's one product, signed
        QTest::addColumn<QString>("route");       // served instead of what was published
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");

        const QString unknown = u"Unknown product id: encoder"_s;
        const QString untrusted = u"The update catalog signature is not trusted."_s;
        // The refusal text names kUpdateHost, so it is built from the same constant.
        const QString policy =
            u"Update URLs must use HTTPS under %1/orvane-suite/"_s.arg(QString::fromLatin1(kUpdateHost));
        const QString signature = kFeedPath + u".sig"_s;
        // Served in place of the signed bytes; the published signature no longer matches them.
        const QByteArray tampered = feed(encoder()).replace("encoder.exe", "encoder.bat");

        // Install refusals end with exit 7 and a single message.
        QTest::newRow("install, changed after signing")
            << false << encoder() << kFeedPath << TestResponse::ok(tampered) << 7 << QStringList{untrusted};
        // The entry is signed, yet an entry with no size is still refused.
        QTest::newRow("install, entry without size")
            << false << without(encoder(), u"size"_s) << QString() << TestResponse() << 7
            << QStringList{u"The signed update catalog gives no valid size for Orvane Encoder."_s};
        QTest::newRow("install, entry without digest")
            << false << without(encoder(), u"sha256"_s) << QString() << TestResponse() << 7
            << QStringList{u"The signed update catalog gives no valid SHA-256 for Orvane Encoder."_s};
        // The redirect target is outside the /orvane-suite/ prefix, so the policy message is
        // expected rather than a download error.
        QTest::newRow("install, catalog redirected outside the prefix")
            << false << encoder() << kFeedPath << TestResponse::redirect("/mirror/manifest.json") << 7
            << QStringList{policy};
        // With no reason phrase the message still ends with the HTTP status and names the full
        // URL.
        QTest::newRow("install, signature missing without a reason phrase")
            << false << encoder() << signature << TestResponse::notFoundWithoutReason() << 7
            << QStringList{u"Secure download failed: Error transferring %1 - server replied: "
                           u"HTTP status 404"_s.arg(TestUpdateServer::url(signature).toString())};
        // At 100 bytes per second against the 1 KiB per 1000 ms floor from initTestCase, the
        // download is dropped; the expected text still says a minute.
        QTest::newRow("install, catalog trickling")
            << false << encoder() << kFeedPath << TestResponse::trickle(feed(encoder()), 100) << 7
            << QStringList{u"Secure download failed: the server sent less than 1 KiB per second "
                           u"for a minute."_s};
        // A key statement from a root this installer never trusted refuses the feed, and says so.
        const QByteArray stranger = createSigningKey();
        // The stranger key signs its own statement, so the statement's root is not one the
        // installer trusts.
        QTest::newRow("install, key statement of an unknown root")
            << false << encoder() << u"/orvane-suite/windows-x64/keys.json"_s
            << TestResponse::ok(
                   testKeyStatement(1, 1, stranger, {stranger}, QDateTime::currentDateTimeUtc().addDays(9)))
            << 7
            << QStringList{u"The update key statement names a root key this installer does not trust."_s};
        // A catalog that loads has nothing to explain: the id is simply not in it.
        QJsonObject otherCase = encoder();
        // Only the case differs, and "encoder" is not found, so the id lookup is case-sensitive.
        otherCase.insert(u"id"_s, u"Encoder"_s);
        QTest::newRow("install, id in another case")
            << false << otherCase << QString() << TestResponse() << 7 << QStringList{unknown};
        // Said once for the whole feed, with a code of its own.
        QTest::newRow("verify packages, feed")
            << true << encoder() << QString() << TestResponse() << 9
            << QStringList{
                   u"The catalog is a signed feed; its packages are verified when they are downloaded."_s};
        // The same tampered feed in verify mode ends with exit 3, not the 7 the install mode uses.
        QTest::newRow("verify packages, changed after signing")
            << true << encoder() << kFeedPath << TestResponse::ok(tampered) << 3 << QStringList{untrusted};
    }

    // Publishes the row's signed feed, applies the optional route, then runs one mode with
    // collectMessage installed.
    void messages()
    {
        QFETCH(bool, verifyPackages);
        QFETCH(QJsonObject, product);
        QFETCH(QString, route);
        QFETCH(TestResponse, response);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);

        publishSignedFeed(*m_server, kFeedPath, feed(product), m_key);
        // An empty route leaves the feed as published.
        if (!route.isEmpty())
            m_server->setRoute(route, response);
        const QString source = TestUpdateServer::url(kFeedPath).toString();

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const int result = verifyPackages ? runVerifyPackages(source)
                                          : runInstallProduct(u"encoder"_s, u"/nonexistent/target"_s, source);
        // The previous handler is restored before any QCOMPARE, which returns on failure and would
        // otherwise leave collectMessage installed.
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, messages);
        QCOMPARE(result, exitCode);
    }

    // --install-product applies the dashboard's anti-rollback rule in both scopes, and installs
    // only the release it was asked for. Past both checks the install itself fails (exit 8): the
    // package is not served.
    void installRefusesOtherReleases_data()
    {
        QTest::addColumn<int>("storedScope");        // -1: nothing stored; else a TrustScope
        QTest::addColumn<int>("storedAgeSecs");      // the stored date, seconds before now
        QTest::addColumn<QString>("expectedSha256"); // empty: not given
        QTest::addColumn<qlonglong>("expectedSize"); // -1: not given
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QString rollback =
            u"The update catalog was rejected because it is older than the last trusted catalog."_s;
        const QString other =
            u"The catalog offers another release of Orvane Encoder than the one requested."_s;
        const QString sha = encoder().value("sha256"_L1).toString();
        // The column holds an int, so -1 can mean nothing stored.
        const int user = int(TrustScope::User);
        const int machine = int(TrustScope::Machine);

        // Nothing stored admits the feed; the install then fails on the unserved package with exit
        // 8.
        QTest::newRow("nothing stored") << -1 << 0 << QString() << -1LL << 8 << QString();
        // Stored 1800 s ago is newer than the feed's date of 3600 s ago, so the feed counts as a
        // rollback and exits 10.
        QTest::newRow("user scope newer") << user << 1800 << QString() << -1LL << 10 << rollback;
        QTest::newRow("machine scope newer") << machine << 1800 << QString() << -1LL << 10 << rollback;
        // Stored 3600 s ago equals the feed's date exactly; an equal date is admitted.
        QTest::newRow("user scope equal") << user << 3600 << QString() << -1LL << 8 << QString();
        QTest::newRow("machine scope older") << machine << 7200 << QString() << -1LL << 8 << QString();
        // The upper-case digest still matches, so digests are compared without regard to case.
        QTest::newRow("release asked for") << -1 << 0 << sha.toUpper() << 1234LL << 8 << QString();
        // Same length as a real digest but a different value.
        QTest::newRow("another digest") << -1 << 0 << QString(64, u'b') << 1234LL << 10 << other;
        // Off by one from the catalog's 1234.
        QTest::newRow("another size") << -1 << 0 << sha << 1235LL << 10 << other;
    }

    void installRefusesOtherReleases()
    {
        QFETCH(int, storedScope);
        QFETCH(int, storedAgeSecs);
        QFETCH(QString, expectedSha256);
        QFETCH(qlonglong, expectedSize);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        // Whole seconds, as the store keeps them.
        const QDateTime now =
            QDateTime::fromString(QDateTime::currentDateTimeUtc().toString(Qt::ISODate), Qt::ISODate);
        const QString key = QString::fromLatin1(kLatestPublishedAtKey);
        // -1 stores nothing; init() has already blanked both scopes.
        if (storedScope >= 0) {
            QVERIFY(storeTrustedValue(TrustScope(storedScope), key,
                                      now.addSecs(-storedAgeSecs).toString(Qt::ISODate)));
        }
        // The feed's date is set from the same truncated now, not from feed()'s own clock.
        publishSignedFeed(*m_server, kFeedPath, feed(encoder(), now.addSecs(-3600)), m_key);
        // Members left unset mean that part of the release is not asked for.
        ExpectedRelease expected;
        if (!expectedSha256.isEmpty())
            expected.sha256 = expectedSha256;
        if (expectedSize >= 0)
            expected.size = expectedSize;

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const int result = runInstallProduct(u"encoder"_s, m_dir.filePath(u"target"_s),
                                             TestUpdateServer::url(kFeedPath).toString(), expected);
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(result, exitCode);
        // Whether admitted or refused, no row creates the target folder.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(u"target"_s)));
        // An admitted catalog's date is stored in both scopes (the tests run as root); a refused one
        // changes nothing.
        const QString published = now.addSecs(-3600).toString(Qt::ISODate);
        // The admitted rows are the ones ending with this code; both scopes then hold the feed's
        // date, even where the machine scope held an older one.
        if (result == ExitInstallFailed) {
            QCOMPARE(trustedValue(TrustScope::User, key), published);
            QCOMPARE(trustedValue(TrustScope::Machine, key), published);
        } else if (storedScope >= 0) {
            QCOMPARE(trustedValue(TrustScope(storedScope), key),
                     now.addSecs(-storedAgeSecs).toString(Qt::ISODate));
        }
    }

    // What a system-wide install trusts of the signing keys lives in the machine-wide store.
    void keyTrustScopeFollowsTheTarget_data()
    {
        QTest::addColumn<QString>("base"); // the environment variable naming the target's folder
        QTest::addColumn<bool>("machineWide");
        // Targets under ProgramFiles and ProgramData count as machine-wide, and one under
        // LOCALAPPDATA does not.
        QTest::newRow("Program Files") << u"ProgramFiles"_s << true;
        QTest::newRow("OBS plug-in folder under ProgramData") << u"ProgramData"_s << true;
        QTest::newRow("per user") << u"LOCALAPPDATA"_s << false;
    }

    void keyTrustScopeFollowsTheTarget()
    {
        QFETCH(QString, base);
        QFETCH(bool, machineWide);
        // A fresh folder per row, so each row's workspace paths are its own.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // All three variables point into dir; the row's base decides which one the target lies
        // under.
        for (const char* name : {"ProgramFiles", "ProgramData", "LOCALAPPDATA"})
            qputenv(name, QFile::encodeName(dir.filePath(QString::fromLatin1(name))));
        const QString trustKey = u"updates/keyTrust"_s;
        // Blanked in both scopes, so a version found afterwards was written by this run.
        for (const TrustScope scope : {TrustScope::User, TrustScope::Machine})
            QVERIFY(storeTrustedValue(scope, trustKey, QString()));
        // A blank store parses to an empty object, so "version" reads as an empty string and
        // toLongLong gives 0.
        const auto storedVersion = [&trustKey](TrustScope scope) {
            return QJsonDocument::fromJson(trustedValue(scope, trustKey).toUtf8())
                .object()
                .value("version"_L1)
                .toString()
                .toLongLong();
        };
        TestKeys keys;
        QVERIFY(makeTestKeys(&keys));
        publishKeyStatement(
            *m_server, u"/orvane-suite/windows-x64/"_s,
            testKeyStatement(4, 1, keys.root1, {keys.releaseA}, QDateTime::currentDateTimeUtc().addDays(9)),
            keys.root1);
        // Signed with releaseA rather than m_key, so the feed is accepted only through the key
        // statement published above.
        publishSignedFeed(*m_server, kFeedPath, feed(encoder()), keys.releaseA);

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        // "absent" is not in the feed, so the run loads the feed and the keys, then refuses with
        // exit 7.
        const int result = runInstallProduct(u"absent"_s, dir.filePath(base + u"/Orvane Suite/absent"_s),
                                             TestUpdateServer::url(kFeedPath).toString());
        qInstallMessageHandler(previous);
        // Put back to the user scope before the following rows run.
        setKeyTrustScope(TrustScope::User);
        QCOMPARE(g_messages, QStringList{u"Unknown product id: absent"_s});
        QCOMPARE(result, 7);
        // A machine-wide install downloads and works beside the installation, where only an
        // administrator writes, never in the user's cache or temporary folder.
        const QString work = dir.filePath(base + u"/Orvane Suite/.orvane-work"_s);
        // The workspace lies beside the install target for machine-wide installs, otherwise in the
        // temporary folder.
        QCOMPARE(workspaceParent(), machineWide ? work : QDir::tempPath());
        QCOMPARE(partialDownloadFolder().startsWith(work + u'/'), machineWide);
        // Cleared after the compares, so they are cleared only when those compares pass.
        setWorkspaceParent(QString());
        setPartialDownloadFolder(QString());

        // The statement's version of 4 lands only in the scope matching the target; the other
        // scope stays blank and reads as 0.
        QCOMPARE(storedVersion(TrustScope::Machine), machineWide ? 4 : 0);
        QCOMPARE(storedVersion(TrustScope::User), machineWide ? 0 : 4);
    }

private:
    // Holds the isolated environment for the whole test case.
    QTemporaryDir m_dir;
    std::unique_ptr<TestUpdateServer> m_server;
    QByteArray m_key;
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(HeadlessFeedTest)
#include "tst_headlessfeed.moc"
