/*
 * Tests the update endpoint helpers against the build's update host. It covers the default
 * manifest address, the rule that decides which URLs may be fetched for updates, and the exact
 * network request built for them. The URL rows expect a pass only for HTTPS on the default port
 * with no user info, on exactly that host and under the case-sensitive prefix with its trailing
 * slash. Dot segments are refused whether written plainly or percent-encoded, while dots inside a
 * name are kept.
 */
#include "buildconfig.h"
#include "transport/updateendpoint.h"

#include <QNetworkRequest>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

class TestUpdateEndpoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaultManifestUrl_isOnTheUpdateHost();
    void isAllowedUpdateUrl_data();
    void isAllowedUpdateUrl();
    void makeUpdateRequest_setsPolicyAgentAndTimeout();
};

namespace {

QString host()
{
    // Converts the build-time host from UTF-8 so it can be spliced into the expected URLs with
    // arg.
    return QString::fromUtf8(kUpdateHost);
}

} // namespace

void TestUpdateEndpoint::defaultManifestUrl_isOnTheUpdateHost()
{
    QCOMPARE(defaultManifestUrl(), u"https://%1/orvane-suite/windows-x64/manifest.json"_s.arg(host()));
    // The configured host must lie in the .example domain.
    QVERIFY(host().endsWith(u".example"_s));
}

void TestUpdateEndpoint::isAllowedUpdateUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    const QString h = host();
    QTest::newRow("built-in feed") << defaultManifestUrl() << true;
    QTest::newRow("host in upper case") << u"https://%1/orvane-suite/a.zip"_s.arg(h.toUpper()) << true;
    QTest::newRow("port 443 written out") << u"https://%1:443/orvane-suite/a.zip"_s.arg(h) << true;
    // %6F is an encoded lower-case o and %2F an encoded slash, so once decoded this path starts
    // with the allowed prefix and must pass.
    QTest::newRow("encoded prefix") << u"https://%1/%6Frvane-suite%2Fa.zip"_s.arg(h) << true;
    QTest::newRow("http") << u"http://%1/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("other port") << u"https://%1:8443/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("port 80") << u"https://%1:80/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("user name") << u"https://user@%1/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("password only") << u"https://:secret@%1/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("prefix without slash") << u"https://%1/orvane-suite"_s.arg(h) << false;
    QTest::newRow("prefix in other case") << u"https://%1/Orvane-Suite/a.zip"_s.arg(h) << false;
    QTest::newRow("prefix as a longer name") << u"https://%1/orvane-suite-old/a.zip"_s.arg(h) << false;
    QTest::newRow("other host") << u"https://other.example/orvane-suite/a.zip"_s << false;
    QTest::newRow("host as a suffix") << u"https://evil-%1/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("host as a subdomain") << u"https://%1.evil.example/orvane-suite/a.zip"_s.arg(h) << false;
    QTest::newRow("relative") << u"/orvane-suite/a.zip"_s << false;
    QTest::newRow("dot-dot out of the prefix") << u"https://%1/orvane-suite/../a.zip"_s.arg(h) << false;
    // %2E%2E decodes to two dots, so it must be refused just like the plain dot-dot row above.
    QTest::newRow("encoded dot-dot") << u"https://%1/orvane-suite/%2E%2E/a.zip"_s.arg(h) << false;
    QTest::newRow("backslash dot-dot") << u"https://%1/orvane-suite/..%5Ca.zip"_s.arg(h) << false;
    QTest::newRow("dot segment") << u"https://%1/orvane-suite/./a.zip"_s.arg(h) << false;
    // Only whole dot segments are refused. Two dots inside a directory name still pass.
    QTest::newRow("dots inside a name") << u"https://%1/orvane-suite/a..b/c.zip"_s.arg(h) << true;
    // A null string gives an empty QUrl, which must be refused.
    QTest::newRow("empty") << QString() << false;
}

void TestUpdateEndpoint::isAllowedUpdateUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);

    const QString untouched = u"untouched"_s;
    // The sentinel proves the error text is written only on refusal. An accepted URL must leave it
    // as it was.
    QString error = untouched;
    QCOMPARE(::isAllowedUpdateUrl(QUrl(url), &error), allowed);
    QCOMPARE(error, allowed ? untouched : u"Update URLs must use HTTPS under %1/orvane-suite/"_s.arg(host()));
    // The overload without an error pointer must give the same answer.
    QCOMPARE(::isAllowedUpdateUrl(QUrl(url)), allowed);
}

void TestUpdateEndpoint::makeUpdateRequest_setsPolicyAgentAndTimeout()
{
    const QUrl url(defaultManifestUrl());
    const QNetworkRequest request = makeUpdateRequest(url);

    QCOMPARE(request.url(), url);
    // With the manual policy a redirect comes back as the response instead of being followed to
    // wherever it points.
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::ManualRedirectPolicy));
    QCOMPARE(request.header(QNetworkRequest::UserAgentHeader).toString(),
             u"Orvane-Suite-Installer/2026 - v0.8.18-alpha"_s);
    // The transfer timeout is in milliseconds, so the request gives up after 15 seconds without
    // data.
    QCOMPARE(request.transferTimeout(), 15000);
    // The file as it is stored, never compressed on the way.
    QCOMPARE(request.rawHeader("Accept-Encoding"), QByteArrayLiteral("identity"));
    // Nothing else is set: the network stack's defaults apply.
    QCOMPARE(request.rawHeaderList(),
             (QList<QByteArray>{QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Accept-Encoding")}));
}

QTEST_GUILESS_MAIN(TestUpdateEndpoint)
#include "tst_updateendpoint.moc"
