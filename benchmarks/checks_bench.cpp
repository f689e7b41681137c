// Simulates open dashboards checking the update feed, with the installer's own check code, against
// a real HTTPS server, and prints what the host sees.
//
// Usage: orvane-bench-checks CA_PEM WWW_DIR KEY_PEM STATE_DIR INSTALLATIONS HOURS on|off
//
// Every installation has its own settings and cache folder under STATE_DIR and so its own stored
// catalog, validators and rollout number. All open their dashboards at virtual time 0 (the worst
// case: a fleet that starts together) and check at once; after that each checks on the periodic
// schedule (periodicCheckDelay; "off" uses its mean interval for everyone instead, as a schedule
// without jitter would). At virtual hour 1 a new release is published with a rollout to 10 % of
// installations. Checks run one after another in virtual-time order, each a real check through
// checkFeedManifest against the server that serves WWW_DIR; the request counts are placed at the
// checks' virtual times. Prints "name value" lines for checks.sh.
#include "benchmarks/testca.h"
#include "catalog/channels.h"
#include "catalog/checkschedule.h"
#include "catalog/feedmanifest.h"
#include "catalog/rollout.h"
#include "catalog/trustedstate.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/updateendpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <queue>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// The new release goes out at virtual second 3600, so the horizon must be longer than this for the
// release to happen during the run.
constexpr qint64 kReleaseAtSeconds = 3600;
// Periodic requests are summed into 600-second buckets, and the peak bucket is scaled by 3600/600
// = 6; for example, 40 requests in one bucket reports 240 per hour.
constexpr qint64 kBucketSeconds = 600;
const QString kDigest = u"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b"_s;

// Builds the one catalog entry for the encoder. When rollout is set it adds an active rollout at
// 10 percent that names 1.0 as the previous version.
QJsonObject product(const QString& version, bool rollout)
{
    QJsonObject entry{{u"id"_s, u"encoder"_s},
                      {u"name"_s, u"Orvane Encoder"_s},
                      {u"version"_s, version},
                      {u"installFolder"_s, u"Orvane Encoder"_s},
                      {u"executable"_s, u"Orvane Encoder.exe"_s},
                      {u"kind"_s, u"application"_s},
                      {u"url"_s, u"packages/encoder-%1.zip"_s.arg(version)},
                      {u"sha256"_s, kDigest},
                      {u"size"_s, 48'000'000},
                      {u"tagline"_s, u"Fast, faithful encodes."_s},
                      {u"changelog"_s, QJsonObject{{u"entries"_s, QJsonArray{u"Faster start-up."_s}}}},
                      {u"archives"_s, QJsonArray{QJsonObject{{u"version"_s, u"1.0"_s},
                                                             {u"url"_s, u"packages/encoder-1.0.zip"_s},
                                                             {u"sha256"_s, kDigest},
                                                             {u"size"_s, 47'000'000}}}}};
    if (rollout)
        entry.insert(u"rollout"_s, QJsonObject{{u"percent"_s, 10}, {u"state"_s, u"active"_s}, {u"previous"_s, u"1.0"_s}});
    return entry;
}

// Writes the manifest and then its signature over the same bytes, each through QSaveFile so the
// file is replaced only on commit. Returns false at the first open, write or commit failure.
// publishedAt uses the wall clock, not virtual time: one minute ago for the rollout release and
// one hour ago otherwise.
bool publish(const QString& www, const QByteArray& key, const QString& version, bool rollout)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject root{{u"schema"_s, 2},
                           {u"suiteVersion"_s, version},
                           {u"channel"_s, u"Stable"_s},
                           {u"channels"_s, QJsonArray{u"stable"_s, u"beta"_s}},
                           {u"publishedAt"_s, now.addSecs(rollout ? -60 : -3600).toString(Qt::ISODate)},
                           {u"expiresAt"_s, now.addDays(30).toString(Qt::ISODate)},
                           {u"products"_s, QJsonArray{product(version, rollout)}}};
    const QByteArray bytes = QJsonDocument(root).toJson();
    const QString folder = www + u"/orvane-suite/windows-x64/"_s;
    QDir().mkpath(folder);
    for (const auto& [name, content] : {std::pair{u"manifest.json"_s, bytes},
                                        std::pair{u"manifest.json.sig"_s, signPayload(key, bytes)}}) {
        QSaveFile file(folder + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return false;
        // Lets group and others read the files, not only the owner.
        QFile::setPermissions(folder + name, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }
    return true;
}

// One scheduled check. operator> together with std::greater turns the priority queue into a
// min-heap on at, so the earliest check pops first. Equal times pop in no set order.
struct Event
{
    qint64 at; // virtual seconds
    int installation;
    // Set only for the first check at time 0. Such checks stay out of the buckets and the periodic
    // and changed counts.
    bool startup;
    bool operator>(const Event& other) const { return at > other.at; }
};

// Points the settings store and the cache at one installation's folders.
void become(const QString& stateDir, int installation)
{
    const QString root = stateDir + u"/"_s + QString::number(installation);
    // Every QSettings opened from here on, including inside the check code, uses this
    // installation's config folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + u"/config"_s);
    qputenv("XDG_CACHE_HOME", (root + u"/cache"_s).toLocal8Bit());
}

} // namespace

