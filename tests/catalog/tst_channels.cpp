// Channels, staged rollouts and the periodic check's schedule, as plain rules.
#include "buildconfig.h"
#include "catalog/channels.h"
#include "catalog/checkschedule.h"
#include "catalog/manifest.h"
#include "catalog/rollout.h"
#include "transport/updateendpoint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Shared by the product and every archive entry, so each catalog built here carries a 64-character
// hex digest field.
const QString kDigest = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

QString host()
{
    // kUpdateHost comes from buildconfig.h; expected feed URLs are built from it so they match
    // whatever host the build names.
    return QString::fromLatin1(kUpdateHost);
}

QJsonObject archive(const QString& version)
{
    // The package URL follows the packages/<version>.zip pattern, so a held offer can be
    // recognised later by the URL packages/1.1.0.zip.
    return QJsonObject{{u"version"_s, version},
                       {u"url"_s, u"packages/%1.zip"_s.arg(version)},
                       {u"sha256"_s, kDigest},
                       {u"size"_s, 10}};
}

QByteArray catalogWith(const QJsonValue& rollout, const QJsonObject& extra = {})
{
    // The product is at 1.2.0, with archives 1.1.0 and 1.0.0; a rollout's previous release must be
    // one of these archived versions.
    QJsonObject product{{u"id"_s, u"encoder"_s},        {u"name"_s, u"Orvane Encoder"_s},
                        {u"version"_s, u"1.2.0"_s},        {u"installFolder"_s, u"Orvane Encoder"_s},
                        {u"executable"_s, u"e.exe"_s},   {u"url"_s, u"packages/1.2.zip"_s},
                        {u"sha256"_s, kDigest},          {u"size"_s, 10},
                        {u"archives"_s, QJsonArray{archive(u"1.1.0"_s), archive(u"1.0.0"_s)}}};
    // Passing QJsonValue::Undefined builds a product with no rollout key at all, which is
    // different from an invalid rollout value.
    if (!rollout.isUndefined())
        product.insert(u"rollout"_s, rollout);
    QJsonObject root{{u"schema"_s, 2}, {u"products"_s, QJsonArray{product}}};
    // Extra keys are merged after schema and products are set, so an extra key with the same name
    // replaces the built one.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        root.insert(it.key(), it.value());
    return QJsonDocument(root).toJson();
}

// The defaults give an active rollout whose previous release, 1.1.0, is archived, so only the
// percent varies unless a row changes the rest.
QJsonObject rollout(double percent, const QString& state = u"active"_s, const QString& previous = u"1.1.0"_s)
{
    return QJsonObject{{u"percent"_s, percent}, {u"state"_s, state}, {u"previous"_s, previous}};
}

} // namespace

class ChannelsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Accepted names use lower-case letters, digits and inner hyphens, up to 32 characters; empty,
    // upper-case, a leading hyphen, separators, dots and control characters are all refused.
    void channelNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("stable") << u"stable"_s << true;
        QTest::newRow("digits and hyphen") << u"beta-2"_s << true;
        QTest::newRow("32 characters") << QString(32, u'a') << true;
        QTest::newRow("33 characters") << QString(33, u'a') << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("upper case") << u"Beta"_s << false;
        QTest::newRow("leading hyphen") << u"-beta"_s << false;
        QTest::newRow("a path") << u"beta/../x"_s << false;
        QTest::newRow("dot dot") << u".."_s << false;
        QTest::newRow("trailing newline") << u"beta\n"_s << false;
    }

    void channelNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(isChannelName(name), valid);
    }

    // The default channel stays where installers without channels read; the others sit beside it.
    void locations()
    {
        // An empty name and "stable" both give the default catalog URL, so the default channel has
        // no folder of its own.
        QCOMPARE(channelFeedUrl(QString()), defaultManifestUrl());
        QCOMPARE(channelFeedUrl(u"stable"_s), defaultManifestUrl());
        const QString beta = channelFeedUrl(u"beta"_s);
        // Any other channel sits in a folder named after it, under the same platform path, and its
        // URL still has to pass isAllowedUpdateUrl.
        QCOMPARE(beta, u"https://%1/orvane-suite/windows-x64/beta/manifest.json"_s.arg(host()));
        QVERIFY(isAllowedUpdateUrl(QUrl(beta)));

        // channelOfFeedUrl reverses this: exactly one folder level between the platform folder and
        // manifest.json names the channel, and the bare platform folder means stable; two levels,
        // or a different platform path, give an empty string.
        QCOMPARE(channelOfFeedUrl(QUrl(defaultManifestUrl())), u"stable"_s);
        QCOMPARE(channelOfFeedUrl(QUrl(beta)), u"beta"_s);
        QCOMPARE(channelOfFeedUrl(QUrl(u"https://%1/orvane-suite/windows-x64/a/b/manifest.json"_s.arg(host()))),
                 QString());
        QCOMPARE(channelOfFeedUrl(QUrl(u"https://%1/orvane-suite/other/manifest.json"_s.arg(host()))), QString());

        // One key statement for every channel, beside the default channel's catalog.
        const QUrl keys = QUrl(u"https://%1/orvane-suite/windows-x64/"_s.arg(host()));
        // keyStatementFolder removes the channel folder, so the beta and default URLs both resolve
        // to the platform folder, ending in a slash.
        QCOMPARE(keyStatementFolder(QUrl(beta)), keys);
        QCOMPARE(keyStatementFolder(QUrl(defaultManifestUrl())), keys);

        // Stable keeps the flat settings key, while other channels nest under
        // updates/channels/<name>/, so each channel has its own newest trusted date.
        QCOMPARE(latestPublishedAtKey(u"stable"_s), u"updates/latestPublishedAt"_s);
        QCOMPARE(latestPublishedAtKey(u"beta"_s), u"updates/channels/beta/latestPublishedAt"_s);
    }

    void offeredChannelsPutTheDefaultFirstAndKeepTheCurrent()
    {
        // With no channels listed by the host, stable alone is offered.
        QCOMPARE(offeredChannels({}, u"stable"_s), QStringList{u"stable"_s});
        // Input {beta, stable, Bad} gives {stable, beta}: stable is moved to the front and not
        // repeated, the invalid "Bad" is dropped, and the order of the rest is kept.
        QCOMPARE(offeredChannels({u"beta"_s, u"stable"_s, u"Bad"_s}, u"stable"_s),
                 (QStringList{u"stable"_s, u"beta"_s}));
        // A channel the host no longer lists stays offered while it is the one followed.
        QCOMPARE(offeredChannels({u"beta"_s}, u"nightly"_s), (QStringList{u"stable"_s, u"beta"_s, u"nightly"_s}));
    }

    void catalogNamesItsChannel()
    {
        // Bad entries in the channel list are dropped one by one: "No Good" is not a valid name
        // and 3 is not a string.
        const Manifest manifest = parseManifest(catalogWith(QJsonValue::Undefined,
                                                            {{u"feedChannel"_s, u"beta"_s},
                                                             {u"channels"_s, QJsonArray{u"stable"_s, u"beta"_s,
                                                                                        u"No Good"_s, 3}}}));
        QCOMPARE(manifest.feedChannel, u"beta"_s);
        QCOMPARE(manifest.channels, (QStringList{u"stable"_s, u"beta"_s}));
        // A catalog that names no feed channel counts as a stable catalog.
        QCOMPARE(catalogChannel(QString()), u"stable"_s);

        QString error;
        // Unlike a bad entry in the channel list, an invalid feedChannel refuses the whole
        // catalog: no products, and the error names the value.
        QVERIFY(parseManifest(catalogWith(QJsonValue::Undefined, {{u"feedChannel"_s, u"../beta"_s}}), &error)
                    .products.isEmpty());
        QCOMPARE(error, u"The catalog names an invalid channel: ../beta"_s);
    }

    void rolloutIsRead()
    {
        // A fractional percent is kept as a double, not rounded.
        const Manifest manifest = parseManifest(catalogWith(rollout(12.5, u"paused"_s)));
        QCOMPARE(manifest.products.size(), 1);
        const ProductRollout& read = manifest.products.first().rollout;
        QVERIFY(read.present);
        QCOMPARE(read.percent, 12.5);
        QCOMPARE(read.state, u"paused"_s);
        QCOMPARE(read.previous, u"1.1.0"_s);
        // A product without a rollout key reads as not present.
        QVERIFY(!parseManifest(catalogWith(QJsonValue::Undefined)).products.first().rollout.present);
        // Without a state the rollout is active.
        QJsonObject noState = rollout(10);
        noState.remove(u"state"_s);
        // Removing state from the default object leaves percent 10 and a valid previous release,
        // so only the missing state is being tested.
        QVERIFY(parseManifest(catalogWith(noState)).products.first().rollout.isActive());
    }

    void invalidRolloutRefusesTheCatalog_data()
    {
        // For every row parseManifest must return no products and the same message naming the
        // product; the rollout is never dropped on its own.
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("above 100") << QJsonValue(rollout(100.5));
        QTest::newRow("below 0") << QJsonValue(rollout(-1));
        // A percent given as text is refused rather than converted to a number.
        QTest::newRow("percent as text") << QJsonValue(QJsonObject{{u"percent"_s, u"10"_s}, {u"previous"_s, u"1.1.0"_s}});
        QTest::newRow("no percent") << QJsonValue(QJsonObject{{u"previous"_s, u"1.1.0"_s}});
        QTest::newRow("unknown state") << QJsonValue(rollout(10, u"stopped"_s));
        QTest::newRow("previous not archived") << QJsonValue(rollout(10, u"active"_s, u"0.9.0"_s));
        // A halted rollout must have percent 0; rollout(0, "halted") is accepted in choice_data.
        QTest::newRow("halted with a share") << QJsonValue(rollout(5, u"halted"_s));
        QTest::newRow("not an object") << QJsonValue(10);
    }

    void invalidRolloutRefusesTheCatalog()
    {
        QFETCH(QJsonValue, value);
        QString error;
        QVERIFY(parseManifest(catalogWith(value), &error).products.isEmpty());
        QCOMPARE(error, u"Product Orvane Encoder has an invalid rollout."_s);
    }

    // A share of p % takes the numbers below p * 10,000 (of 1,000,000): raising it only adds.
    void shareEdges_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<quint32>("number");
        QTest::addColumn<bool>("inShare");
        QTest::newRow("0 %, lowest number") << 0.0 << 0u << false;
        QTest::newRow("10 %, lowest number") << 10.0 << 0u << true;
        QTest::newRow("10 %, last number in") << 10.0 << 99999u << true;
        QTest::newRow("10 %, first number out") << 10.0 << 100000u << false;
        QTest::newRow("50 %, last number in") << 50.0 << 499999u << true;
        QTest::newRow("50 %, first number out") << 50.0 << 500000u << false;
        // At 100 % even the highest number, kRolloutScale - 1, is inside the share; at 0 %, even
        // number 0 is outside it.
        QTest::newRow("100 %, highest number") << 100.0 << (kRolloutScale - 1) << true;
        // 12.5 × 10,000 = 125,000, so 124,999 is inside the share and 125,000 is the first number
        // outside it.
        QTest::newRow("12.5 %, edge") << 12.5 << 125000u << false;
        QTest::newRow("12.5 %, below edge") << 12.5 << 124999u << true;
    }

    void shareEdges()
    {
        QFETCH(double, percent);
        QFETCH(quint32, number);
        QFETCH(bool, inShare);
        QCOMPARE(isInRolloutShare(percent, number), inShare);
    }

    // Each row gives the installation's drawn number, whether the user asked for a check, the
    // installed version, and the version and offer kind expected back.
    void choice_data()
    {
        QTest::addColumn<QJsonObject>("rolloutObject");
        QTest::addColumn<quint32>("number");
        QTest::addColumn<bool>("userCheck");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("offer");
        const int release = int(RolloutOffer::Release);
        const int early = int(RolloutOffer::Early);
        const int held = int(RolloutOffer::Held);
        // At 10 % the threshold is 100,000, so 99,999 gets the rolling-out 1.2.0.
        QTest::newRow("in the share") << rollout(10) << 99999u << false << u"1.1.0"_s << u"1.2.0"_s << release;
        QTest::newRow("outside: previous") << rollout(10) << 100000u << false << u"1.1.0"_s << u"1.1.0"_s << held;
        // With nothing installed the installation is still held at the previous release, not given
        // the new one.
        QTest::newRow("outside, not installed") << rollout(10) << 100000u << false << QString() << u"1.1.0"_s << held;
        // A user check outside the share on an active rollout gets 1.2.0 early.
        QTest::newRow("outside, user asks") << rollout(10) << 100000u << true << u"1.1.0"_s << u"1.2.0"_s << early;
        // An installation that already has 1.2.0 is offered 1.2.0 as a release even though its
        // number is outside the share.
        QTest::newRow("has it already") << rollout(10) << 100000u << false << u"1.2.0"_s << u"1.2.0"_s << release;
        // A paused rollout still gives the release to numbers inside the share.
        QTest::newRow("paused, in") << rollout(10, u"paused"_s) << 0u << false << u"1.1.0"_s << u"1.2.0"_s << release;
        // A paused rollout gives no early copy even when the user asks.
        QTest::newRow("paused, user asks") << rollout(10, u"paused"_s) << 100000u << true << u"1.1.0"_s << u"1.1.0"_s
                                           << held;
        // A halted rollout offers the previous release whatever the number.
        QTest::newRow("halted") << rollout(0, u"halted"_s) << 0u << false << u"1.1.0"_s << u"1.1.0"_s << held;
        QTest::newRow("halted, user asks") << rollout(0, u"halted"_s) << 0u << true << u"1.0.0"_s << u"1.1.0"_s
                                           << held;
        // Who took the halted release keeps it: nobody is taken back.
        QTest::newRow("halted, taken") << rollout(0, u"halted"_s) << 0u << false << u"1.2.0"_s << u"1.2.0"_s
                                       << release;
        // An installation newer than the rollout version is offered 1.2.0 as a release, not the
        // held 1.1.0.
        QTest::newRow("halted, newer installed") << rollout(0, u"halted"_s) << 0u << false << u"1.3.0"_s
                                                 << u"1.2.0"_s << release;
    }

    void choice()
    {
        QFETCH(QJsonObject, rolloutObject);
        QFETCH(quint32, number);
        QFETCH(bool, userCheck);
        QFETCH(QString, installed);
        QFETCH(QString, version);
        QFETCH(int, offer);
        const Manifest manifest = parseManifest(catalogWith(rolloutObject));
        QCOMPARE(manifest.products.size(), 1);
        // The offer depends only on the product, the drawn number, the user-check flag and the
        // installed version string.
        const RolloutChoice choice = chooseRelease(manifest.products.first(), number, userCheck, installed);
        QCOMPARE(choice.product.version, version);
        QCOMPARE(int(choice.offer), offer);
        if (choice.offer == RolloutOffer::Held) {
            // The previous release is the archive's: its package, and only older archives.
            QCOMPARE(choice.product.url, u"packages/1.1.0.zip"_s);
            QCOMPARE(choice.product.archives.size(), 1);
            QCOMPARE(choice.product.archives.first().version, u"1.0.0"_s);
            // The held product also loses its rollout, so it reads as a plain release.
            QVERIFY(!choice.product.rollout.present);
        }
    }

    void scheduleBounds_data()
    {
        // periodicCheckDelay maps a unit draw linearly onto 2 to 6 hours: 0.5 gives 2 h + 0.5 × 4
        // h = 4 h. Values outside [0, 1] are clamped, and NaN gives the shortest delay.
        QTest::addColumn<double>("unit");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("lowest draw") << 0.0 << qint64(2 * 3600);
        QTest::newRow("middle") << 0.5 << qint64(4 * 3600);
        QTest::newRow("highest draw") << 1.0 << qint64(6 * 3600);
        QTest::newRow("below range") << -3.0 << qint64(2 * 3600);
        QTest::newRow("above range") << 7.0 << qint64(6 * 3600);
        QTest::newRow("not a number") << std::nan("") << qint64(2 * 3600);
    }

    void scheduleBounds()
    {
        QFETCH(double, unit);
        QFETCH(qint64, seconds);
        // The result is cast to whole seconds before comparing, so sub-second remainders do not
        // matter.
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(periodicCheckDelay(unit)).count(), seconds);
    }

    void drawnDelaysStayWithinTheBoundsAndSpread()
    {
        // The running minimum starts at the upper bound and the maximum at the lower bound, so the
        // first draw replaces both.
        std::chrono::milliseconds lowest = kPeriodicCheckLongest;
        std::chrono::milliseconds highest = kPeriodicCheckShortest;
        // 2000 draws give enough samples to expect values near both ends of the range.
        for (int draw = 0; draw < 2000; ++draw) {
            const std::chrono::milliseconds delay = nextPeriodicCheckDelay();
            QVERIFY(delay >= kPeriodicCheckShortest && delay <= kPeriodicCheckLongest);
            lowest = std::min(lowest, delay);
            highest = std::max(highest, delay);
        }
        // Spread over most of the range, not one fixed interval.
        QVERIFY(highest - lowest > (kPeriodicCheckLongest - kPeriodicCheckShortest) * 9 / 10);

        // A host that asked to be left alone for longer is left alone.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // A not-before time 10 hours ahead, longer than any drawn delay, is returned exactly, so
        // the host's wait wins over the draw.
        QCOMPARE(nextPeriodicCheckDelay(now, now.addSecs(10 * 3600)), std::chrono::milliseconds(10h));
        // A not-before only a minute ahead does not shorten the delay below the lower bound.
        QVERIFY(nextPeriodicCheckDelay(now, now.addSecs(60)) >= kPeriodicCheckShortest);
    }
};

QTEST_GUILESS_MAIN(ChannelsTest)
#include "tst_channels.moc"
