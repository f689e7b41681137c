// Signed feed catalogs served by the loopback update host.
#include "buildconfig.h"
#include "catalog/feedmanifest.h"
#include "catalog/manifestloader.h"
#include "tests/support/signedfeed.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kFeedPath = u"/orvane-suite/windows-x64/manifest.json"_s;
const QString kDigest = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

QString policyMessage()
{
    return u"Update URLs must use HTTPS under %1/orvane-suite/"_s.arg(QString::fromLatin1(kUpdateHost));
}

QString isoOffset(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
}

QJsonObject product(const QString& id, const QString& url)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"name"_s, u"Orvane %1"_s.arg(id)},
        {u"version"_s, u"2026 - v0.8.19-alpha"_s},
        {u"installFolder"_s, id},
        {u"executable"_s, id + u".exe"_s},
        {u"package"_s, u"../%1/%1.zip"_s.arg(id)},
        {u"url"_s, url},
        {u"sha256"_s, kDigest},
        {u"size"_s, 1234},
    };
}

// A fresh, valid feed catalog; each test case bends one thing.
QJsonObject feed()
{
    return QJsonObject{
        {u"schema"_s, 2},
        {u"suiteVersion"_s, u"2026 - v0.8.19-alpha"_s},
        {u"channel"_s, u"Alpha"_s},
        {u"publishedAt"_s, isoOffset(-3600)},
        {u"expiresAt"_s, isoOffset(30 * 24 * 3600)},
        {u"products"_s,
         QJsonArray{product(u"encoder"_s, u"../packages/encoder.zip"_s),
                    product(u"motion-editor"_s, TestUpdateServer::url(u"/orvane-suite/m.zip"_s).toString())}},
    };
}

using Bend = std::function<void(QJsonObject&)>;

void setFirstProduct(QJsonObject& root, const QString& key, const QJsonValue& value)
{
    QJsonArray products = root.value(u"products"_s).toArray();
    QJsonObject first = products.at(0).toObject();
    first.insert(key, value);
    products.replace(0, first);
    root.insert(u"products"_s, products);
}

} // namespace

Q_DECLARE_METATYPE(Bend)
Q_DECLARE_METATYPE(TestResponse)

class FeedManifestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test: test mode points QStandardPaths at test-only locations, and the
    // single server and signing key started here are shared by all the tests.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
        m_key = testSigningKey();
        QVERIFY(!m_key.isEmpty());
    }

    // Runs before each test function, and before each data row, so routes and the request log from
    // one case never reach the next.
    void init() { m_server->reset(); }

    // Builds the feed, signs it with the trusted test key and loads it through the loopback host.
    // The assertions cover the whole happy path: the loaded products, the resolved URLs, and the
    // order in which files are fetched.
    void acceptsASignedFreshFeed()
    {
        QJsonObject root = feed();
        setFirstProduct(root, u"sha256"_s, kDigest.toUpper());
        publish(QJsonDocument(root).toJson());

        // The error is preset so the comparison below proves that a successful load leaves the
        // error string untouched.
        QString error = u"untouched"_s;
        const Manifest manifest = loadManifest(feedUrl(), &error);
        QCOMPARE(error, u"untouched"_s);
        QCOMPARE(manifest.products.size(), 2);
        QVERIFY(manifest.signedFeed);
        QCOMPARE(manifest.source, feedUrl());
        const Product& encoder = manifest.products.at(0);
        // Relative locations resolve against the feed; local package paths never come from a feed.
        QCOMPARE(encoder.url, TestUpdateServer::url(u"/orvane-suite/packages/encoder.zip"_s).toString());
        QCOMPARE(encoder.package, QString());
        QCOMPARE(encoder.sha256, kDigest);
        QCOMPARE(manifest.products.at(1).url, TestUpdateServer::url(u"/orvane-suite/m.zip"_s).toString());
        // The catalog first, then its key statement and signature (fetched only for a catalog that
        // changed); without a statement (404) the root signs the catalog.
        QCOMPARE(m_server->requestedPaths(),
                 (QList<QByteArray>{kFeedPath.toUtf8(), "/orvane-suite/windows-x64/keys.json",
                                    kFeedPath.toUtf8() + ".sig"}));
    }

    // Each row's Bend changes a fresh feed before it is signed, so the signature itself is valid
    // and only the content rule under test can refuse it. The single row with an empty Bend
    // instead tests tampering after signing.
    void refused_data()
    {
        QTest::addColumn<Bend>("bend");
        QTest::addColumn<QString>("message");

        // The date rows and the content rows each expect one fixed message, so a refusal for any
        // other reason fails the row.
        const QString stale = u"The signed update catalog is expired or has invalid dates."_s;
        const QString untrusted = u"The update catalog signature is not trusted."_s;
        // Wraps a URL into a Bend that replaces only the first product's url, leaving the rest of
        // the feed valid.
        const auto productUrl = [](const QString& url) {
            return Bend([url](QJsonObject& root) { setFirstProduct(root, u"url"_s, url); });
        };
        const QString host = QString::fromLatin1(kUpdateHost);

        QTest::newRow("no dates") << Bend([](QJsonObject& root) {
            root.remove(u"publishedAt"_s);
            root.remove(u"expiresAt"_s);
        }) << stale;
        QTest::newRow("no expiry") << Bend([](QJsonObject& root) { root.remove(u"expiresAt"_s); }) << stale;
        QTest::newRow("expired") << Bend([](QJsonObject& root) {
            root.insert(u"expiresAt"_s, isoOffset(-60));
        }) << stale;
        // The exact edges are checked on the window itself; end to end a clear margin keeps the
        // outcome independent of how long the transfer takes.
        QTest::newRow("published an hour ahead")
            << Bend([](QJsonObject& root) { root.insert(u"publishedAt"_s, isoOffset(3600)); }) << stale;
        QTest::newRow("unreadable date")
            << Bend([](QJsonObject& root) { root.insert(u"publishedAt"_s, u"yesterday"_s); }) << stale;
        QTest::newRow("product on another host")
            << productUrl(u"https://elsewhere.example/orvane-suite/a.zip"_s) << policyMessage();
        QTest::newRow("product on another port")
            << productUrl(u"https://%1:8443/orvane-suite/a.zip"_s.arg(host)) << policyMessage();
        QTest::newRow("product with user information")
            << productUrl(u"https://user@%1/orvane-suite/a.zip"_s.arg(host)) << policyMessage();
        QTest::newRow("product outside the prefix")
            << productUrl(u"https://%1/other/a.zip"_s.arg(host)) << policyMessage();
        // Against the base /orvane-suite/windows-x64/manifest.json, the first ../ reaches
        // /orvane-suite/ and the second reaches /. The third cannot climb higher, so the result is
        // /a.zip, outside the prefix.
        QTest::newRow("relative product climbing out") << productUrl(u"../../../a.zip"_s) << policyMessage();
        QTest::newRow("product over http")
            << productUrl(u"http://%1/orvane-suite/a.zip"_s.arg(host)) << policyMessage();
        // Archive and installer URLs fall under the same host-and-prefix policy as product URLs,
        // so one bad entry refuses the whole feed.
        QTest::newRow("archive on another host") << Bend([](QJsonObject& root) {
            setFirstProduct(
                root, u"archives"_s,
                QJsonArray{QJsonObject{{u"version"_s, u"0.8.17"_s},
                                       {u"url"_s, u"https://elsewhere.example/orvane-suite/o.zip"_s},
                                       {u"sha256"_s, kDigest},
                                       {u"size"_s, 10}}});
        }) << policyMessage();
        QTest::newRow("installer on another host") << Bend([](QJsonObject& root) {
            root.insert(u"installer"_s,
                        QJsonObject{{u"version"_s, u"2026 - v0.8.19-alpha"_s},
                                    {u"url"_s, u"https://elsewhere.example/orvane-suite/s.exe"_s},
                                    {u"sha256"_s, kDigest},
                                    {u"size"_s, 10}});
        }) << policyMessage();
        // The name in these messages comes from product(), which names the first product "Orvane
        // encoder".
        const QString noDigest = u"The signed update catalog gives no valid SHA-256 for Orvane encoder."_s;
        const QString noSize = u"The signed update catalog gives no valid size for Orvane encoder."_s;
        QTest::newRow("digest not hexadecimal")
            << Bend([](QJsonObject& root) { setFirstProduct(root, u"sha256"_s, QString(64, u'z')); })
            << noDigest;
        QTest::newRow("no digest") << Bend([](QJsonObject& root) {
            setFirstProduct(root, u"sha256"_s, QString());
        }) << noDigest;
        // A size of zero is treated the same as a missing size.
        QTest::newRow("size zero") << Bend([](QJsonObject& root) { setFirstProduct(root, u"size"_s, 0); })
                                   << noSize;
        // An undefined value removes the key.
        QTest::newRow("no size") << Bend([](QJsonObject& root) {
            setFirstProduct(root, u"size"_s, QJsonValue(QJsonValue::Undefined));
        }) << noSize;
        // A default-constructed std::function is empty, which tells refused() to tamper with the
        // bytes after signing.
        QTest::newRow("changed after signing") << Bend() << untrusted;
    }

    // Publishes either the bent feed, signed as it stands, or the valid feed whose served bytes
    // are then altered after signing. Either way the load must return no products, an unsigned
    // state and exactly the expected message.
    void refused()
    {
        QFETCH(Bend, bend);
        QFETCH(QString, message);

        QJsonObject root = feed();
        // The unbent bytes are serialised first because the tampering branch needs them.
        QByteArray bytes = QJsonDocument(root).toJson();
        if (bend) {
            bend(root);
            bytes = QJsonDocument(root).toJson();
            publish(bytes);
        } else {
            publish(bytes);
            // The replacement is the same length and touches only the channel value, so the JSON
            // still parses and only the signature check can catch the change.
            bytes.replace("Alpha", "Alphb");
            // Only the catalog route is replaced; the .sig published a line earlier still belongs
            // to the original bytes.
            m_server->setRoute(kFeedPath, TestResponse::ok(bytes));
        }

        QString error;
        const Manifest manifest = loadManifest(feedUrl(), &error);
        QVERIFY(manifest.products.isEmpty());
        QVERIFY(!manifest.signedFeed);
        QCOMPARE(error, message);
    }

    // End to end, 299 s ahead is accepted while an hour ahead is refused; freshnessWindow pins the
    // exact 300 s edge.
    void publishedWithinTheClockSkewIsAccepted()
    {
        QJsonObject root = feed();
        root.insert(u"publishedAt"_s, isoOffset(299));
        publish(QJsonDocument(root).toJson());
        QString error;
        QVERIFY2(!loadManifest(feedUrl(), &error).products.isEmpty(), qPrintable(error));
    }

    // Offsets are in milliseconds from one shared instant. A publication up to 300000 ms ahead is
    // fresh and 300001 ms is not, so the skew allowance includes its end. An expiry 1 ms ahead is
    // fresh and an expiry exactly now is not, so expiry excludes its end.
    void freshnessWindow_data()
    {
        QTest::addColumn<qint64>("publishedOffsetMs");
        QTest::addColumn<qint64>("expiresOffsetMs");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("published 299 s ahead") << 299000LL << 3600000LL << true;
        QTest::newRow("published 300 s ahead") << 300000LL << 3600000LL << true;
        QTest::newRow("published 301 s ahead") << 301000LL << 3600000LL << false;
        QTest::newRow("published 300.001 s ahead") << 300001LL << 3600000LL << false;
        QTest::newRow("expires in 1 ms") << -1000LL << 1LL << true;
        QTest::newRow("expires now") << -1000LL << 0LL << false;
    }

    void freshnessWindow()
    {
        QFETCH(qint64, publishedOffsetMs);
        QFETCH(qint64, expiresOffsetMs);
        QFETCH(bool, fresh);
        // A single instant is captured and reused for all calls, so the edge rows do not depend on
        // how long the test runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(isWithinFreshnessWindow(now.addMSecs(publishedOffsetMs), now.addMSecs(expiresOffsetMs), now),
                 fresh);
        // A time without a zone offset is local time; the comparison is still on the same instant.
        QCOMPARE(isWithinFreshnessWindow(now.addMSecs(publishedOffsetMs).toLocalTime(),
                                         now.addMSecs(expiresOffsetMs).toLocalTime(), now),
                 fresh);
        // An invalid QDateTime for either bound is never fresh, whatever the other bound is.
        QVERIFY(!isWithinFreshnessWindow(QDateTime(), now.addSecs(60), now));
        QVERIFY(!isWithinFreshnessWindow(now, QDateTime(), now));
    }

    // Signs a valid catalog with a newly created key that the installer does not know; the request
    // is refused with the same message as tampering.
    void signatureByAnotherKeyIsRefused()
    {
        publishSignedFeed(*m_server, kFeedPath, QJsonDocument(feed()).toJson(), createSigningKey());
        QString error;
        QVERIFY(loadManifest(feedUrl(), &error).products.isEmpty());
        QCOMPARE(error, u"The update catalog signature is not trusted."_s);
    }

    // An empty source means the normal feed URL. An empty route means no route is overridden, and
    // any other route has its response replaced after a valid feed is published.
    void transferRefusals_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("route");
        QTest::addColumn<TestResponse>("response");
        QTest::addColumn<QString>("messagePattern");

        // The same URL with http: instead of https:, so the policy check refuses it on the scheme
        // alone.
        QString httpFeed = TestUpdateServer::url(kFeedPath).toString();
        httpFeed.replace(u"https:"_s, u"http:"_s);
        // The policy text is escaped and anchored so the regular expression matches exactly that
        // message and nothing longer.
        const QString policy = u"^"_s + QRegularExpression::escape(policyMessage()) + u'$';
        const QString overLimit = u"^The update response exceeded the size limit\\.$"_s;
        QTest::newRow("http feed") << httpFeed << QString() << TestResponse() << policy;
        // The catalog is 2 MiB plus one byte of spaces and the signature 4097 bytes; both rows
        // expect the size-limit refusal.
        QTest::newRow("oversize catalog")
            << QString() << kFeedPath << TestResponse::ok(QByteArray(2 * 1024 * 1024 + 1, ' ')) << overLimit;
        QTest::newRow("oversize signature")
            << QString() << kFeedPath + u".sig"_s << TestResponse::ok(QByteArray(4097, 'A')) << overLimit;
        QTest::newRow("missing signature") << QString() << kFeedPath + u".sig"_s << TestResponse::notFound()
                                           << u"^Secure download failed: .*server replied: Not Found$"_s;
        // HTTP/2 answers carry no reason phrase; the status stands in for it.
        QTest::newRow("missing signature, no reason phrase")
            << QString() << kFeedPath + u".sig"_s << TestResponse::notFoundWithoutReason()
            << u"^Secure download failed: .*server replied: HTTP status 404$"_s;
        QTest::newRow("redirect to another host")
            << QString() << kFeedPath
            << TestResponse::redirect(TestUpdateServer::otherHostUrl(kFeedPath).toEncoded()) << policy;
        QTest::newRow("catalog redirected outside the prefix")
            << QString() << kFeedPath << TestResponse::redirect("/elsewhere/manifest.json") << policy;
        // Only a 404 means "no statement"; any other failure to fetch one refuses the feed.
        QTest::newRow("key statement redirected outside the prefix")
            << QString() << u"/orvane-suite/windows-x64/keys.json"_s
            << TestResponse::redirect("/elsewhere/keys.json") << policy;
        QTest::newRow("signature redirected outside the prefix")
            << QString() << kFeedPath + u".sig"_s << TestResponse::redirect("/elsewhere/manifest.json.sig")
            << policy;
        // Answers that are not the document are named for what they are, not taken for a bad signature.
        QTest::newRow("catalog not modified")
            << QString() << kFeedPath << TestResponse::withStatus(304, {})
            << u"^Secure download failed: the server answered 304 Not Modified, but no cached copy was offered\\.$"_s;
        QTest::newRow("part of the catalog")
            << QString() << kFeedPath << TestResponse::withStatus(206, "{\"schema\": 2")
            << u"^Secure download failed: the server answered 206 Partial Content, but the whole file was "
               u"asked for\\.$"_s;
        // The signature route redirects to its own path, so following it would never end.
        QTest::newRow("signature redirected in a loop")
            << QString() << kFeedPath + u".sig"_s << TestResponse::redirect((kFeedPath + u".sig"_s).toUtf8())
            << u"^Secure download failed: the update host redirected in a loop\\.$"_s;
    }

    // Publishes a valid signed feed, then lets the row override one route, so the only fault is
    // the one that row injects.
    void transferRefusals()
    {
        QFETCH(QString, source);
        QFETCH(QString, route);
        QFETCH(TestResponse, response);
        QFETCH(QString, messagePattern);

        publish(QJsonDocument(feed()).toJson());
        if (!route.isEmpty())
            m_server->setRoute(route, response);
        QString error;
        QVERIFY(loadManifest(source.isEmpty() ? feedUrl() : source, &error).products.isEmpty());
        QVERIFY2(QRegularExpression(messagePattern).match(error).hasMatch(), qPrintable(error));
        // A plain-http source must be refused before any request reaches the server.
        if (source.startsWith(u"http:"_s))
            QVERIFY(m_server->requestedPaths().isEmpty());
        // Nothing outside the prefix is ever requested, not even through a redirect.
        for (const QByteArray& path : m_server->requestedPaths())
            QVERIFY2(path.startsWith("/orvane-suite/"), path.constData());
    }

private:
    static QString feedUrl() { return TestUpdateServer::url(kFeedPath).toString(); }

    // Every feed published here is signed with m_key, the key the loader trusts.
    // signatureByAnotherKeyIsRefused calls publishSignedFeed directly to use another key.
    void publish(const QByteArray& bytes) { publishSignedFeed(*m_server, kFeedPath, bytes, m_key); }

    // Owned by the test object and kept for the whole run; init() resets its state between tests.
    std::unique_ptr<TestUpdateServer> m_server;
    QByteArray m_key;
};

// Creates a QCoreApplication with no GUI and runs the private slots; each *_data slot supplies the
// rows for the test function of the same name.
QTEST_GUILESS_MAIN(FeedManifestTest)
#include "tst_feedmanifest.moc"
