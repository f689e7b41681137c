// Cheap checks, channels and rollouts through the signed feed from the loopback update host.
#include "buildconfig.h"
#include "catalog/channels.h"
#include "catalog/feedcache.h"
#include "catalog/feedmanifest.h"
#include "catalog/rollout.h"
#include "catalog/trustedstate.h"
#include "tests/support/isolatedenvironment.h"
#include "tests/support/signedfeed.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stable's catalog sits in the platform folder and beta's in a beta subfolder, the layout
// channelFeedUrl gives.
const QString kStablePath = u"/orvane-suite/windows-x64/manifest.json"_s;
const QString kBetaPath = u"/orvane-suite/windows-x64/beta/manifest.json"_s;
const QString kDigest = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

QString url(const QString& path)
{
    // Each URL points at the loopback test server, so packages resolved against the feed URL can
    // be compared with url(...).
    return TestUpdateServer::url(path).toString();
}

// The offsets are in seconds from the moment catalog() runs. By default a catalog was published an
// hour ago and expires 30 days later; an empty feedChannel means the catalog claims no channel.
struct CatalogSpec
{
    QString version = u"1.1"_s;
    QString feedChannel;
    qint64 publishedOffset = -3600;
    qint64 expiresOffset = 30 * 24 * 3600;
    QJsonObject rollout;
};

// Positional shorthand for the tests that vary version, channel and dates; the rollout is left
// empty.
CatalogSpec at(const QString& version = u"1.1"_s, const QString& feedChannel = {}, qint64 publishedOffset = -3600,
               qint64 expiresOffset = 30 * 24 * 3600)
{
    CatalogSpec spec;
    spec.version = version;
    spec.feedChannel = feedChannel;
    spec.publishedOffset = publishedOffset;
    spec.expiresOffset = expiresOffset;
    return spec;
}

// Each call stamps the current time, so two catalogs built in one test differ by their dates as
// well as by version.
QByteArray catalog(const CatalogSpec& spec)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Archive 1.0 at packages/old.zip is the release a rollout holds back to; suiteVersion equals
    // the product version so tests can read either one.
    QJsonObject product{{u"id"_s, u"encoder"_s},       {u"name"_s, u"Orvane Encoder"_s},
                        {u"version"_s, spec.version},   {u"installFolder"_s, u"Orvane Encoder"_s},
                        {u"executable"_s, u"e.exe"_s},  {u"url"_s, u"packages/new.zip"_s},
                        {u"sha256"_s, kDigest},         {u"size"_s, 10},
                        {u"archives"_s, QJsonArray{QJsonObject{{u"version"_s, u"1.0"_s},
                                                               {u"url"_s, u"packages/old.zip"_s},
                                                               {u"sha256"_s, kDigest},
                                                               {u"size"_s, 9}}}}};
    // An empty spec.rollout writes no rollout key, so the product is offered normally.
    if (!spec.rollout.isEmpty())
        product.insert(u"rollout"_s, spec.rollout);
    QJsonObject root{{u"schema"_s, 2},
                     {u"suiteVersion"_s, spec.version},
                     {u"publishedAt"_s, now.addSecs(spec.publishedOffset).toString(Qt::ISODate)},
                     {u"expiresAt"_s, now.addSecs(spec.expiresOffset).toString(Qt::ISODate)},
                     {u"channels"_s, QJsonArray{u"stable"_s, u"beta"_s}},
                     {u"products"_s, QJsonArray{product}}};
    // feedChannel is written only when set, so a stable catalog carries none; catalogChannel reads
    // that as stable.
    if (!spec.feedChannel.isEmpty())
        root.insert(u"feedChannel"_s, spec.feedChannel);
    return QJsonDocument(root).toJson();
}

} // namespace

Q_DECLARE_METATYPE(TestResponse)

class FeedChecksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode sends QStandardPaths locations to test folders, keeping the real user's data
        // out of reach.
        QStandardPaths::setTestModeEnabled(true);
        // The user's and the machine-wide trusted dates stay in here.
        QVERIFY(m_dir.isValid());
        // isolateThisProcess points the trusted stores at m_dir; m_dir must stay alive for the
        // whole test case.
        QVERIFY(isolateThisProcess(m_dir.path()));
        QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
        QCoreApplication::setApplicationName(u"Orvane Suite"_s);
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
        m_key = testSigningKey();
        QVERIFY(!m_key.isEmpty());
    }

    void init()
    {
        // init runs before every test function: it clears routes, user settings, the machine-wide
        // dates for both channels and the rollout number, and deletes the folder holding the
        // stable feed cache, so no test sees another's stored catalog or tag.
        m_server->reset();
        QSettings().clear();
        for (const QString& channel : {u"stable"_s, u"beta"_s}) {
            // An empty string is stored under each machine-wide channel date, so the anti-rollback
            // check starts from no trusted date.
            QVERIFY(storeTrustedValue(TrustScope::Machine, latestPublishedAtKey(channel), QString()));
        }
        QVERIFY(storeTrustedValue(TrustScope::Machine, QString::fromLatin1(kRolloutNumberKey), QString()));
        QDir(QFileInfo(feedCacheFile(QUrl(url(kStablePath)))).absolutePath()).removeRecursively();
    }

    // A 304 to the conditional request keeps the stored catalog, verified again, and fetches
    // nothing else; a changed catalog is fetched whole with its signature and statement.
    void notModifiedKeepsTheStoredCatalog()
    {
        const QByteArray first = catalog(at());
        serve(kStablePath, first, "\"one\"");
        FeedCheck check;
        QString error;
        // A first check with nothing stored makes three requests: the catalog, the key statement
        // and the signature.
        QCOMPARE(checkFeedManifest(url(kStablePath), &check, &error).suiteVersion, u"1.1"_s);
        QVERIFY(!check.unchanged);
        QCOMPARE(check.requests, 3);

        m_server->clearLog();
        // The second check sends the stored tag and gets 304, so it makes one request; the stored
        // bytes are verified again and package URLs are still resolved against the feed URL.
        const Manifest again = checkFeedManifest(url(kStablePath), &check, &error);
        QCOMPARE(again.suiteVersion, u"1.1"_s);
        QVERIFY(again.signedFeed);
        QCOMPARE(again.products.first().url, url(u"/orvane-suite/windows-x64/packages/new.zip"_s));
        QVERIFY(check.unchanged);
        QCOMPARE(check.requests, 1);
        QCOMPARE(m_server->requestedPaths(), QList<QByteArray>{kStablePath.toUtf8()});
        QVERIFY(m_server->requestHeads().first().contains("If-None-Match: \"one\""));

        // A new tag with new bytes makes the conditional request return the full catalog, so all
        // three requests are made again.
        serve(kStablePath, catalog(at(u"1.2"_s)), "\"two\"");
        m_server->clearLog();
        QCOMPARE(checkFeedManifest(url(kStablePath), &check, &error).suiteVersion, u"1.2"_s);
        QVERIFY(!check.unchanged);
        QCOMPARE(m_server->requestedPaths().size(), 3);
    }

    // Without an entity tag the stored date asks instead.
    void lastModifiedAsksWhenThereIsNoTag()
    {
        const QByteArray bytes = catalog(at());
        // The response carries an empty entity tag and a Last-Modified date; the date is sent back
        // in If-Modified-Since exactly as stored.
        TestResponse response = TestResponse::cached(bytes, QByteArray(), "Tue, 15 Dec 2026 10:00:00 GMT");
        m_server->setRoute(kStablePath, response);
        m_server->setRoute(kStablePath + u".sig"_s, TestResponse::ok(signPayload(m_key, bytes)));
        // loadFeedManifest is used here only to fill the cache that the following check reads.
        QVERIFY(!loadFeedManifest(url(kStablePath)).products.isEmpty());
        m_server->clearLog();
        FeedCheck check;
        QVERIFY(!checkFeedManifest(url(kStablePath), &check).products.isEmpty());
        QVERIFY(check.unchanged);
        QVERIFY(m_server->requestHeads().first().contains("If-Modified-Since: Tue, 15 Dec 2026 10:00:00 GMT"));
    }

    // A 304 answers only a request that offered a stored copy.
    void notModifiedIsRefusedForAnyOtherRequest_data()
    {
        // storedFirst says whether a catalog is cached before the 304 appears; route is the path
        // that answers 304.
        QTest::addColumn<bool>("storedFirst");
        QTest::addColumn<QString>("route");
        QTest::newRow("catalog, nothing stored") << false << kStablePath;
        QTest::newRow("signature of a changed catalog") << true << kStablePath + u".sig"_s;
    }

    void notModifiedIsRefusedForAnyOtherRequest()
    {
        QFETCH(bool, storedFirst);
        QFETCH(QString, route);
        // The cache holds tag "one" while the server moves to "two", so the catalog comes back in
        // full and the signature request offers no cached copy; a 304 to it must fail.
        if (storedFirst) {
            serve(kStablePath, catalog(at()), "\"one\"");
            QVERIFY(!loadFeedManifest(url(kStablePath)).products.isEmpty());
            serve(kStablePath, catalog(at(u"1.2"_s)), "\"two\"");
        }
        m_server->setRoute(route, TestResponse::withStatus(304, QByteArray()));
        QString error;
        // A 304 to a request that offered nothing stored is a download failure, not a stored hit.
        QVERIFY(loadFeedManifest(url(kStablePath), &error).products.isEmpty());
        QCOMPARE(error,
                 u"Secure download failed: the server answered 304 Not Modified, but no cached copy was offered."_s);
    }

    // The stored catalog is still held to its dates.
    void notModifiedKeepsTheExpiry()
    {
        // Published two hours ago and expired a minute ago, yet written straight into the cache
        // with a valid signature and tag.
        const QByteArray expired = catalog(at(u"1.1"_s, QString(), -7200, -60));
        FeedCacheEntry entry;
        entry.catalog = expired;
        entry.signature = signPayload(m_key, expired);
        entry.etag = "\"one\"";
        QVERIFY(writeFeedCache(QUrl(url(kStablePath)), entry));
        m_server->setRoute(kStablePath, TestResponse::cached(expired, "\"one\""));
        QString error;
        FeedCheck check;
        // The 304 is accepted, so check.unchanged is true, but the stored catalog is still refused
        // for its dates.
        QVERIFY(checkFeedManifest(url(kStablePath), &check, &error).products.isEmpty());
        QVERIFY(check.unchanged);
        QCOMPARE(error, u"The signed update catalog is expired or has invalid dates."_s);
    }

    // Stored bytes that no longer verify are never used: the catalog is fetched whole.
    void storedCatalogThatFailsIsFetchedAgain()
    {
        const QByteArray bytes = catalog(at());
        FeedCacheEntry entry;
        entry.catalog = bytes;
        // Signed with a fresh key, so the stored signature does not verify against the trusted
        // key.
        entry.signature = signPayload(createSigningKey(), bytes);
        entry.etag = "\"one\"";
        QVERIFY(writeFeedCache(QUrl(url(kStablePath)), entry));
        serve(kStablePath, bytes, "\"one\"");
        FeedCheck check;
        QVERIFY(!checkFeedManifest(url(kStablePath), &check).products.isEmpty());
        QVERIFY(!check.unchanged);
        // The conditional request gets 304, the stored copy fails verification, and then the
        // catalog, key statement and signature are fetched without conditions.
        QCOMPARE(m_server->requestedPaths(),
                 (QList<QByteArray>{kStablePath.toUtf8(), kStablePath.toUtf8(), "/orvane-suite/windows-x64/keys.json",
                                    kStablePath.toUtf8() + ".sig"}));
        // The second request carries no If-None-Match, so the server must send the bytes.
        QVERIFY(!m_server->requestHeads().at(1).contains("If-None-Match"));
    }

    void retryAfter_data()
    {
        // waitSeconds is the expected pause before the host may be asked again; -1 means no wait
        // is recorded.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("waitSeconds"); // -1: no wait
        // A date three days ahead, in HTTP date format, is expected to be capped at one day.
        const QByteArray farDate =
            QDateTime::currentDateTimeUtc().addDays(3).toString(u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1();
        QTest::newRow("429 seconds") << 429 << QByteArray("120") << qint64(120);
        QTest::newRow("503 seconds") << 503 << QByteArray("3600") << qint64(3600);
        QTest::newRow("503 date, capped at a day") << 503 << farDate << qint64(24 * 3600);
        // 9,999,999 seconds is also capped at 24 hours.
        QTest::newRow("429 days, capped") << 429 << QByteArray("9999999") << qint64(24 * 3600);
        QTest::newRow("503 without header") << 503 << QByteArray() << qint64(-1);
        QTest::newRow("429 unreadable") << 429 << QByteArray("soon") << qint64(-1);
        // Only 429 and 503 responses set a wait; a 404 with the same header sets none.
        QTest::newRow("404 ignores it") << 404 << QByteArray("120") << qint64(-1);
    }

    void retryAfter()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(qint64, waitSeconds);
        TestResponse busy = TestResponse::withStatus(status, "busy");
        busy.retryAfter = header;
        m_server->setRoute(kStablePath, busy);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        FeedCheck check;
        QString error;
        QVERIFY(checkFeedManifest(url(kStablePath), &check, &error).products.isEmpty());
        QVERIFY2(error.startsWith(u"Secure download failed: "_s), qPrintable(error));
        QCOMPARE(m_server->requestedPaths().size(), 1);

        // A good catalog is served from here on, so any request that reached the host now would
        // succeed; an empty result can only mean the host was not asked.
        serve(kStablePath, catalog(at()), "\"one\"");
        m_server->clearLog();
        if (waitSeconds < 0) {
            QVERIFY(!check.retryNotBefore.isValid());
            QVERIFY(!loadFeedManifest(url(kStablePath)).products.isEmpty());
            return;
        }
        // The bounds allow for the seconds that pass between the request and these checks.
        QVERIFY(check.retryNotBefore >= before.addSecs(waitSeconds - 1));
        QVERIFY(check.retryNotBefore <= QDateTime::currentDateTimeUtc().addSecs(waitSeconds + 2));
        // Until then no request reaches the host, whoever asks.
        FeedCheck later;
        // A new FeedCheck still reports the same not-before time, so the wait is kept outside the
        // check object; it makes no requests and the server log stays empty.
        QVERIFY(checkFeedManifest(url(kStablePath), &later, &error).products.isEmpty());
        QVERIFY2(error.startsWith(u"The update host asked to be checked again after "_s), qPrintable(error));
        QCOMPARE(later.retryNotBefore, check.retryNotBefore);
        QCOMPARE(later.requests, 0);
        QVERIFY(m_server->requestedPaths().isEmpty());
    }

    // Each channel its own catalog, dates and stored fetch; moving either way is accepted.
    void channelSwitchBothWays()
    {
        // Stable was published two hours ago and beta one minute ago, so beta's date is the newer
        // one.
        serve(kStablePath, catalog(at(u"1.1"_s, QString(), -7200)), "\"s\"");
        serve(kBetaPath, catalog(at(u"1.2"_s, u"beta"_s, -60)), "\"b\"");

        // Loading the channels alternately shows that stable's older date is never judged against
        // beta's newest date.
        for (const QString& path : {kStablePath, kBetaPath, kStablePath, kBetaPath}) {
            QString error;
            const Manifest manifest = loadFeedManifest(url(path), &error);
            QVERIFY2(!manifest.products.isEmpty(), qPrintable(error));
            QCOMPARE(manifest.suiteVersion, path == kBetaPath ? u"1.2"_s : u"1.1"_s);
            // The older channel's catalog is no rollback of the newer one's.
            QVERIFY2(admitCatalogDate(manifest, &error), qPrintable(error));
        }
        // Each admitted catalog records its date under its own channel's key.
        QVERIFY(QSettings().contains(u"updates/latestPublishedAt"_s));
        QVERIFY(QSettings().contains(u"updates/channels/beta/latestPublishedAt"_s));
        // The key statement of every channel lies beside the default channel's catalog.
        QVERIFY(m_server->requestedPaths().contains("/orvane-suite/windows-x64/keys.json"));
        QVERIFY(!m_server->requestedPaths().contains("/orvane-suite/windows-x64/beta/keys.json"));
        // The installed release of the newer channel stays: the older channel offers its own as older.
        const Manifest stable = loadFeedManifest(url(kStablePath));
        // With beta's 1.2 installed, the stable catalog, which has no rollout, still offers its
        // own 1.1.
        const RolloutChoice choice = chooseRelease(stable.products.first(), 0, false, u"1.2"_s);
        QCOMPARE(choice.product.version, u"1.1"_s);
    }

    void antiRollbackIsPerChannel()
    {
        // Beta 1.2, published a minute ago, is admitted and becomes beta's newest trusted date.
        serve(kBetaPath, catalog(at(u"1.2"_s, u"beta"_s, -60)), "\"b2\"");
        QString error;
        QVERIFY(admitCatalogDate(loadFeedManifest(url(kBetaPath)), &error));
        // An older beta catalog, validly signed, is a rollback of beta ...
        serve(kBetaPath, catalog(at(u"1.1"_s, u"beta"_s, -7200)), "\"b1\"");
        // The older beta catalog still loads, because its signature is valid; only
        // admitCatalogDate refuses it.
        const Manifest replayed = loadFeedManifest(url(kBetaPath), &error);
        QVERIFY(!replayed.products.isEmpty());
        QVERIFY(!admitCatalogDate(replayed, &error));
        QCOMPARE(error, u"The update catalog was rejected because it is older than the last trusted catalog."_s);
        // ... but not of stable, whose newest date is its own.
        serve(kStablePath, catalog(at(u"1.1"_s, QString(), -7200)), "\"s\"");
        QVERIFY(admitCatalogDate(loadFeedManifest(url(kStablePath)), &error));
        // The machine-wide store keeps its dates per channel too.
        QVERIFY(storeTrustedValue(TrustScope::Machine, latestPublishedAtKey(u"stable"_s),
                                  QDateTime::currentDateTimeUtc().toString(Qt::ISODate)));
        QVERIFY(!admitCatalogDate(loadFeedManifest(url(kStablePath)), &error));
        // Beta 1.3, published 30 seconds ago, is newer than beta's last date, so it is admitted.
        serve(kBetaPath, catalog(at(u"1.3"_s, u"beta"_s, -30)), "\"b3\"");
        QVERIFY(admitCatalogDate(loadFeedManifest(url(kBetaPath)), &error));
    }

    // Another channel's catalog, validly signed, does not move a channel's readers to it.
    void catalogOfAnotherChannelIsRefused_data()
    {
        // path is where the catalog is served, feedChannel is the channel the catalog claims, and
        // message is the expected refusal.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("feedChannel");
        QTest::addColumn<QString>("message");
        QTest::newRow("beta at stable") << kStablePath << u"beta"_s
                                        << u"The update catalog belongs to the beta channel, not to stable."_s;
        // An empty feedChannel makes a stable catalog, here served at the beta path.
        QTest::newRow("stable at beta") << kBetaPath << QString()
                                        << u"The update catalog belongs to the stable channel, not to beta."_s;
    }

    void catalogOfAnotherChannelIsRefused()
    {
        QFETCH(QString, path);
        QFETCH(QString, feedChannel);
        QFETCH(QString, message);
        serve(path, catalog(at(u"1.2"_s, feedChannel)), "\"x\"");
        QString error;
        QVERIFY(loadFeedManifest(url(path), &error).products.isEmpty());
        QCOMPARE(error, message);
    }

    // Shares through a signed feed, with the drawn number at the edges.
    void rolloutShares_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("state");
        QTest::addColumn<quint32>("number");
        QTest::addColumn<bool>("userCheck");
        QTest::addColumn<QString>("offered");
        // At 0 % even number 0 is outside the share, so the archived 1.0 is offered.
        QTest::newRow("0 %") << 0.0 << u"active"_s << 0u << false << u"1.0"_s;
        QTest::newRow("10 %, last in") << 10.0 << u"active"_s << 99999u << false << u"1.1"_s;
        QTest::newRow("10 %, first out") << 10.0 << u"active"_s << 100000u << false << u"1.0"_s;
        QTest::newRow("50 %, last in") << 50.0 << u"active"_s << 499999u << false << u"1.1"_s;
        QTest::newRow("50 %, first out") << 50.0 << u"active"_s << 500000u << false << u"1.0"_s;
        QTest::newRow("100 %, highest") << 100.0 << u"active"_s << (kRolloutScale - 1) << false << u"1.1"_s;
        // 999,999 is outside a 10 % share, but a user check on an active rollout gets 1.1.
        QTest::newRow("10 %, user asks") << 10.0 << u"active"_s << 999999u << true << u"1.1"_s;
        QTest::newRow("paused 10 %, in") << 10.0 << u"paused"_s << 0u << false << u"1.1"_s;
        QTest::newRow("paused 10 %, out") << 10.0 << u"paused"_s << 100000u << false << u"1.0"_s;
        // A paused rollout gives no early copy to a user check.
        QTest::newRow("paused, user asks") << 10.0 << u"paused"_s << 100000u << true << u"1.0"_s;
        QTest::newRow("halted") << 0.0 << u"halted"_s << 0u << false << u"1.0"_s;
        QTest::newRow("halted, user asks") << 0.0 << u"halted"_s << 0u << true << u"1.0"_s;
    }

    void rolloutShares()
    {
        QFETCH(double, percent);
        QFETCH(QString, state);
        QFETCH(quint32, number);
        QFETCH(bool, userCheck);
        QFETCH(QString, offered);
        CatalogSpec spec;
        // previous names 1.0, the release catalog() archives, so this rollout passes validation.
        spec.rollout = {{u"percent"_s, percent}, {u"state"_s, state}, {u"previous"_s, u"1.0"_s}};
        serve(kStablePath, catalog(spec), "\"r\"");
        QString error;
        Manifest manifest = loadFeedManifest(url(kStablePath), &error);
        QVERIFY2(!manifest.products.isEmpty(), qPrintable(error));
        // applyRollouts rewrites the manifest in place; the callback gives each product's
        // installed version, here 1.0 for all.
        applyRollouts(manifest, number, userCheck, [](const Product&) { return u"1.0"_s; });
        QCOMPARE(manifest.products.first().version, offered);
        // What the others keep is the archived release, downloaded from the feed.
        if (offered == u"1.0"_s)
            QCOMPARE(manifest.products.first().url, url(u"/orvane-suite/windows-x64/packages/old.zip"_s));
    }

    // One number per installation, drawn once; machine-wide where an administrator can store it.
    void rolloutNumberIsDrawnOnceAndKept()
    {
        // init cleared user settings, so nothing is stored before the first draw.
        QVERIFY(!QSettings().contains(QString::fromLatin1(kRolloutNumberKey)));
        // The user-scope number is drawn on first use and stored in QSettings as a decimal string.
        const quint32 user = rolloutNumber(TrustScope::User);
        QVERIFY(user < kRolloutScale);
        QCOMPARE(QSettings().value(QString::fromLatin1(kRolloutNumberKey)).toString(), QString::number(user));
        for (int again = 0; again < 5; ++again)
            QCOMPARE(rolloutNumber(TrustScope::User), user);

        // The machine-scope number goes to the machine-wide trusted store and is read back from it
        // on the next call.
        const quint32 machine = rolloutNumber(TrustScope::Machine);
        QCOMPARE(trustedValue(TrustScope::Machine, QString::fromLatin1(kRolloutNumberKey)), QString::number(machine));
        QCOMPARE(rolloutNumber(TrustScope::Machine), machine);
        // An unreadable stored number is drawn afresh.
        QVERIFY(storeTrustedValue(TrustScope::User, QString::fromLatin1(kRolloutNumberKey), u"2000000"_s));
        QVERIFY(rolloutNumber(TrustScope::User) < kRolloutScale);
    }

private:
    // The catalog route answers with the given tag, and its .sig route serves a signature over the
    // same bytes made with the test key, so the pair verifies.
    void serve(const QString& path, const QByteArray& bytes, const QByteArray& etag)
    {
        m_server->setRoute(path, TestResponse::cached(bytes, etag));
        m_server->setRoute(path + u".sig"_s, TestResponse::ok(signPayload(m_key, bytes)));
    }

    QTemporaryDir m_dir;
    // One server serves every test function; init resets its routes and log between them.
    std::unique_ptr<TestUpdateServer> m_server;
    QByteArray m_key;
};

QTEST_GUILESS_MAIN(FeedChecksTest)
#include "tst_feedchecks.moc"
