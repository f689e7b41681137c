// The headless modes given a signed feed from the loopback update host: what they print when the
// feed is refused or names no local packages, and with which exit code.
#include "app/headlessmodes.h"
#include "buildconfig.h"
#include "catalog/keytruststore.h"
#include "tests/support/signedfeed.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/downloads.h"

#include <QCoreApplication>
#include <QFile>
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

const QString kFeedPath = u"/orvane-suite/windows-x64/manifest.json"_s;

QStringList g_messages;

void collectMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg)
        g_messages.append(message);
}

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

QByteArray feed(const QJsonObject& product)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QJsonDocument(QJsonObject{
                             {u"schema"_s, 2},
                             {u"publishedAt"_s, now.addSecs(-3600).toString(Qt::ISODate)},
                             {u"expiresAt"_s, now.addDays(30).toString(Qt::ISODate)},
                             {u"products"_s, QJsonArray{product}},
                         })
        .toJson();
}

QJsonObject without(QJsonObject object, const QString& key)
{
    object.remove(key);
    return object;
}

} // namespace

Q_DECLARE_METATYPE(TestResponse)

class HeadlessFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // The stores of the signing keys are named after the application, as in the installer.
        QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
        QCoreApplication::setApplicationName(u"Orvane Suite"_s);
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
        m_key = testSigningKey();
        QVERIFY(!m_key.isEmpty());
        // A trickle is caught within a second instead of a minute.
        setTransferFloor({std::chrono::milliseconds(1000), 1024});
    }

    void init() { m_server->reset(); }

    void messages_data()
    {
        QTest::addColumn<bool>("verifyPackages"); // otherwise --install-product encoder
        QTest::addColumn<QJsonObject>("product"); // the feed's one product, signed
        QTest::addColumn<QString>("route");       // served instead of what was published
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");

        const QString loadFailed = u"Could not load the catalog: "_s;
        const QString unknown = u"Unknown product id: encoder"_s;
        const QString untrusted = u"The update catalog signature is not trusted."_s;
        const QString policy =
            u"Update URLs must use HTTPS under %1/orvane-suite/"_s.arg(QString::fromLatin1(kUpdateHost));
        const QString signature = kFeedPath + u".sig"_s;
        const QByteArray tampered = feed(encoder()).replace("encoder.exe", "encoder.bat");

        QTest::newRow("install, changed after signing")
            << false << encoder() << kFeedPath << TestResponse::ok(tampered) << 7
            << QStringList{loadFailed + untrusted, unknown};
        QTest::newRow("install, entry without size")
            << false << without(encoder(), u"size"_s) << QString() << TestResponse() << 7
            << QStringList{loadFailed +
                               u"The signed update catalog gives no valid size for Orvane Encoder."_s,
                           unknown};
        QTest::newRow("install, entry without digest")
            << false << without(encoder(), u"sha256"_s) << QString() << TestResponse() << 7
            << QStringList{loadFailed +
                               u"The signed update catalog gives no valid SHA-256 for Orvane Encoder."_s,
                           unknown};
        QTest::newRow("install, catalog redirected outside the prefix")
            << false << encoder() << kFeedPath << TestResponse::redirect("/mirror/manifest.json") << 7
            << QStringList{loadFailed + policy, unknown};
        QTest::newRow("install, signature missing without a reason phrase")
            << false << encoder() << signature << TestResponse::notFoundWithoutReason() << 7
            << QStringList{loadFailed + u"Secure download failed: Error transferring %1 - server replied: "
                                        u"HTTP status 404"_s.arg(TestUpdateServer::url(signature).toString()),
                           unknown};
        QTest::newRow("install, catalog trickling")
            << false << encoder() << kFeedPath << TestResponse::trickle(feed(encoder()), 100) << 7
            << QStringList{loadFailed + u"Secure download failed: the server sent less than 1 KiB per second "
                                        u"for a minute."_s,
                           unknown};
        // A key statement from a root this installer never trusted refuses the feed, and says so.
        const QByteArray stranger = createSigningKey();
        QTest::newRow("install, key statement of an unknown root")
            << false << encoder() << u"/orvane-suite/windows-x64/keys.json"_s
            << TestResponse::ok(
                   testKeyStatement(1, 1, stranger, {stranger}, QDateTime::currentDateTimeUtc().addDays(9)))
            << 7
            << QStringList{loadFailed +
                               u"The update key statement names a root key this installer does not trust."_s,
                           unknown};
        // A catalog that loads has nothing to explain: the id is simply not in it.
        QJsonObject otherCase = encoder();
        otherCase.insert(u"id"_s, u"Encoder"_s);
        QTest::newRow("install, id in another case")
            << false << otherCase << QString() << TestResponse() << 7 << QStringList{unknown};
        QTest::newRow("verify packages, feed")
            << true << encoder() << QString() << TestResponse() << 4
            << QStringList{
                   u"The package of Orvane Encoder is remote; it is verified when it is downloaded."_s};
        QTest::newRow("verify packages, changed after signing")
            << true << encoder() << kFeedPath << TestResponse::ok(tampered) << 3 << QStringList{untrusted};
    }

    void messages()
    {
        QFETCH(bool, verifyPackages);
        QFETCH(QJsonObject, product);
        QFETCH(QString, route);
        QFETCH(TestResponse, response);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);

        publishSignedFeed(*m_server, kFeedPath, feed(product), m_key);
        if (!route.isEmpty())
            m_server->setRoute(route, response);
        const QString source = TestUpdateServer::url(kFeedPath).toString();

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const int result = verifyPackages ? runVerifyPackages(source)
                                          : runInstallProduct(u"encoder"_s, u"/nonexistent/target"_s, source);
        qInstallMessageHandler(previous);
        QCOMPARE(g_messages, messages);
        QCOMPARE(result, exitCode);
    }

    // What a system-wide install trusts of the signing keys lives in the machine-wide store.
    void keyTrustScopeFollowsTheTarget_data()
    {
        QTest::addColumn<QString>("base"); // the environment variable naming the target's folder
        QTest::addColumn<bool>("machineWide");
        QTest::newRow("Program Files") << u"ProgramFiles"_s << true;
        QTest::newRow("OBS plug-in folder under ProgramData") << u"ProgramData"_s << true;
        QTest::newRow("per user") << u"LOCALAPPDATA"_s << false;
    }

    void keyTrustScopeFollowsTheTarget()
    {
        QFETCH(QString, base);
        QFETCH(bool, machineWide);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"ProgramFiles", "ProgramData", "LOCALAPPDATA"})
            qputenv(name, QFile::encodeName(dir.filePath(QString::fromLatin1(name))));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(u"user"_s));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(u"machine"_s));
        TestKeys keys;
        QVERIFY(makeTestKeys(&keys));
        publishKeyStatement(
            *m_server, u"/orvane-suite/windows-x64/"_s,
            testKeyStatement(4, 1, keys.root1, {keys.releaseA}, QDateTime::currentDateTimeUtc().addDays(9)),
            keys.root1);
        publishSignedFeed(*m_server, kFeedPath, feed(encoder()), keys.releaseA);

        g_messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        const int result = runInstallProduct(u"absent"_s, dir.filePath(base + u"/Orvane Suite/absent"_s),
                                             TestUpdateServer::url(kFeedPath).toString());
        qInstallMessageHandler(previous);
        setKeyTrustScope(TrustScope::CurrentUser);
        QCOMPARE(g_messages, QStringList{u"Unknown product id: absent"_s});
        QCOMPARE(result, 7);

        const auto storedVersion = [](QSettings::Scope scope) {
            QSettings settings(scope);
            settings.setFallbacksEnabled(false);
            return settings.value(u"updates/keyStatementVersion"_s).toInt();
        };
        QCOMPARE(storedVersion(QSettings::SystemScope), machineWide ? 4 : 0);
        QCOMPARE(storedVersion(QSettings::UserScope), machineWide ? 0 : 4);
    }

private:
    std::unique_ptr<TestUpdateServer> m_server;
    QByteArray m_key;
};

QTEST_GUILESS_MAIN(HeadlessFeedTest)
#include "tst_headlessfeed.moc"
