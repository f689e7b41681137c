// The dashboard's rules, called directly with tables.
#include "platform/windowhittest.h"
#include "ui/borderresize.h"
#include "ui/dashboardrules.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Registering these types with the meta-type system lets QTest::addColumn<T> and QFETCH carry them
// through the row data as QVariant values; without it those columns would not compile.
Q_DECLARE_METATYPE(CardState)
Q_DECLARE_METATYPE(Product)
Q_DECLARE_METATYPE(CardStateInputs)
Q_DECLARE_METATYPE(DownloadResume)

namespace {

// Catalog release used by product() and by most "installed" records, so rows only spell out the
// versions that differ from it, such as v0.8.17-alpha (older) or v0.8.19-beta (newer).
const QString kVersion = u"2026 - v0.8.18-alpha"_s;
// Catalog digest as 64 lowercase hex characters; rows derive variants from it (upper case,
// cleared, or replaced by a run of one repeated character) to check how digests are matched.
const QString kDigest = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

// Builds the catalog product that nearly every row starts from. Its size of 161930391 bytes is
// 154.43 MiB, which is why the presentation rows expect "154.4 MB". Callers then overwrite single
// fields to make each case.
Product product(const QString& kind = u"application"_s, bool withChangelog = true)
{
    Product result;
    result.id = u"encoder"_s;
    result.version = kVersion;
    result.sha256 = kDigest;
    result.size = 161930391;
    result.kind = kind;
    if (withChangelog)
        result.changelog.entries = {u"Faster."_s};
    return result;
}

// Sets only the install record; queued, working, failed and updated keep their defaults, so the
// card state comes from comparing versions and digests alone.
CardStateInputs installedAs(const QString& version, const QString& sha256)
{
    CardStateInputs inputs;
    inputs.installedVersion = version;
    inputs.installedSha256 = sha256;
    return inputs;
}

// The install record matches the catalog exactly, so any state other than Installed must come from
// these flags. The rows then fix the priority: Queued beats Failed, Working beats Failed and
// Updated, Failed beats Updated.
CardStateInputs outcome(bool queued, bool working, bool failed, bool updated)
{
    CardStateInputs inputs = installedAs(kVersion, kDigest);
    inputs.queued = queued;
    inputs.workingJobRunning = working;
    inputs.failed = failed;
    inputs.updated = updated;
    return inputs;
}

} // namespace

