// Key statements and root rotations through the real signed-feed path, from the loopback update
// host: the known attacks on update systems, and rotations followed across restarts.
#include "catalog/keytruststore.h"
#include "catalog/manifestloader.h"
#include "tests/support/isolatedenvironment.h"
#include "tests/support/signedfeed.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"

#include <QCoreApplication>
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

const QString kFolder = u"/orvane-suite/windows-x64/"_s;
const QString kFeedPath = kFolder + u"manifest.json"_s;

QDateTime inDays(int days)
{
    return QDateTime::currentDateTimeUtc().addDays(days);
}

// A fresh feed catalog of one release, told apart by its suite version.
QByteArray catalog(const QString& release)
{
    const QJsonObject product{
        {u"id"_s, u"encoder"_s},
        {u"name"_s, u"Orvane Encoder"_s},
        {u"version"_s, release},
        {u"installFolder"_s, u"encoder"_s},
        {u"executable"_s, u"encoder.exe"_s},
        {u"url"_s, u"encoder.zip"_s},
        {u"sha256"_s, QString(64, u'a')},
        {u"size"_s, 10},
    };
    const QJsonObject root{
        {u"schema"_s, 2},
        {u"suiteVersion"_s, release},
        {u"channel"_s, u"Alpha"_s},
        {u"publishedAt"_s, inDays(-1).toString(Qt::ISODate)},
        {u"expiresAt"_s, inDays(30).toString(Qt::ISODate)},
        {u"products"_s, QJsonArray{product}},
    };
    return QJsonDocument(root).toJson();
}

} // namespace

Q_DECLARE_METATYPE(TrustScope)

class KeyRotationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_temp.isValid());
        QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
        QCoreApplication::setApplicationName(u"Orvane Suite"_s);
        // The user's settings and the machine-wide store stay in here.
        QVERIFY(isolateThisProcess(m_temp.path()));
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
        QVERIFY(makeTestKeys(&m_keys));
    }

    // A fresh installer: nothing trusted in either store, per-user scope.
    void init()
    {
        m_server->reset();
        setKeyTrustScope(TrustScope::User);
        setTrustedStoreGate(nullptr);
        QSettings().clear();
        for (const char* key :
             {"updates/keyTrust", "updates/keyStatementVersion", "updates/rootKeyNumber", "updates/rootKey"})
            QVERIFY(storeTrustedValue(TrustScope::Machine, QString::fromLatin1(key), QString()));
    }

    // Feeds of today, without a statement, keep working with the root alone.
    void withoutStatementTheRootSignsTheCatalog()
    {
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r1"_s), m_keys.root1);
        QCOMPARE(load(), u"r1"_s);
        // The catalog comes first: its statement and signature are fetched only when it changed.
        QCOMPARE(m_server->requestedPaths().value(1), (kFolder + u"keys.json"_s).toUtf8());
        QVERIFY(storedTrust().isEmpty());

        publishSignedFeed(*m_server, kFeedPath, catalog(u"r1"_s), m_keys.releaseA);
        QCOMPARE(load(), u"The update catalog signature is not trusted."_s);
    }

    void releaseKeySignsWhatTheStatementLists()
    {
        publishRelease(1, 1, m_keys.root1, {m_keys.releaseA, m_keys.releaseB}, m_keys.releaseB, u"r1"_s);
        QCOMPARE(load(), u"r1"_s);
        QCOMPARE(storedVersion(), 1);
    }

    // The leaked release key A was dropped: what it signs is refused, also with the statement gone.
    void droppedKeyIsRefused()
    {
        publishRelease(1, 1, m_keys.root1, {m_keys.releaseA}, m_keys.releaseA, u"r1"_s);
        QCOMPARE(load(), u"r1"_s);
        publishRelease(2, 1, m_keys.root1, {m_keys.releaseB}, m_keys.releaseA, u"forged"_s);
        QCOMPARE(load(), u"The update catalog's signature does not match the catalog or any release key of the update key statement; the update host may be in the middle of an update, so try again later."_s);

        // Said as it is: the statement is gone, not the catalog forged.
        m_server->setRoute(kFolder + u"keys.json"_s, TestResponse::notFound());
        QCOMPARE(load(),
                 u"The update key statement keys.json is missing from the update feed, and the catalog "
                 u"is not signed by the root key."_s);
    }

    void olderStatementReplayedIsRefused()
    {
        const QByteArray old = testKeyStatement(1, 1, m_keys.root1, {m_keys.releaseA}, inDays(30));
        publishRelease(2, 1, m_keys.root1, {m_keys.releaseB}, m_keys.releaseB, u"r2"_s);
        QCOMPARE(load(), u"r2"_s);
        publishKeyStatement(*m_server, kFolder, old, m_keys.root1);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r1"_s), m_keys.releaseA);
        QCOMPARE(
            load(),
            u"The update key statement was rejected because it is older than the last trusted statement."_s);
    }

    void unknownRootIsRefused()
    {
        publishRelease(5, 1, m_keys.stranger, {m_keys.releaseA}, m_keys.releaseA, u"forged"_s);
        QCOMPARE(load(), u"The update key statement names a root key this installer does not trust."_s);
        // Named as the real root, signed by another key.
        publishKeyStatement(*m_server, kFolder,
                            testKeyStatement(5, 1, m_keys.root1, {m_keys.releaseA}, inDays(30)),
                            m_keys.stranger);
        QCOMPARE(load(), u"The update key statement signature is not trusted."_s);
        QVERIFY(storedTrust().isEmpty());
    }

    // Rotations 1 -> 2 -> 3, each load a restart: only the settings store carries what was trusted.
    void rotationChainOfThreeAcrossRestarts()
    {
        publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseA});
        publishRelease(2, 2, m_keys.root2, {m_keys.releaseA}, m_keys.releaseA, u"r2"_s);
        QCOMPARE(load(), u"r2"_s);
        QCOMPARE(storedRootNumber(), 2);

        // The old root, stolen, can no longer speak for the installer.
        publishRelease(9, 1, m_keys.root1, {m_keys.stranger}, m_keys.stranger, u"forged"_s);
        QCOMPARE(load(), u"The update key statement is signed by a retired root key."_s);

        publishRotation(3, 3, m_keys.root3, m_keys.root2, {m_keys.releaseB});
        publishRelease(4, 3, m_keys.root3, {m_keys.releaseB}, m_keys.releaseB, u"r3"_s);
        QCOMPARE(load(), u"r3"_s);
        QCOMPARE(storedRootNumber(), 3);

        // Root 3 is kept: the rotations may go from the host, and root 3 alone signs without a statement.
        m_server->reset();
        publishRelease(5, 3, m_keys.root3, {m_keys.releaseB}, m_keys.releaseB, u"r4"_s);
        QCOMPARE(load(), u"r4"_s);
        m_server->reset();
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r5"_s), m_keys.root3);
        QCOMPARE(load(), u"r5"_s);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"old root"_s), m_keys.root1);
        QCOMPARE(load(), u"The update key statement keys.json is missing from the update feed, and the catalog "
                         u"is not signed by the root key."_s);
    }

    // A new installer follows the whole chain from its embedded root in one load.
    void freshInstallerFollowsTheChain()
    {
        publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseA});
        publishRotation(3, 3, m_keys.root3, m_keys.root2, {m_keys.releaseB});
        publishRelease(4, 3, m_keys.root3, {m_keys.releaseB}, m_keys.releaseB, u"r3"_s);
        QCOMPARE(load(), u"r3"_s);
        QCOMPARE(storedRootNumber(), 3);
        QCOMPARE(storedVersion(), 4);
    }

    void chainWithAGapIsRefused()
    {
        publishRotation(3, 3, m_keys.root3, m_keys.root2, {m_keys.releaseB});
        publishRelease(4, 3, m_keys.root3, {m_keys.releaseB}, m_keys.releaseB, u"r3"_s);
        QCOMPARE(load(), u"The rotation to root key 2 is missing from the update feed."_s);
        QVERIFY(storedTrust().isEmpty());
    }

    // The statement and the catalog of two releases, served together.
    void mixedReleasesAreRefused()
    {
        const QByteArray statement1 = testKeyStatement(1, 1, m_keys.root1, {m_keys.releaseA}, inDays(30));
        const QByteArray statement2 = testKeyStatement(2, 1, m_keys.root1, {m_keys.releaseB}, inDays(30));
        const QString notListed =
            u"The update catalog's signature does not match the catalog or any release key of the update key statement; the update host may be in the middle of an update, so try again later."_s;

        publishKeyStatement(*m_server, kFolder, statement1, m_keys.root1);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r2"_s), m_keys.releaseB);
        QCOMPARE(load(), notListed);

        publishKeyStatement(*m_server, kFolder, statement2, m_keys.root1);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r1"_s), m_keys.releaseA);
        QCOMPARE(load(), notListed);

        publishKeyStatement(*m_server, kFolder, statement1, m_keys.root1);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r2"_s), m_keys.releaseB);
        QCOMPARE(
            load(),
            u"The update key statement was rejected because it is older than the last trusted statement."_s);
    }

    void expiredStatementIsRefused()
    {
        publishKeyStatement(*m_server, kFolder,
                            testKeyStatement(1, 1, m_keys.root1, {m_keys.releaseA}, inDays(-1)),
                            m_keys.root1);
        publishSignedFeed(*m_server, kFeedPath, catalog(u"r1"_s), m_keys.releaseA);
        QCOMPARE(load(), u"The update key statement has expired."_s);
    }

    void oversizedFilesAreRefused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("statement") << u"keys.json"_s << kKeyStatementLimit + 1
                                   << u"The update key file keys.json is larger than 65536 bytes."_s;
        QTest::newRow("statement signature")
            << u"keys.json.sig"_s << kKeySignatureLimit + 1
            << u"The update key file keys.json.sig is larger than 4096 bytes."_s;
        QTest::newRow("rotation") << u"keys-root-2.json"_s << kKeyStatementLimit + 1
                                  << u"The update key file keys-root-2.json is larger than 65536 bytes."_s;
    }

    void oversizedFilesAreRefused()
    {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(QString, expectedError);
        publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseA});
        publishRelease(2, 2, m_keys.root2, {m_keys.releaseA}, m_keys.releaseA, u"r2"_s);
        m_server->setRoute(kFolder + file, TestResponse::withoutLength(QByteArray(size, ' ')));
        QCOMPARE(load(), expectedError);
    }

    // A system-wide install reads the machine-wide store alone and writes there.
    void machineScopeKeepsItsOwnStore()
    {
        publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseA});
        publishRelease(2, 2, m_keys.root2, {m_keys.releaseA}, m_keys.releaseA, u"r2"_s);
        setKeyTrustScope(TrustScope::Machine);
        QCOMPARE(load(), u"r2"_s);
        QCOMPARE(storedRootNumber(TrustScope::Machine), 2);
        QVERIFY(storedTrust().isEmpty());

        // A root planted in the user's store does not reach a system-wide install; the user's
        // own installer counts what the machine trusts.
        QVERIFY(storeTrustedValue(TrustScope::User, kTrustKey,
                                  u"{\"version\":\"50\",\"rootNumber\":1,\"rootKey\":%1}"_s.arg(rootKeyJson(m_keys.root1))));
        KeyTrust trust;
        QVERIFY(readKeyTrust(&trust));
        QCOMPARE(trust.version, 2);
        setKeyTrustScope(TrustScope::User);
        QVERIFY(readKeyTrust(&trust));
        QCOMPARE(trust.version, 50);
        QCOMPARE(trust.root.number, 2);
    }

    // An installer killed at any of the writes of adopting a rotation: every later run reads a
    // whole trust, the old or the new one, and follows the feed.
    void rotationSurvivesAKillAtEveryWrite_data()
    {
        QTest::addColumn<TrustScope>("scope");
        QTest::newRow("per user") << TrustScope::User;
        QTest::newRow("machine-wide") << TrustScope::Machine;
    }

    void rotationSurvivesAKillAtEveryWrite()
    {
        QFETCH(TrustScope, scope);
        for (int allowed = 0;; ++allowed) {
            init();
            setKeyTrustScope(scope);
            publishRelease(1, 1, m_keys.root1, {m_keys.releaseA}, m_keys.releaseA, u"r1"_s);
            QCOMPARE(load(), u"r1"_s);
            publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseB});
            publishRelease(3, 2, m_keys.root2, {m_keys.releaseB}, m_keys.releaseB, u"r2"_s);

            g_writesLeft = allowed;
            setTrustedStoreGate([](TrustScope, const QString&) { return g_writesLeft-- > 0; });
            load();
            setTrustedStoreGate(nullptr);
            const bool killed = g_writesLeft < 0;

            // The next run, and one after the rotations are gone from the host.
            QCOMPARE(load(), u"r2"_s);
            QCOMPARE(storedRootNumber(scope), 2);
            m_server->setRoute(kFolder + u"keys-root-2.json"_s, TestResponse::notFound());
            QCOMPARE(load(), u"r2"_s);
            if (!killed)
                break;
        }
        setKeyTrustScope(TrustScope::User);
    }

    // What earlier installers stored as three values is still read.
    void earlierStoreIsRead()
    {
        QSettings settings;
        settings.setValue(u"updates/keyStatementVersion"_s, u"7"_s);
        settings.setValue(u"updates/rootKeyNumber"_s, u"2"_s);
        settings.setValue(u"updates/rootKey"_s, rootKeyJson(m_keys.root2));
        settings.sync();
        KeyTrust trust;
        QVERIFY(readKeyTrust(&trust));
        QCOMPARE(trust.version, 7);
        QCOMPARE(trust.root.number, 2);
        publishRelease(8, 2, m_keys.root2, {m_keys.releaseA}, m_keys.releaseA, u"r8"_s);
        QCOMPARE(load(), u"r8"_s);
        QCOMPARE(storedVersion(), 8);
    }

    // A machine-wide value that does not read is said to be so where it decides the outcome, and
    // is written anew from the next statement that the chain from the embedded root proves.
    void unreadableMachineStoreIsReportedAndRewritten()
    {
        setKeyTrustScope(TrustScope::Machine);
        QVERIFY(storeTrustedValue(TrustScope::Machine, kTrustKey, u"{\"version\":\"3\",\"rootNum"_s));
        publishRelease(4, 2, m_keys.root2, {m_keys.releaseA}, m_keys.releaseA, u"r4"_s);
        QCOMPARE(load(), u"The machine-wide store of trusted update keys holds a value that could not be read. "
                         u"The rotation to root key 2 is missing from the update feed."_s);

        publishRotation(2, 2, m_keys.root2, m_keys.root1, {m_keys.releaseA});
        QCOMPARE(load(), u"r4"_s);
        QCOMPARE(storedRootNumber(TrustScope::Machine), 2);
        QCOMPARE(storedVersion(TrustScope::Machine), 4);
        setKeyTrustScope(TrustScope::User);
    }