int main(int argc, char* argv[])
{
    // The organization and application names decide where default QSettings store their data,
    // which sits under the folder set in become().
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
    QCoreApplication::setApplicationName(u"Orvane Suite"_s);
    const QStringList args = app.arguments();
    // Eight arguments: the program name plus the seven listed in the usage line.
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: orvane-bench-checks CA_PEM WWW_DIR KEY_PEM STATE_DIR INSTALLATIONS HOURS on|off\n");
        return 2;
    }
    QFile keyFile(args.at(3));
    if (!trustCaFile(args.at(1)) || !keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the CA or the key\n");
        return 2;
    }
    const QString www = args.at(2);
    const QByteArray key = keyFile.readAll();
    const QString stateDir = args.at(4);
    const int installations = args.at(5).toInt();
    // Hours become virtual seconds; for example, 24 gives 86400.
    const qint64 horizon = args.at(6).toLongLong() * 3600;
    const bool jitter = args.at(7) == u"on"_s;
    // Version 1.0 is published without a rollout before any check runs, so the time-0 checks all
    // see it.
    if (installations < 1 || horizon <= kReleaseAtSeconds || !publish(www, key, u"1.0"_s, false))
        return 2;

    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    for (int installation = 0; installation < installations; ++installation)
        events.push({0, installation, true});

    const QString feed = defaultManifestUrl();
    // One slot per 600 seconds plus one; for example, 86400 seconds gives 145 slots. Events are
    // kept below the horizon, so the index always fits.
    std::vector<qint64> buckets(std::size_t(horizon / kBucketSeconds + 1), 0);
    // Overwritten on each successful check, so it holds each installation's latest result.
    std::vector<char> offeredNew(std::size_t(installations), 0);
    qint64 checks = 0, failures = 0, idleChecks = 0, idleRequests = 0, changedChecks = 0, changedRequests = 0;
    qint64 periodicRequests = 0;
    bool released = false;
    QString firstError;
    QElapsedTimer wall;
    wall.start();
    while (!events.empty()) {
        const Event event = events.top();
        events.pop();
        // Events pop in time order, so publishing at the first event at or after 3600 means every
        // later check can see 1.1.
        if (!released && event.at >= kReleaseAtSeconds) {
            if (!publish(www, key, u"1.1"_s, true))
                return 2;
            released = true;
        }
        // Must come before the check so the check reads and updates this installation's own
        // validators and cache.
        become(stateDir, event.installation);
        FeedCheck check;
        QString error;
        Manifest manifest = checkFeedManifest(feed, &check, &error);
        ++checks;
        // A check with no products, or one whose catalog date is refused, counts as a failure.
        // Only the first error text is kept.
        if (manifest.products.isEmpty() || !admitCatalogDate(manifest, &error)) {
            ++failures;
            if (firstError.isEmpty())
                firstError = error;
        } else {
            // Read from the settings that become() just selected, so each installation has its own
            // number.
            const quint32 number = rolloutNumber(TrustScope::User);
            // Reports 1.0 as the installed version of every product.
            applyRollouts(manifest, number, false, [](const Product&) { return u"1.0"_s; });
            // The catalog holds a single product, so first() is the encoder.
            offeredNew[std::size_t(event.installation)] = manifest.products.first().version == u"1.1"_s;
        }
        // Unchanged checks count as idle even at startup. Changed checks count only when periodic.
        if (check.unchanged) {
            ++idleChecks;
            idleRequests += check.requests;
        } else if (!event.startup) {
            ++changedChecks;
            changedRequests += check.requests;
        }
        // Startup checks all land at time 0 and are kept out of the per-hour figures.
        if (!event.startup) {
            buckets[std::size_t(event.at / kBucketSeconds)] += check.requests;
            periodicRequests += check.requests;
        }
        // With jitter each check draws a new delay; without it every installation waits the same
        // mean, so the fleet stays in step.
        const qint64 delay =
            jitter ? std::chrono::duration_cast<std::chrono::seconds>(nextPeriodicCheckDelay()).count()
                   : std::chrono::duration_cast<std::chrono::seconds>(kPeriodicCheckMean).count();
        // A next check that would fall at or past the horizon is dropped, so the queue drains and
        // the loop ends.
        if (event.at + delay < horizon)
            events.push({event.at + delay, event.installation, false});
    }

    const qint64 peakBucket = *std::max_element(buckets.begin(), buckets.end());
    const double hours = double(horizon) / 3600.0;
    // Averages periodic requests over the whole horizon, including the hour before the release.
    const double mean = double(periodicRequests) / hours;
    const double peak = double(peakBucket) * 3600.0 / double(kBucketSeconds);
    // Counts installations whose last successful check offered 1.1.
    const qint64 offered = std::count(offeredNew.begin(), offeredNew.end(), 1);
    std::printf("installations %d\n", installations);
    std::printf("checks %lld\n", static_cast<long long>(checks));
    std::printf("failures %lld\n", static_cast<long long>(failures));
    std::printf("idle_checks %lld\n", static_cast<long long>(idleChecks));
    std::printf("idle_requests %lld\n", static_cast<long long>(idleRequests));
    std::printf("changed_checks %lld\n", static_cast<long long>(changedChecks));
    std::printf("changed_requests %lld\n", static_cast<long long>(changedRequests));
    std::printf("periodic_requests %lld\n", static_cast<long long>(periodicRequests));
    std::printf("peak_per_hour %.1f\n", peak);
    std::printf("mean_per_hour %.1f\n", mean);
    std::printf("offered_new %lld\n", static_cast<long long>(offered));
    // Share as a percentage; for example, 100 offered out of 1000 prints 10.00.
    std::printf("offered_share %.2f\n", 100.0 * double(offered) / double(installations));
    std::printf("wall_seconds %.1f\n", double(wall.elapsed()) / 1000.0);
    if (!firstError.isEmpty())
        std::fprintf(stderr, "first failure: %s\n", qPrintable(firstError));
    // Any failed check makes the exit status 1, while the counts are still printed.
    return failures == 0 ? 0 : 1;
}