// Each check is a pair: the *_data slot adds columns and named rows, then QTest runs the matching
// slot once per row, where QFETCH reads each column by name and type.
class DashboardRulesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows for deriveCardState: an empty record means not installed, a matching version and digest
    // means installed, and anything that cannot be shown to match counts as an update.
    void cardState_data()
    {
        QTest::addColumn<Product>("product");
        QTest::addColumn<CardStateInputs>("inputs");
        QTest::addColumn<CardState>("state");

        // The upper-case copy shows that digests are matched without regard to case. The copy
        // without a digest shows that a catalog entry with no digest never counts as the installed
        // build, even when the versions match.
        Product upperCase = product();
        upperCase.sha256 = kDigest.toUpper();
        Product withoutDigest = product();
        withoutDigest.sha256.clear();

        // Default inputs carry no installed version, which is the only way shown here to reach
        // NotInstalled.
        QTest::newRow("not installed") << product() << CardStateInputs() << CardState::NotInstalled;
        QTest::newRow("same build") << product() << installedAs(kVersion, kDigest) << CardState::Installed;
        QTest::newRow("catalog digest in upper case")
            << upperCase << installedAs(kVersion, kDigest) << CardState::Installed;
        // The versions match but the digests do not, so the package was rebuilt under the same
        // version and an update is offered.
        QTest::newRow("same version, other digest")
            << product() << installedAs(kVersion, QString(64, u'0')) << CardState::UpdateAvailable;
        // A matching version with no installed digest cannot be proven current, so it still offers
        // the update.
        QTest::newRow("no install record")
            << product() << installedAs(kVersion, QString()) << CardState::UpdateAvailable;
        // An installed version that is not a release string at all still offers the update rather
        // than being treated as newer.
        QTest::newRow("unknown version")
            << product() << installedAs(u"Unknown version"_s, kDigest) << CardState::UpdateAvailable;
        QTest::newRow("catalog without digest")
            << withoutDigest << installedAs(kVersion, QString()) << CardState::UpdateAvailable;
        QTest::newRow("older version")
            << product() << installedAs(u"2026 - v0.8.17-alpha"_s, kDigest) << CardState::UpdateAvailable;
        // Another channel's newer release, or a halted rollout's, is never offered back down.
        QTest::newRow("newer version installed")
            << product() << installedAs(u"2026 - v0.8.19-beta"_s, QString(64, u'0')) << CardState::Installed;
        // Only higher numbers count: the same numbers in another text are offered as before.
        QTest::newRow("same numbers, other text")
            << product() << installedAs(u"2026 - v0.8.18-beta"_s, kDigest) << CardState::UpdateAvailable;
        // The install record matches, yet the queued and failed flags decide the state, so job
        // flags are checked before the version comparison.
        QTest::newRow("queued wins over failed")
            << product() << outcome(true, false, true, false) << CardState::Queued;
        QTest::newRow("working") << product() << outcome(false, true, true, true) << CardState::Working;
        QTest::newRow("failed wins over updated")
            << product() << outcome(false, false, true, true) << CardState::Failed;
        QTest::newRow("updated") << product() << outcome(false, false, false, true) << CardState::Updated;
    }

    // Passes each row's catalog product and inputs to deriveCardState and expects the exact enum
    // value.
    void cardState()
    {
        QFETCH(Product, product);
        QFETCH(CardStateInputs, inputs);
        QFETCH(CardState, state);
        QCOMPARE(deriveCardState(product, inputs), state);
    }

    // Rows for presentCardState. For each state, product kind, installed version and batch flag,
    // they fix the label's object name (its style hook), the label, the action text, which buttons
    // are enabled, whether the changelog shows, and the detail line.
    void presentation_data()
    {
        QTest::addColumn<CardState>("state");
        QTest::addColumn<Product>("product");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("updateBatch");
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("actionEnabled");
        QTest::addColumn<bool>("moreEnabled");
        QTest::addColumn<bool>("changelog");
        QTest::addColumn<QString>("detail");

        // Detail line for the catalog release with a known size: "Version", the catalog version, a
        // dot separator, then packageSizeText of 161930391.
        const QString sized = u"Version 2026 - v0.8.18-alpha · 154.4 MB"_s;
        const QString older = u"2026 - v0.8.17-alpha"_s;
        const Product plugin = product(u"obs-plugin"_s);
        Product unsized = product();
        // A size of zero makes the detail fall back to "Package size unavailable", the same as
        // packageSizeText(0).
        unsized.size = 0;

        QTest::newRow("not installed")
            << CardState::NotInstalled << product() << QString() << false << u"stateMissing"_s
            << u"Not installed"_s << u"Install"_s << true << true << false << sized;
        QTest::newRow("not installed, no size")
            << CardState::NotInstalled << unsized << QString() << false << u"stateMissing"_s
            << u"Not installed"_s << u"Install"_s << true << true << false
            << u"Version 2026 - v0.8.18-alpha · Package size unavailable"_s;
        QTest::newRow("installed application")
            << CardState::Installed << product() << kVersion << false << u"stateReady"_s << u"●  Installed"_s
            << u"Open"_s << true << true << false << sized;
        // For a plug-in kind, Installed shows an "Installed" action that is disabled, while an
        // application shows an enabled "Open". The more-button stays enabled in both.
        QTest::newRow("installed plug-in")
            << CardState::Installed << plugin << kVersion << false << u"stateReady"_s << u"●  Installed"_s
            << u"Installed"_s << false << true << false << sized;
        // When the installed version is newer than the catalog's, the card stays Installed and the
        // detail names both versions, replacing the usual size line.
        QTest::newRow("installed, newer than the channel's")
            << CardState::Installed << product() << u"2026 - v0.8.19-beta"_s << false << u"stateReady"_s
            << u"●  Installed"_s << u"Open"_s << true << true << false
            << u"Installed 2026 - v0.8.19-beta · newer than this channel's 2026 - v0.8.18-alpha"_s;
        // Same version with a different build: the detail says a newer build of the catalog
        // version exists, and the changelog is visible because product() has an entry.
        QTest::newRow("rebuilt same version")
            << CardState::UpdateAvailable << product() << kVersion << false << u"stateUpdate"_s
            << u"↑  Update available"_s << u"Update"_s << true << true << true
            << u"A newer 2026 - v0.8.18-alpha build is available"_s;
        // An update from an older version shows "installed → catalog" in the detail. The changelog
        // stays hidden because this product has no entries.
        QTest::newRow("older version, no changelog")
            << CardState::UpdateAvailable << product(u"application"_s, false) << older << false
            << u"stateUpdate"_s << u"↑  Update available"_s << u"Update"_s << true << true << false
            << u"Installed 2026 - v0.8.17-alpha  →  2026 - v0.8.18-alpha"_s;
        QTest::newRow("queued") << CardState::Queued << product() << kVersion << false << u"stateQueued"_s
                                << u"○  Queued to update"_s << u"Queued"_s << false << true << false
                                << u"Waiting for 2026 - v0.8.18-alpha"_s;
        // While a job runs inside an update batch, every button is off (moreEnabled false) and the
        // label reads "Currently updating". Alone the label is "Installing…" instead.
        QTest::newRow("working in an update batch")
            << CardState::Working << product() << kVersion << true << u"stateUpdate"_s
            << u"●  Currently updating"_s << u"Working"_s << false << false << false << sized;
        QTest::newRow("working alone")
            << CardState::Working << product() << kVersion << false << u"stateUpdate"_s << u"Installing…"_s
            << u"Working"_s << false << false << false << sized;
        QTest::newRow("updated application") << CardState::Updated << product() << kVersion << false
                                             << u"stateReady"_s << u"✓  Successfully updated"_s << u"Open"_s
                                             << true << true << false << u"Version 2026 - v0.8.18-alpha"_s;
        // Updated names the installed version, not the catalog's: with v0.8.17-alpha installed the
        // detail says v0.8.17-alpha even though the catalog holds v0.8.18-alpha.
        QTest::newRow("updated to an older release")
            << CardState::Updated << product() << older << false << u"stateReady"_s
            << u"✓  Successfully updated"_s << u"Open"_s << true << true << false
            << u"Version 2026 - v0.8.17-alpha"_s;
        QTest::newRow("updated plug-in") << CardState::Updated << plugin << kVersion << false
                                         << u"stateReady"_s << u"✓  Successfully updated"_s << u"Installed"_s
                                         << false << true << false << u"Version 2026 - v0.8.18-alpha"_s;
        // Failed offers an enabled Retry, and without an outcome the detail names the catalog
        // version.
        QTest::newRow("failed") << CardState::Failed << product() << kVersion << false << u"stateFailed"_s
                                << u"×  Failed to update"_s << u"Retry"_s << true << true << false
                                << u"Update to 2026 - v0.8.18-alpha failed"_s;
    }

    // A failed job names the release it tried and keeps its own reason.
    void failedOutcome_data()
    {
        // An empty failedVersion makes the detail name the catalog version; a given one is named
        // instead, and the reason is passed through unchanged.
        QTest::addColumn<QString>("failedVersion");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("detail");
        QTest::newRow("catalog release")
            << QString() << u"SHA-256 verification failed."_s << u"Update to 2026 - v0.8.18-alpha failed"_s;
        QTest::newRow("older release") << u"2026 - v0.8.17-alpha"_s << u"The download failed."_s
                                       << u"Update to 2026 - v0.8.17-alpha failed"_s;
    }

    // Brace-initialises the outcome with the failed version and then the reason. Only the Failed
    // state copies the reason into the presentation; the Updated call below gets the same outcome
    // and must leave it empty.
    void failedOutcome()
    {
        QFETCH(QString, failedVersion);
        QFETCH(QString, reason);
        QFETCH(QString, detail);
        const CardPresentation failed =
            presentCardState(CardState::Failed, product(), kVersion, false, {failedVersion, reason});
        QCOMPARE(failed.detailText, detail);
        QCOMPARE(failed.reason, reason);
        QCOMPARE(failed.actionText, u"Retry"_s);
        // Other states carry no reason, even when one is at hand.
        QCOMPARE(
            presentCardState(CardState::Updated, product(), kVersion, false, {failedVersion, reason}).reason,
            QString());
    }

    // A release taken ahead of its staged rollout says so on the card.
    void earlyRelease_data()
    {
        // The early-release suffix is appended to the detail of UpdateAvailable and NotInstalled
        // but not to Installed, as these rows show.
        QTest::addColumn<CardState>("state");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("detail");
        // The exact suffix string, appended unchanged after the usual update or install detail.
        const QString early = u" · early, as you checked for updates"_s;
        QTest::newRow("update") << CardState::UpdateAvailable << u"2026 - v0.8.17-alpha"_s
                                << u"Installed 2026 - v0.8.17-alpha  →  2026 - v0.8.18-alpha"_s + early;
        QTest::newRow("install") << CardState::NotInstalled << QString()
                                 << u"Version 2026 - v0.8.18-alpha · 154.4 MB"_s + early;
        QTest::newRow("installed says nothing of it")
            << CardState::Installed << kVersion << u"Version 2026 - v0.8.18-alpha · 154.4 MB"_s;
    }

    void earlyRelease()
    {
        QFETCH(CardState, state);
        QFETCH(QString, installed);
        QFETCH(QString, detail);
        // A default-constructed outcome with only the early flag set, so no failure version or
        // reason affects the detail.
        CardOutcome outcome;
        outcome.early = true;
        QCOMPARE(presentCardState(state, product(), installed, false, outcome).detailText, detail);
    }

    // Calls presentCardState without an outcome, so none of these rows exercise failure reasons or
    // early releases.
    void presentation()
    {
        QFETCH(CardState, state);
        QFETCH(Product, product);
        QFETCH(QString, installed);
        QFETCH(bool, updateBatch);
        QFETCH(QString, objectName);
        QFETCH(QString, label);
        QFETCH(QString, action);
        QFETCH(bool, actionEnabled);
        QFETCH(bool, moreEnabled);
        QFETCH(bool, changelog);
        QFETCH(QString, detail);

        const CardPresentation look = presentCardState(state, product, installed, updateBatch);
        QCOMPARE(look.labelObjectName, objectName);
        QCOMPARE(look.labelText, label);
        QCOMPARE(look.actionText, action);
        // The action button counts as enabled only when the shared buttonsEnabled flag is on too.
        // For example, Working in a batch has both false, while an Installed plug-in has
        // buttonsEnabled true and actionEnabled false.
        QCOMPARE(look.buttonsEnabled && look.actionEnabled, actionEnabled);
        // moreEnabled is checked against buttonsEnabled alone, since the more-menu has no flag of
        // its own.
        QCOMPARE(look.buttonsEnabled, moreEnabled);
        QCOMPARE(look.changelogVisible, changelog);
        QCOMPARE(look.detailText, detail);
    }

    // Sizes are shown in binary megabytes with one decimal: 1048576 bytes is "1.0 MB", 1 byte
    // rounds to "0.0 MB", and zero or any negative size reads "Package size unavailable".
    void packageSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("release package") << qint64(161930391) << u"154.4 MB"_s;
        QTest::newRow("one MiB") << qint64(1048576) << u"1.0 MB"_s;
        QTest::newRow("one byte") << qint64(1) << u"0.0 MB"_s;
        QTest::newRow("zero") << qint64(0) << u"Package size unavailable"_s;
        QTest::newRow("negative") << qint64(-5) << u"Package size unavailable"_s;
    }

    void packageSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(packageSizeText(bytes), text);
    }

    // Rows for summarizeSuite. The pill adds updates and missing products (1 + 1 gives "2
    // available"). The hero says "Update All" when any update exists, "Install All" when only
    // installs remain, and is disabled while busy or when nothing is left. An installer update
    // alone changes the pill but leaves the hero disabled.
    void summary_data()
    {
        QTest::addColumn<bool>("installerUpdate");
        QTest::addColumn<int>("updates");
        QTest::addColumn<int>("missing");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("hero");
        QTest::addColumn<bool>("heroEnabled");

        QTest::newRow("one update, one missing")
            << false << 1 << 1 << false << u"2 available"_s << u"Update All"_s << true;
        QTest::newRow("only missing")
            << false << 0 << 3 << false << u"3 available"_s << u"Install All"_s << true;
        QTest::newRow("while a job runs")
            << false << 0 << 3 << true << u"3 available"_s << u"Install All"_s << false;
        QTest::newRow("nothing to do") << false << 0 << 0 << false << u"All apps are current"_s
                                       << u"Everything is up to date"_s << false;
        QTest::newRow("installer and apps")
            << true << 1 << 1 << false << u"Installer + 2 app update(s)"_s << u"Update All"_s << true;
        QTest::newRow("installer only") << true << 0 << 0 << false << u"Installer update available"_s
                                        << u"Everything is up to date"_s << false;
    }

    void summary()
    {
        QFETCH(bool, installerUpdate);
        QFETCH(int, updates);
        QFETCH(int, missing);
        QFETCH(bool, busy);
        QFETCH(QString, pill);
        QFETCH(QString, hero);
        QFETCH(bool, heroEnabled);

        const SuiteSummary summary = summarizeSuite(installerUpdate, updates, missing, busy);
        QCOMPARE(summary.pillText, pill);
        QCOMPARE(summary.heroText, hero);
        QCOMPARE(summary.heroEnabled, heroEnabled);
    }

    // Rows for announcesInstallerUpdate. An announcement needs a signed feed and a positive size.
    // A newer version is announced, an older one is not, and at the same version the decision
    // rests on whether a digest differs from the running file's.
    void installerUpdateDecision_data()
    {
        QTest::addColumn<bool>("signedFeed");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sha256"); // "self": the running executable's digest
        QTest::addColumn<QString>("applicationSha256");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("announced");

        // Sixty-four 'e' characters, a well-formed digest that differs from the temporary file's
        // hash.
        const QString other = QString(64, u'e');
        QTest::newRow("newer, signed")
            << true << u"2026 - v0.9.0-alpha"_s << other << QString() << qint64(10) << true;
        QTest::newRow("newer, from a file")
            << false << u"2026 - v0.9.0-alpha"_s << other << QString() << qint64(10) << false;
        QTest::newRow("newer, incomplete entry")
            << true << u"2026 - v0.9.0-alpha"_s << other << QString() << qint64(0) << false;
        QTest::newRow("older") << true << u"2026 - v0.8.17-alpha"_s << other << QString() << qint64(10)
                               << false;
        QTest::newRow("same version, other build")
            << true << u" 2026 - v0.8.18-alpha "_s << other << QString() << qint64(10) << true;
        QTest::newRow("same version, same build")
            << true << kVersion << u"self"_s << QString() << qint64(10) << false;
        // When applicationSha256 is set, it is the digest compared with the running file: here it
        // matches, so there is no announcement even though sha256 differs. The next row is the
        // reverse and is announced.
        QTest::newRow("application digest decides")
            << true << kVersion << other << u"self"_s << qint64(10) << false;
        QTest::newRow("application digest differs")
            << true << kVersion << u"self"_s << other << qint64(10) << true;
    }

    void installerUpdateDecision()
    {
        QFETCH(bool, signedFeed);
        QFETCH(QString, version);
        QFETCH(QString, sha256);
        QFETCH(QString, applicationSha256);
        QFETCH(qint64, size);
        QFETCH(bool, announced);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString executable = dir.filePath(u"installer"_s);
        QFile file(executable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Closing flushes the bytes before announcesInstallerUpdate opens the file; otherwise it
        // could hash an empty or partial file.
        file.write("the running installer");
        file.close();
        // Hashes the same literal bytes that were written, giving lowercase hex that should equal
        // the file's SHA-256 as the function sees it.
        const QString self = QString::fromLatin1(
            QCryptographicHash::hash("the running installer", QCryptographicHash::Sha256).toHex());

        Manifest manifest;
        manifest.signedFeed = signedFeed;
        manifest.installer.version = version;
        manifest.installer.url = u"https://updates.example/orvane-suite/setup.exe"_s;
        // Replaces the "self" sentinel with the file's real digest; every other value goes into
        // the manifest as written.
        manifest.installer.sha256 = sha256 == "self"_L1 ? self : sha256;
        manifest.installer.applicationSha256 = applicationSha256 == "self"_L1 ? self : applicationSha256;
        manifest.installer.size = size;
        QCOMPARE(announcesInstallerUpdate(manifest, kVersion, executable), announced);
    }

    // Progress text for the installer download. With total zero or negative the text ends in "…"
    // and shows no percentage. Otherwise the percentage is received * 100 / total, truncated, so
    // 1023 of 1024 shows 99% and only the full 1024 shows 100%.
    void downloadProgress_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<DownloadResume>("resume");
        QTest::addColumn<QString>("text");
        // The resume kind changes only the opening words (plain, "Resuming", or "Connection lost;
        // resuming"); the percentage rule is the same for all three.
        const auto none = DownloadResume::None;
        const auto resumed = DownloadResume::Resumed;
        const auto afterDrop = DownloadResume::AfterDrop;
        QTest::newRow("unknown total")
            << qint64(10) << qint64(0) << none << u"Downloading installer update…"_s;
        QTest::newRow("negative total")
            << qint64(10) << qint64(-1) << none << u"Downloading installer update…"_s;
        QTest::newRow("half") << qint64(512) << qint64(1024) << none
                              << u"Downloading installer update · 50%"_s;
        QTest::newRow("almost") << qint64(1023) << qint64(1024) << none
                                << u"Downloading installer update · 99%"_s;
        QTest::newRow("done") << qint64(1024) << qint64(1024) << none
                              << u"Downloading installer update · 100%"_s;
        QTest::newRow("resumed, no total")
            << qint64(400) << qint64(-1) << resumed << u"Resuming the installer update download…"_s;
        QTest::newRow("resumed, half")
            << qint64(512) << qint64(1024) << resumed << u"Resuming the installer update download · 50%"_s;
        QTest::newRow("after a drop, no total")
            << qint64(400) << qint64(0) << afterDrop
            << u"Connection lost; resuming the installer update download…"_s;
        QTest::newRow("after a drop, almost")
            << qint64(1023) << qint64(1024) << afterDrop
            << u"Connection lost; resuming the installer update download · 99%"_s;
    }

    void downloadProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(DownloadResume, resume);
        QFETCH(QString, text);
        QCOMPARE(installerDownloadProgressText(received, total, resume), text);
    }

    // Rows for four rules at once. Only Installed and Updated let the action open the product. The
    // update batch queues UpdateAvailable and Failed, the install batch queues only NotInstalled,
    // and countsAsUpdate agrees with the update-batch column in every row.
    void jobRules_data()
    {
        QTest::addColumn<CardState>("state");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("inUpdateBatch");
        QTest::addColumn<bool>("inInstallBatch");
        QTest::newRow("not installed") << CardState::NotInstalled << false << false << true;
        QTest::newRow("installed") << CardState::Installed << true << false << false;
        QTest::newRow("update available") << CardState::UpdateAvailable << false << true << false;
        QTest::newRow("queued") << CardState::Queued << false << false << false;
        QTest::newRow("working") << CardState::Working << false << false << false;
        QTest::newRow("updated") << CardState::Updated << true << false << false;
        // A failed job counts as an update, and "Update All" runs it again.
        QTest::newRow("failed") << CardState::Failed << false << true << false;
    }

    void jobRules()
    {
        QFETCH(CardState, state);
        QFETCH(bool, opens);
        QFETCH(bool, inUpdateBatch);
        QFETCH(bool, inInstallBatch);
        QCOMPARE(actionButtonOpensProduct(state), opens);
        QCOMPARE(batchQueues(state, true), inUpdateBatch);
        QCOMPARE(batchQueues(state, false), inInstallBatch);
        QCOMPARE(countsAsUpdate(state), inUpdateBatch);
    }

    // Rows for progressBarRange. An unknown total gives maximum 0 and value 0, which QProgressBar
    // draws as a busy indicator. Otherwise the maximum is 1000 and the value is received * 1000 /
    // total, truncated and capped: 1 of 3 gives 333, and 300 of 200 gives 1000. The GiB rows carry
    // byte counts beyond int range.
    void cardProgress_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("no total") << qint64(50) << qint64(0) << 0 << 0;
        QTest::newRow("negative total") << qint64(50) << qint64(-1) << 0 << 0;
        QTest::newRow("a quarter") << qint64(50) << qint64(200) << 1000 << 250;
        QTest::newRow("truncated") << qint64(1) << qint64(3) << 1000 << 333;
        QTest::newRow("done") << qint64(1) << qint64(1) << 1000 << 1000;
        QTest::newRow("beyond the total") << qint64(300) << qint64(200) << 1000 << 1000;
        QTest::newRow("half of 6 GiB")
            << qint64(3) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024 << 1000 << 500;
        QTest::newRow("6 of 6 GiB") << qint64(6) * 1024 * 1024 * 1024 << qint64(6) * 1024 * 1024 * 1024
                                    << 1000 << 1000;
    }

    void cardProgress()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, maximum);
        QFETCH(int, value);
        const ProgressBarRange range = progressBarRange(received, total);
        QCOMPARE(range.maximum, maximum);
        QCOMPARE(range.value, value);
    }

    // Rows for productMenuEntries. Open-folder and repair are enabled only when the product is
    // installed. Older releases show only with archives and not elevated. Uninstall shows whenever
    // the product is installed, but is disabled while a job runs.
    void productMenu_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("hasArchives");
        QTest::addColumn<bool>("elevated");
        QTest::addColumn<bool>("folderAndRepair");
        QTest::addColumn<bool>("olderReleases");
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<bool>("jobRunning");
        QTest::addColumn<bool>("uninstallEnabled");
        QTest::newRow("not installed")
            << false << false << false << false << false << false << false << false;
        QTest::newRow("not installed, archives")
            << false << true << false << false << true << false << false << false;
        QTest::newRow("installed") << true << false << false << true << false << true << false << true;
        QTest::newRow("installed, archives")
            << true << true << false << true << true << true << false << true;
        QTest::newRow("installed elevated, archives")
            << true << true << true << true << false << true << false << true;
        // An uninstall cannot wait for a running job: offered, but disabled.
        QTest::newRow("installed, a job runs")
            << true << false << false << true << false << true << true << false;
    }

    void productMenu()
    {
        QFETCH(bool, installed);
        QFETCH(bool, hasArchives);
        QFETCH(bool, elevated);
        QFETCH(bool, folderAndRepair);
        QFETCH(bool, olderReleases);
        QFETCH(bool, uninstall);
        QFETCH(bool, jobRunning);
        QFETCH(bool, uninstallEnabled);
        const ProductMenuEntries entries = productMenuEntries(installed, hasArchives, elevated, jobRunning);
        QCOMPARE(entries.uninstallEnabled, uninstallEnabled);
        QCOMPARE(entries.openFolderEnabled, folderAndRepair);
        QCOMPARE(entries.repairEnabled, folderAndRepair);
        QCOMPARE(entries.olderReleasesShown, olderReleases);
        QCOMPARE(entries.uninstallShown, uninstall);
    }

    // isSameRelease needs an equal version and a digest equal apart from case; a new version or a
    // rebuilt package (a different digest) is a different release.
    void sameRelease_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<bool>("same");
        QTest::newRow("same build") << kVersion << kDigest << true;
        QTest::newRow("digest in capitals") << kVersion << kDigest.toUpper() << true;
        QTest::newRow("new version") << u"2026 - v0.8.19-alpha"_s << kDigest << false;
        QTest::newRow("rebuilt package") << kVersion << QString(64, u'c') << false;
    }

    void sameRelease()
    {
        QFETCH(QString, version);
        QFETCH(QString, sha256);
        QFETCH(bool, same);
        Product adopted = product();
        adopted.version = version;
        adopted.sha256 = sha256;
        QCOMPARE(isSameRelease(product(), adopted), same);
    }

    // archivedRelease takes the version, URL, digest, size and block map from the archive entry.
    // It clears package and packageRoot so no local package of the current release is reused, and
    // keeps the id, name and changelog of the current product.
    void olderReleaseReplacesTheDownload()
    {
        Product current = product();
        current.package = u"../Orvane Encoder/current.zip"_s;
        current.packageRoot = u"root"_s;
        current.name = u"Orvane Encoder"_s;
        // Brace-initialised in member order: version, URL, digest, size, an empty string, then the
        // block map as URL, digest and size.
        const ProductArchive archive{u"2026 - v0.8.17-alpha"_s,
                                     u"https://host/old.zip"_s,
                                     QString(64, u'b'),
                                     42,
                                     QString(),
                                     {u"https://host/old.blockmap.json"_s, QString(64, u'c'), 7}};
        const Product older = archivedRelease(current, archive);
        QCOMPARE(older.version, archive.version);
        QCOMPARE(older.blockMap.url, archive.blockMap.url);
        QCOMPARE(older.url, archive.url);
        QCOMPARE(older.sha256, archive.sha256);
        QCOMPARE(older.size, archive.size);
        QCOMPARE(older.packageRoot, QString());
        QCOMPARE(older.package, QString());
        QCOMPARE(older.id, current.id);
        QCOMPARE(older.name, current.name);
        QCOMPARE(older.changelog.entries, current.changelog.entries);
    }

    // restoredWindowSize raises a saved size to the minimum 920 × 640 (800 × 500 becomes 920 ×
    // 640), uses 1120 × 730 when nothing was saved, and clamps each dimension to the screen when
    // its size is known. The minimum itself shrinks to a small screen, so 500 × 400 on an 800 ×
    // 600 screen becomes 800 × 600.
    void restoredSize_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("restored");
        QTest::newRow("too small") << QSize(800, 500) << QSize() << QSize(920, 640);
        QTest::newRow("too low") << QSize(1000, 500) << QSize() << QSize(1000, 640);
        QTest::newRow("large") << QSize(1600, 900) << QSize() << QSize(1600, 900);
        QTest::newRow("none") << QSize() << QSize() << QSize(1120, 730);
        QTest::newRow("fits the screen") << QSize(1300, 800) << QSize(1600, 1000) << QSize(1300, 800);
        QTest::newRow("saved on a larger screen")
            << QSize(3000, 2000) << QSize(1600, 1000) << QSize(1600, 1000);
        QTest::newRow("absurd") << QSize(99999, 99999) << QSize(1920, 1170) << QSize(1920, 1170);
        QTest::newRow("wider only") << QSize(2500, 700) << QSize(1600, 1000) << QSize(1600, 700);
        QTest::newRow("default on a small screen") << QSize() << QSize(1024, 700) << QSize(1024, 700);
        // A screen smaller than the minimum: the window fits it, and scrolls inside.
        QTest::newRow("screen below the minimum") << QSize(3000, 2000) << QSize(800, 600) << QSize(800, 600);
        QTest::newRow("screen below the minimum height")
            << QSize() << QSize(1024, 600) << QSize(1024, 600);
        QTest::newRow("saved small on a small screen") << QSize(500, 400) << QSize(800, 600) << QSize(800, 600);
    }

    void restoredSize()
    {
        QFETCH(QSize, saved);
        QFETCH(QSize, available);
        QFETCH(QSize, restored);
        QCOMPARE(restoredWindowSize(saved, available), restored);
    }

    // restoredWindowGeometry centres the restored size in the available rectangle: (1600 − 1000) /
    // 2 = 300 and (1000 − 700) / 2 = 150. A size clamped to fill the screen lands on its origin,
    // even on a second screen at 1600, 30.
    void restoredGeometry_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("restored");
        QTest::newRow("centred") << QSize(1000, 700) << QRect(0, 0, 1600, 1000) << QRect(300, 150, 1000, 700);
        QTest::newRow("second screen")
            << QSize(3000, 2000) << QRect(1600, 30, 1280, 994) << QRect(1600, 30, 1280, 994);
        QTest::newRow("small screen: all of it on the screen")
            << QSize() << QRect(0, 24, 800, 576) << QRect(0, 24, 800, 576);
    }

    void restoredGeometry()
    {
        QFETCH(QSize, saved);
        QFETCH(QRect, available);
        QFETCH(QRect, restored);
        QCOMPARE(restoredWindowGeometry(saved, available), restored);
    }

    // minimumWindowSize is 920 × 640 limited by the screen in each dimension separately: a 1024 ×
    // 600 screen gives 920 × 600, and an unknown screen keeps the full minimum.
    void minimumSize_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("minimum");
        QTest::newRow("unknown screen") << QSize() << QSize(920, 640);
        QTest::newRow("large screen") << QSize(1920, 1170) << QSize(920, 640);
        QTest::newRow("1024 × 600") << QSize(1024, 600) << QSize(920, 600);
        QTest::newRow("800 × 600") << QSize(800, 600) << QSize(800, 600);
    }

    void minimumSize()
    {
        QFETCH(QSize, available);
        QFETCH(QSize, minimum);
        QCOMPARE(minimumWindowSize(available), minimum);
    }

    // fittedDialogGeometry centres the dialog on its parent, then shifts and clips it into the
    // room. On a parent at 100, 100 sized 1120 × 730 the centre is 660, 465, which gives 390, 215.
    // With no parent it centres in the room; with no room it centres on the parent without
    // clamping.
    void fittedDialog_data()
    {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QRect>("room");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("centred on its parent")
            << QSize(540, 500) << QRect(100, 100, 1120, 730) << QRect(0, 0, 1920, 1200)
            << QRect(390, 215, 540, 500);
        // The parent's centre x is −40, so the dialog would start at −310 and is pushed to 0; y
        // stays at 765 − 250 = 515.
        QTest::newRow("parent partly off the screen")
            << QSize(540, 500) << QRect(-600, 400, 1120, 730) << QRect(0, 0, 1920, 1200)
            << QRect(0, 515, 540, 500);
        // The 700-pixel height is clipped to the 600-pixel room, so y is 0 and x is 400 − 270 =
        // 130.
        QTest::newRow("taller than the screen") << QSize(540, 700) << QRect(0, 0, 800, 600)
                                                << QRect(0, 0, 800, 600) << QRect(130, 0, 540, 600);
        QTest::newRow("no parent") << QSize(650, 460) << QRect() << QRect(0, 24, 800, 576)
                                   << QRect(75, 82, 650, 460);
        QTest::newRow("unknown screen") << QSize(650, 460) << QRect(0, 0, 1120, 730) << QRect()
                                        << QRect(235, 135, 650, 460);
    }

    void fittedDialog()
    {
        QFETCH(QSize, wanted);
        QFETCH(QRect, parent);
        QFETCH(QRect, room);
        QFETCH(QRect, fitted);
        QCOMPARE(fittedDialogGeometry(wanted, parent, room), fitted);
    }

    // reachableWindowPosition keeps part of the window inside the room. Vertically the top may not
    // go above y 30 and may go down only to 1136, leaving 64 rows above the room's bottom row of
    // 1199. Horizontally 120 pixels stay inside: −1000 + 1120 = 120 on the left and 1920 − 1800 =
    // 120 on the right.
    void reachablePosition_data()
    {
        QTest::addColumn<QPoint>("wanted");
        QTest::addColumn<QPoint>("reached");
        // A 1120 × 730 window on a 1920 × 1170 room below a 30-pixel panel.
        QTest::newRow("inside") << QPoint(200, 100) << QPoint(200, 100);
        QTest::newRow("above the top") << QPoint(200, -600) << QPoint(200, 30);
        QTest::newRow("below the bottom") << QPoint(200, 1190) << QPoint(200, 1136);
        QTest::newRow("off the left") << QPoint(-1100, 100) << QPoint(-1000, 100);
        QTest::newRow("off the right") << QPoint(1900, 100) << QPoint(1800, 100);
    }

    void reachablePosition()
    {
        QFETCH(QPoint, wanted);
        QFETCH(QPoint, reached);
        QCOMPARE(reachableWindowPosition(wanted, QSize(1120, 730), QRect(0, 30, 1920, 1170)), reached);
    }

    // Only the download stage is measured; verify, extract, activate and uninstall are not.
    void measuredStages_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("measured");
        QTest::newRow("download") << u"download"_s << true;
        QTest::newRow("verify") << u"verify"_s << false;
        QTest::newRow("extract") << u"extract"_s << false;
        QTest::newRow("activate") << u"activate"_s << false;
        QTest::newRow("uninstall") << u"uninstall"_s << false;
    }

    void measuredStages()
    {
        QFETCH(QString, stage);
        QFETCH(bool, measured);
        QCOMPARE(stageIsMeasured(stage), measured);
    }

    // startsTitleBarDrag accepts only the left button with y from 0 through 64, so 65 does not
    // drag. A right click inside the bar does not drag either.
    void titleBarDrag_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("drags");
        QTest::newRow("left at the bar's edge") << int(Qt::LeftButton) << 64 << true;
        QTest::newRow("left below the bar") << int(Qt::LeftButton) << 65 << false;
        QTest::newRow("left at the top") << int(Qt::LeftButton) << 0 << true;
        QTest::newRow("right in the bar") << int(Qt::RightButton) << 10 << false;
    }

    void titleBarDrag()
    {
        QFETCH(int, button);
        QFETCH(int, y);
        QFETCH(bool, drags);
        QCOMPARE(startsTitleBarDrag(Qt::MouseButton(button), QPoint(300, y)), drags);
    }

    // resizeBorderWidth is 8 logical pixels times the device pixel ratio, rounded half up, but
    // never below 6: 1.0625 × 8 = 8.5 gives 9, and 0.5 × 8 = 4 is raised to 6.
    void borderWidth_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<int>("width");
        QTest::newRow("1.0") << 1.0 << 8;
        QTest::newRow("1.25") << 1.25 << 10;
        QTest::newRow("1.5") << 1.5 << 12;
        QTest::newRow("2.0") << 2.0 << 16;
        QTest::newRow("0.75") << 0.75 << 6;
        QTest::newRow("0.5") << 0.5 << 6;
        QTest::newRow("1.0625 rounds half up") << 1.0625 << 9;
    }

    void borderWidth()
    {
        QFETCH(double, ratio);
        QFETCH(int, width);
        QCOMPARE(resizeBorderWidth(ratio), width);
    }

    // Both edges are inclusive, so each band is 8 pixels wide: the left band is x 100..107 and the
    // right band is 1093..1100. A point in two bands reports both edges, and x 99 is outside the
    // window entirely.
    void hitTest_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<unsigned>("edges");

        // Screen rectangle 100..1100 × 50..750, border 8.
        QTest::newRow("top left corner") << 100 << 50 << unsigned(ResizeEdgeTop | ResizeEdgeLeft);
        QTest::newRow("inside both bands") << 107 << 57 << unsigned(ResizeEdgeTop | ResizeEdgeLeft);
        QTest::newRow("top right") << 1100 << 57 << unsigned(ResizeEdgeTop | ResizeEdgeRight);
        QTest::newRow("bottom left") << 107 << 743 << unsigned(ResizeEdgeBottom | ResizeEdgeLeft);
        QTest::newRow("bottom right") << 1093 << 750 << unsigned(ResizeEdgeBottom | ResizeEdgeRight);
        QTest::newRow("left") << 100 << 400 << unsigned(ResizeEdgeLeft);
        QTest::newRow("just past the left band") << 108 << 400 << unsigned(ResizeEdgeNone);
        QTest::newRow("right band starts") << 1093 << 400 << unsigned(ResizeEdgeRight);
        QTest::newRow("just before the right band") << 1092 << 400 << unsigned(ResizeEdgeNone);
        QTest::newRow("top") << 600 << 50 << unsigned(ResizeEdgeTop);
        QTest::newRow("bottom") << 600 << 750 << unsigned(ResizeEdgeBottom);
        QTest::newRow("middle") << 600 << 400 << unsigned(ResizeEdgeNone);
        QTest::newRow("outside") << 99 << 400 << unsigned(ResizeEdgeNone);
    }

    void hitTest()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(unsigned, edges);
        // Border width 8 matches resizeBorderWidth(1.0), so these bands are what a window at ratio
        // 1.0 would use.
        QCOMPARE(resizeEdgesAt({100, 50, 1100, 750}, x, y, 8), edges);
    }

    // resizedGeometry moves only the dragged edges by the delta, then clamps width and height
    // between the minimum and maximum. Dragging left or top keeps the opposite edge fixed: left by
    // +300 would leave 700, is held at 920, and so x = 1100 − 920 = 180.
    void followedResize_data()
    {
        QTest::addColumn<unsigned>("edges");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("geometry");

        // From 100,50 1000 × 700, at least 920 × 640, at most 1200 × 800.
        QTest::newRow("bottom right grows")
            << unsigned(ResizeEdgeBottom | ResizeEdgeRight) << QPoint(60, 40) << QRect(100, 50, 1060, 740);
        QTest::newRow("bottom right held at the minimum")
            << unsigned(ResizeEdgeBottom | ResizeEdgeRight) << QPoint(-500, -500) << QRect(100, 50, 920, 640);
        QTest::newRow("right held at the maximum")
            << unsigned(ResizeEdgeRight) << QPoint(900, 900) << QRect(100, 50, 1200, 700);
        QTest::newRow("top left keeps the bottom right corner")
            << unsigned(ResizeEdgeTop | ResizeEdgeLeft) << QPoint(-30, -20) << QRect(70, 30, 1030, 720);
        QTest::newRow("left held at the minimum keeps the right edge")
            << unsigned(ResizeEdgeLeft) << QPoint(300, 0) << QRect(180, 50, 920, 700);
        // Top by −400 would make the height 1100; it is held at 800 with the bottom at 750
        // unchanged, so y = 750 − 800 = −50.
        QTest::newRow("top held at the maximum keeps the bottom edge")
            << unsigned(ResizeEdgeTop) << QPoint(0, -400) << QRect(100, -50, 1000, 800);
    }

    void followedResize()
    {
        QFETCH(unsigned, edges);
        QFETCH(QPoint, delta);
        QFETCH(QRect, geometry);
        QCOMPARE(resizedGeometry({100, 50, 1000, 700}, edges, delta, {920, 640}, {1200, 800}), geometry);
    }

    // With no window, answerResizeHitTest declines and must not write the result: the value is
    // primed with 42 and still has to be 42 afterwards.
    void noHitTestAnswersOutsideWindows()
    {
        std::intptr_t result = 42;
        QVERIFY(!answerResizeHitTest(nullptr, 1.0, false, &result));
        QCOMPARE(result, std::intptr_t(42));
    }
};

// QTEST_MAIN supplies main() and runs every private slot. The .moc include is needed because a
// Q_OBJECT class declared in a .cpp file has its meta-object code generated into that file.
QTEST_MAIN(DashboardRulesTest)
#include "tst_dashboardrules.moc"