private:
    static inline const QString kTrustKey = u"updates/keyTrust"_s;
    static inline int g_writesLeft = 0;

    static QJsonObject storedTrust(TrustScope scope = TrustScope::User)
    {
        return QJsonDocument::fromJson(trustedValue(scope, kTrustKey).toUtf8()).object();
    }
    static qint64 storedVersion(TrustScope scope = TrustScope::User)
    {
        return storedTrust(scope).value("version"_L1).toString().toLongLong();
    }
    static int storedRootNumber(TrustScope scope = TrustScope::User)
    {
        return storedTrust(scope).value("rootNumber"_L1).toInt();
    }
    // The public key of a private test key, as the store holds it.
    static QString rootKeyJson(const QByteArray& privateKey)
    {
        return QString::fromUtf8(QJsonDocument::fromJson(trustAnchorFor(privateKey, u"key"_s)).toJson(QJsonDocument::Compact));
    }

    // The suite version of the loaded catalog, or the load's error.
    QString load()
    {
        QString error;
        const Manifest manifest = loadManifest(TestUpdateServer::url(kFeedPath).toString(), &error);
        return manifest.products.isEmpty() ? error : manifest.suiteVersion;
    }

    void publishRelease(qint64 version, int rootNumber, const QByteArray& root,
                        const QList<QByteArray>& releaseKeys, const QByteArray& catalogSigner,
                        const QString& release)
    {
        publishKeyStatement(*m_server, kFolder,
                            testKeyStatement(version, rootNumber, root, releaseKeys, inDays(30)), root);
        publishSignedFeed(*m_server, kFeedPath, catalog(release), catalogSigner);
    }

    void publishRotation(qint64 version, int rootNumber, const QByteArray& newRoot,
                         const QByteArray& previousRoot, const QList<QByteArray>& releaseKeys)
    {
        publishRootRotation(*m_server, kFolder, rootNumber,
                            testKeyStatement(version, rootNumber, newRoot, releaseKeys, inDays(30)), newRoot,
                            previousRoot);
    }

    QTemporaryDir m_temp;
    std::unique_ptr<TestUpdateServer> m_server;
    TestKeys m_keys;
};

QTEST_GUILESS_MAIN(KeyRotationTest)
#include "tst_keyrotation.moc"
