// orvane-publish as a release pipeline runs it: strict descriptions, releases for another host,
// signing keys from CI, a push that never shows a half release, verify through key statements and
// rotations, stopped and failed releases that leave nothing, modes whatever the umask, excluded
// files, dry runs and products carried over.
#include "buildconfig.h"
#include "catalog/blockmap.h"
#include "catalog/manifest.h"
#include "tests/publish/releasefixtures.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/release.h"
#include "tools/orvane-publish/releasecheck.h"
#include "transport/filedigest.h"
#include "transport/keystatement.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kRootKey = kFixtures + u"test-signing-key.pem"_s;
const QString kReleaseKey = kFixtures + u"test-release-key.pem"_s;

using Change = std::function<void(QJsonObject& description)>;

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runPublish(const QStringList& arguments, const QProcessEnvironment& environment = {},
               const QByteArray& input = {}, const QString& folder = {})
{
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(QStringLiteral(ORVANE_PUBLISH_PATH), arguments);
    if (!process.waitForStarted())
        return {};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// The product at `index` of the description, changed.
Change inProduct(int index, const std::function<void(QJsonObject&)>& change)
{
    return [=](QJsonObject& description) {
        changeProduct(description, index, change);
    };
}

Change set(const QString& key, const QJsonValue& value)
{
    return [=](QJsonObject& description) { description.insert(key, value); };
}

Change drop(const QStringList& keys)
{
    return [=](QJsonObject& description) {
        for (const QString& key : keys)
            description.remove(key);
    };
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QStringList packageEntries(const QString& mapPath, qint64 packageSize)
{
    BlockMap map;
    if (!parseBlockMap(readAll(mapPath), packageSize, &map))
        return {u"unreadable map"_s};
    QStringList names = map.folders;
    for (const PackageFile& file : map.files)
        names.append(file.path);
    names.sort();
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Change)

class PublishPipelineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        QVERIFY(writeTree(path(u"trees/encoder"_s), encoderTree()));
        QVERIFY(writeTree(path(u"trees/plugin"_s), pluginTree()));
    }

    void descriptionMistakes_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("message");
        const QString encoder = u"products[0] (\"encoder\")"_s;

        QTest::newRow("misspelt date") << set(u"publshedAt"_s, u"2026-01-01T00:00:00Z"_s)
                                       << u"The release description has an unknown member \"publshedAt\" at the "
                                          u"top level; did you mean \"publishedAt\"?"_s;
        QTest::newRow("letter case")
            << set(u"baseURL"_s, u"https://x/"_s)
            << u"The release description has an unknown member \"baseURL\" at the top level; did you mean "
               u"\"baseUrl\"?"_s;
        QTest::newRow("misspelt channel")
            << set(u"chanel"_s, u"Beta"_s)
            << u"The release description has an unknown member \"chanel\" at the top level; did you mean "
               u"\"channel\"?"_s;
        QTest::newRow("product member") << inProduct(0, [](QJsonObject& p) { p.insert(u"archivelimit"_s, 2); })
                                        << u"The release description has an unknown member \"archivelimit\" in "_s +
                                               encoder + u"; did you mean \"archiveLimit\"?"_s;
        QTest::newRow("changelog member")
            << inProduct(0, [](QJsonObject& p) { p.insert(u"changelog"_s, QJsonObject{{u"entry"_s, u"x"_s}}); })
            << u"The release description has an unknown member \"entry\" in the changelog of "_s + encoder +
                   u"; did you mean \"entries\"?"_s;
        QTest::newRow("nothing close") << inProduct(1, [](QJsonObject& p) { p.insert(u"homepage"_s, u"x"_s); })
                                       << u"The release description has an unknown member \"homepage\" in "
                                          u"products[1] (\"motion-obs\")."_s;
        QTest::newRow("misspelt required member") << inProduct(0, [](QJsonObject& p) {
            p.insert(u"executabel"_s, p.take(u"executable"_s));
        }) << u"unknown member \"executabel\" in "_s + encoder + u"; did you mean \"executable\"?"_s;
        QTest::newRow("every missing member named") << inProduct(0, [](QJsonObject& p) {
            p.remove(u"executable"_s);
            p.remove(u"folder"_s);
            p.remove(u"name"_s);
        }) << u"The release description lacks \"name\", \"executable\" and \"folder\" in "_s + encoder + u"."_s;
        QTest::newRow("missing at the top")
            << drop({u"suiteVersion"_s, u"validityDays"_s})
            << u"The release description lacks \"suiteVersion\" and \"validityDays\" at the top level."_s;
        QTest::newRow("installer incomplete")
            << set(u"installer"_s, QJsonObject{{u"version"_s, u"1"_s}, {u"setup"_s, u"a.exe"_s}})
            << u"The release description lacks \"application\" in installer."_s;
        QTest::newRow("number as text") << set(u"validityDays"_s, u"30"_s)
                                        << u"The release description's \"validityDays\" at the top level must be "
                                           u"a whole number."_s;
        QTest::newRow("fraction") << inProduct(0, [](QJsonObject& p) { p.insert(u"archiveLimit"_s, 2.5); })
                                  << u"The release description's \"archiveLimit\" in "_s + encoder +
                                         u" must be a whole number."_s;
        QTest::newRow("text as number") << inProduct(0, [](QJsonObject& p) { p.insert(u"name"_s, 5); })
                                        << u"The release description's \"name\" in "_s + encoder +
                                               u" must be text."_s;
        QTest::newRow("entries not texts") << inProduct(0, [](QJsonObject& p) {
            p.insert(u"changelog"_s, QJsonObject{{u"entries"_s, QJsonArray{u"a"_s, 1}}});
        }) << u"The release description's \"entries\" in the changelog of "_s + encoder +
                  u" must be a list of texts."_s;
        QTest::newRow("products not a list") << set(u"products"_s, QJsonObject())
                                             << u"The release description's \"products\" at the top level must be "
                                                u"a list of objects."_s;
        QTest::newRow("installer not an object")
            << set(u"installer"_s, u"setup.exe"_s)
            << u"The release description's \"installer\" at the top level must be an object."_s;
        QTest::newRow("excludes not texts") << set(u"exclude"_s, QJsonArray{true})
                                            << u"The release description's \"exclude\" at the top level must be a "
                                               u"list of texts."_s;
    }

    void descriptionMistakes()
    {
        QFETCH(Change, change);
        QFETCH(QString, message);
        QJsonObject release = description(u"1.2.0"_s);
        change(release);
        const QString error = this->release(release, u"out"_s);
        QVERIFY2(error.endsWith(message), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path(u"out"_s)));
    }

    void releaseForAnotherHostAndPlatform()
    {
        QJsonObject other = description(u"1.2.0"_s);
        other.insert(u"updateHost"_s, u"updates.example.net"_s);
        other.insert(u"platformFolder"_s, u"windows-arm64"_s);
        QCOMPARE(release(other, u"out"_s), QString());
        const Manifest manifest = parseManifest(readAll(path(u"out/windows-arm64/manifest.json"_s)));
        QCOMPARE(manifest.products.size(), 2);
        QCOMPARE(manifest.products.at(0).url, u"https://updates.example.net/orvane-suite/windows-arm64/packages/"
                                              u"Orvane_Encoder_1.2.0_windows-arm64.zip"_s);

        // verify takes the same settings; without them the locations break the built-in host's rule.
        const QStringList settings{u"--update-host"_s, u"updates.example.net"_s, u"--platform-folder"_s,
                                   u"windows-arm64"_s};
        const Run matching = runPublish(QStringList{u"verify"_s, path(u"out"_s), u"--anchor"_s, kAnchor} + settings);
        QCOMPARE(matching.out, QByteArray());
        QCOMPARE(matching.exitCode, 0);
        const Run builtIn = runPublish({u"verify"_s, path(u"out"_s), u"--anchor"_s, kAnchor});
        QCOMPARE(builtIn.exitCode, 1);

        // The command line stands above the description: the same release for the built-in host.
        writeDescription(other);
        const Run overridden = runPublish({u"release"_s, path(u"description.json"_s), path(u"out-2"_s),
                                           u"--update-host"_s, QString::fromLatin1(kUpdateHost),
                                           u"--platform-folder"_s, u"windows-x64"_s});
        QVERIFY2(overridden.exitCode == 0, overridden.err.constData());
        QCOMPARE(runPublish({u"verify"_s, path(u"out-2"_s), u"--anchor"_s, kAnchor}).exitCode, 0);

        // A base URL off the host the release is for says what to set.
        other.insert(u"baseUrl"_s, u"https://mirror.example/orvane-suite/"_s);
        const QString refused = release(other, u"out-3"_s);
        QVERIFY2(refused.startsWith(u"The release's base URL https://mirror.example/orvane-suite/ is refused: "
                                    u"Update URLs must use HTTPS under updates.example.net/orvane-suite/;"_s),
                 qPrintable(refused));
        QVERIFY2(refused.contains(u"\"updateHost\" or --update-host"_s), qPrintable(refused));
    }

    void signingKeyRoutes_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("file descriptor") << u"fd"_s;
        QTest::newRow("variable with the key") << u"variable"_s;
        QTest::newRow("standard input") << u"stdin"_s;
        QTest::newRow("path on the command line") << u"option"_s;
        QTest::newRow("path in the description") << u"description"_s;
    }

    void signingKeyRoutes()
    {
        QFETCH(QString, route);
        const QByteArray pem = readAll(kRootKey);
        QJsonObject release = description(u"1.2.0"_s);
        if (route != u"description"_s)
            release.remove(u"signingKey"_s);
        writeDescription(release);
        QStringList arguments{u"release"_s, path(u"description.json"_s), path(u"out"_s)};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QByteArray input;
        int descriptor = -1;
        if (route == u"fd"_s) {
            // Inherited by the command, as a CI runner hands over a secret without a file.
            descriptor = ::open(QFile::encodeName(kRootKey).constData(), O_RDONLY);
            QVERIFY(descriptor >= 0);
            environment.insert(u"ORVANE_SIGNING_KEY_FD"_s, QString::number(descriptor));
        } else if (route == u"variable"_s) {
            environment.insert(u"ORVANE_SIGNING_KEY"_s, QString::fromLatin1(pem));
        } else if (route == u"stdin"_s) {
            arguments << u"--signing-key"_s << u"-"_s;
            input = pem;
        } else if (route == u"option"_s) {
            arguments << u"--signing-key"_s << kRootKey;
        }
        const Run run = runPublish(arguments, environment, input);
        if (descriptor >= 0)
            ::close(descriptor);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        QStringList findings;
        QVERIFY(checkRelease(path(u"out"_s), kAnchor, defaultReleaseBaseUrl(),
                             [&](const QString& finding) { findings.append(finding); }));

        // The private key never enters the folder that is served, in any form.
        const QByteArray body = pem.mid(pem.indexOf('\n') + 1, 40);
        const QMap<QString, QByteArray> files = filesOf(path(u"out"_s));
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY2(!it->contains("PRIVATE KEY") && !it->contains(body), qPrintable(it.key()));
    }

    void aKeyThatIsNotOneIsRefusedWithoutShowingIt()
    {
        QJsonObject release = description(u"1.2.0"_s);
        release.remove(u"signingKey"_s);
        writeDescription(release);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString secret = u"-----BEGIN PRIVATE KEY-----\nc2VjcmV0LXRoYXQtaXMtbm90LWEta2V5\n"_s;
        environment.insert(u"ORVANE_SIGNING_KEY"_s, secret);
        const Run run = runPublish({u"release"_s, path(u"description.json"_s), path(u"out"_s)}, environment);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err, QByteArray("The signing key from ORVANE_SIGNING_KEY is not a readable ECDSA P-256 "
                                     "private key.\n"));
        QVERIFY(!QFileInfo::exists(path(u"out"_s)));

        // No key at all names every route.
        environment.remove(u"ORVANE_SIGNING_KEY"_s);
        const Run none = runPublish({u"release"_s, path(u"description.json"_s), path(u"out"_s)}, environment);
        QCOMPARE(none.exitCode, 1);
        QVERIFY2(none.err.startsWith("No signing key: give --signing-key, ORVANE_SIGNING_KEY_FD, ORVANE_SIGNING_KEY"),
                 none.err.constData());
    }

    void pushNeverShowsAHalfRelease()
    {
        // The live folder holds release 1.2.0 with its key statement.
        QVERIFY(writeKeyStatement(u"keys"_s, 1));
        QCOMPARE(release(description(u"1.2.0"_s), u"one"_s, {}, u"keys"_s), QString());
        const QString live = path(u"live"_s);
        // Folders as the README's steps give them, relative to where the command runs.
        QCOMPARE(runPublish({u"push"_s, u"one/"_s, u"live"_s}, {}, {}, m_work->path()).exitCode, 0);
        QCOMPARE(filesOf(live), filesOf(path(u"one"_s)));

        // Release 1.3.0, with the next statement, pushed while the live folder is watched and read.
        TreeSnapshot tree = encoderTree();
        tree[u"lib/codec.dll"_s] = pattern(900 * 1024, 37);
        QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
        QVERIFY(writeKeyStatement(u"keys"_s, 2));
        QCOMPARE(release(description(u"1.3.0"_s), u"two"_s, path(u"one/windows-x64/manifest.json"_s), u"keys"_s),
                 QString());

        const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watcher >= 0);
        QHash<int, QString> folders;
        for (const QString& folder : {u"windows-x64"_s, u"windows-x64/packages"_s}) {
            const int watch = inotify_add_watch(watcher, QFile::encodeName(QDir(live).filePath(folder)).constData(),
                                                IN_MOVED_TO | IN_CLOSE_WRITE);
            QVERIFY(watch >= 0);
            folders.insert(watch, folder);
        }

        // An installer's view while the push runs: a catalog read names only packages already whole.
        std::atomic<bool> pushing = true;
        std::atomic<int> reads = 0;
        QStringList broken;
        std::thread reader([&] {
            do {
                const Manifest manifest = parseManifest(readAll(QDir(live).filePath(u"windows-x64/manifest.json"_s)));
                for (const Product& product : manifest.products) {
                    const QString file = releaseFilePath(defaultReleaseBaseUrl(), live, product.url);
                    if (QFileInfo(file).size() != product.size || fileSha256Hex(file) != product.sha256)
                        broken.append(product.url);
                }
                ++reads;
            } while (pushing || reads < 1);
        });
        const Run push = runPublish({u"push"_s, path(u"two"_s), live});
        pushing = false;
        reader.join();
        QCOMPARE(push.exitCode, 0);
        QCOMPARE(broken, QStringList());
        QCOMPARE(filesOf(live).value(u"windows-x64/manifest.json"_s),
                 readAll(path(u"two/windows-x64/manifest.json"_s)));

        // Every file arrived by a rename, the changing ones last and each signature before what it signs.
        QStringList renamed;
        QStringList writtenInPlace;
        char buffer[64 * 1024];
        ssize_t length = 0;
        while ((length = ::read(watcher, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const QString name = folders.value(event->wd) + u'/' + QFile::decodeName(event->name);
                if (event->mask & IN_MOVED_TO)
                    renamed.append(name);
                else if (!QFileInfo(name).fileName().startsWith(u'.'))
                    writtenInPlace.append(name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watcher);
        QCOMPARE(writtenInPlace, QStringList());
        QCOMPARE(renamed.mid(renamed.size() - 4),
                 QStringList({u"windows-x64/keys.json.sig"_s, u"windows-x64/keys.json"_s,
                              u"windows-x64/manifest.json.sig"_s, u"windows-x64/manifest.json"_s}));
        // Only what changed was written: the new packages, maps and deltas from 1.2.0, not the
        // archived 1.2.0 files.
        const QStringList fresh = renamed.mid(0, renamed.size() - 4);
        QVERIFY(fresh.size() >= 4);
        for (const QString& name : fresh)
            QVERIFY2(name.contains(u"_1.3.0_"_s), qPrintable(name));

        // A published package is never replaced by other bytes.
        QVERIFY(writeFile(path(u"two/windows-x64/packages/Orvane_Encoder_1.3.0_windows-x64.zip"_s), "other"));
        const Run refused = runPublish({u"push"_s, path(u"two"_s), live});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("is already published with other bytes"), refused.err.constData());
    }

    void verifyFollowsKeyStatementsAndRotations()
    {
        QVERIFY(writeKeyStatement(u"keys"_s, 1));
        QCOMPARE(release(description(u"1.2.0"_s), u"out"_s, {}, u"keys"_s), QString());
        const Run verify = runPublish({u"verify"_s, path(u"out"_s), u"--anchor"_s, kAnchor});
        QCOMPARE(verify.out, QByteArray());
        QCOMPARE(verify.exitCode, 0);
        QCOMPARE(verify.err, QByteArray("The catalog is signed by the release key \"test-release\" of the key "
                                        "statement version 1 (root key 1).\n"));

        // The root is rotated: the installer's anchor (root 1) reaches root 2 through the rotation file.
        const QString root2 = path(u"root-2.pem"_s);
        QVERIFY(writeFile(root2, createSigningKey()));
        QCOMPARE(runPublish({u"keys"_s, path(u"keys"_s), kRootKey, u"2"_s, releaseAnchor(), u"--new-root"_s, root2})
                     .exitCode,
                 0);
        QCOMPARE(release(description(u"1.2.0"_s), u"rotated"_s, {}, u"keys"_s), QString());
        QVERIFY(QFileInfo::exists(path(u"rotated/windows-x64/keys-root-2.json.previous-root.sig"_s)));
        QVERIFY(!QFileInfo::exists(path(u"rotated/windows-x64/anchor-root-2.json"_s)));
        const Run rotated = runPublish({u"verify"_s, path(u"rotated"_s), u"--anchor"_s, kAnchor});
        QCOMPARE(rotated.exitCode, 0);
        QCOMPARE(rotated.err, QByteArray("The catalog is signed by the release key \"test-release\" of the key "
                                         "statement version 2 (root key 2).\n"));

        // Without its rotation file the chain breaks, as it does for installers.
        QVERIFY(QFile::remove(path(u"rotated/windows-x64/keys-root-2.json"_s)));
        const Run broken = runPublish({u"verify"_s, path(u"rotated"_s), u"--anchor"_s, kAnchor});
        QCOMPARE(broken.exitCode, 1);
        QCOMPARE(broken.out, QByteArray("The rotation to root key 2 is missing from the update feed.\n"));
    }

    void releaseRefusesKeysThatWouldNotVerify()
    {
        QVERIFY(writeKeyStatement(u"keys"_s, 1));
        // The root key is not a release key of the statement.
        const QString error = release(description(u"1.2.0"_s), u"out"_s, {}, u"keys"_s, kRootKey);
        QVERIFY2(error.startsWith(u"The signing key is not one of the release keys of "_s), qPrintable(error));
        QVERIFY(!QFileInfo::exists(path(u"out"_s)));
        QVERIFY(QFile::remove(path(u"keys/keys.json.sig"_s)));
        QVERIFY(release(description(u"1.2.0"_s), u"out"_s, {}, u"keys"_s).endsWith(u"holds no keys.json.sig."_s));
    }

    void keyStatementsExpireSoonByDefault()
    {
        // The first statement starts its folder.
        const Run made = runPublish({u"keys"_s, path(u"keys"_s), kRootKey, u"1"_s, releaseAnchor()});
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(made.err, QByteArray());
        KeyStatement statement;
        QVERIFY(parseKeyStatement(readAll(path(u"keys/keys.json"_s)), &statement));
        const qint64 days = QDateTime::currentDateTimeUtc().daysTo(statement.expiresAt);
        QVERIFY2(days >= 29 && days <= 30, qPrintable(QString::number(days)));

        const QString later = QDateTime::currentDateTimeUtc().addDays(200).toString(Qt::ISODate);
        const Run longer = runPublish({u"keys"_s, path(u"keys"_s), kRootKey, u"2"_s, later, releaseAnchor()});
        QCOMPARE(longer.exitCode, 0);
        QVERIFY2(longer.err.startsWith("Warning: the statement is valid for 199 days.") ||
                     longer.err.startsWith("Warning: the statement is valid for 200 days."),
                 longer.err.constData());
    }

    void signalsRemoveTheUnfinishedRelease_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalsRemoveTheUnfinishedRelease()
    {
        QFETCH(int, signal);
        // The installer program is a pipe nobody writes: the release waits on it after packing.
        QVERIFY(writeFile(path(u"dist/Orvane Suite Setup.exe"_s), "MZ setup"));
        QCOMPARE(mkfifo(QFile::encodeName(path(u"dist/Orvane Suite.exe"_s)).constData(), 0644), 0);
        QJsonObject withInstaller = description(u"1.2.0"_s);
        withInstaller.insert(u"installer"_s, QJsonObject{{u"version"_s, u"2"_s},
                                                         {u"setup"_s, u"dist/Orvane Suite Setup.exe"_s},
                                                         {u"application"_s, u"dist/Orvane Suite.exe"_s}});
        writeDescription(withInstaller);
        QProcess publish;
        publish.start(QStringLiteral(ORVANE_PUBLISH_PATH),
                      {u"release"_s, path(u"description.json"_s), path(u"out"_s)});
        const auto staged = [&] {
            const QStringList hidden = QDir(m_work->path()).entryList({u".out-*"_s}, QDir::Dirs | QDir::Hidden);
            return !hidden.isEmpty() &&
                   QFileInfo::exists(path(hidden.first() + u"/windows-x64/installer/Orvane Suite Setup.exe"_s));
        };
        QTRY_VERIFY_WITH_TIMEOUT(staged(), 60000);
        ::kill(pid_t(publish.processId()), signal);
        QVERIFY(publish.waitForFinished(60000));
        QCOMPARE(publish.exitCode(), 128 + signal);
        QCOMPARE(publish.readAllStandardError(), QByteArray("Stopped; the unfinished release was removed.\n"));
        QCOMPARE(QDir(m_work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({u"description.json"_s, u"dist"_s, u"trees"_s}));
    }

    void modesAreForServingWhateverTheUmask()
    {
        const mode_t previous = umask(0077);
        const QString error = release(description(u"1.2.0"_s), u"out"_s);
        umask(previous);
        QCOMPARE(error, QString());
        QDirIterator it(path(u"out"_s), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList checked{path(u"out"_s)};
        while (it.hasNext())
            checked.append(it.next());
        QVERIFY(checked.size() > 5);
        for (const QString& entry : checked) {
            struct stat status{};
            QCOMPARE(::lstat(QFile::encodeName(entry).constData(), &status), 0);
            QCOMPARE(status.st_mode & 07777, S_ISDIR(status.st_mode) ? 0755u : 0644u);
        }
    }

    void aFullDiskSaysSo()
    {
        const QString small = path(u"small"_s);
        QVERIFY(QDir().mkpath(small));
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("This test needs to mount a small tmpfs (root with CAP_SYS_ADMIN).");
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
        // A library that does not compress, larger than the disk.
        QByteArray noise(512 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
        QVERIFY(writeTree(path(u"trees/encoder"_s), {{u"lib/noise.bin"_s, noise}}));
        const QString error = release(description(u"1.2.0"_s), u"small/out"_s);
        QVERIFY2(error.startsWith(u"Could not write "_s) && error.endsWith(u": No space left on device."_s),
                 qPrintable(error));
        QCOMPARE(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    void aMissingPreviousPackageIsSaidToBeMissing()
    {
        QCOMPARE(release(description(u"1.2.0"_s), u"previous"_s), QString());
        const QString package = path(u"previous/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s);
        QVERIFY(QFile::remove(package));
        const QString error =
            release(description(u"1.3.0"_s), u"next"_s, path(u"previous/windows-x64/manifest.json"_s));
        QCOMPARE(error, u"The archived package https://%1/orvane-suite/windows-x64/packages/Orvane_Encoder_1.2.0_"
                        u"windows-x64.zip of encoder is missing: it was looked for at %2, beside the previous "
                        u"catalog."_s.arg(QString::fromLatin1(kUpdateHost), package));
    }

    void excludedFilesAreNotPacked_data()
    {
        QTest::addColumn<QStringList>("excludes");
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<QStringList>("packed"); // of the extra files

        const QStringList extra{u".DS_Store"_s, u".git/config"_s, u"lib/._codec.dll"_s, u"lib/codec.pdb"_s,
                                u"presets/Thumbs.db"_s};
        QTest::newRow("default list") << QStringList() << true
                                      << QStringList{u"lib/codec.pdb"_s};
        QTest::newRow("default list and a pattern") << QStringList{u"*.PDB"_s} << true << QStringList();
        QTest::newRow("a path pattern") << QStringList{u"lib/*.pdb"_s} << true << QStringList();
        QTest::newRow("without the default list")
            << QStringList{u".git"_s} << false
            << QStringList{u".DS_Store"_s, u"lib/._codec.dll"_s, u"lib/codec.pdb"_s, u"presets/Thumbs.db"_s};
    }

    void excludedFilesAreNotPacked()
    {
        QFETCH(QStringList, excludes);
        QFETCH(bool, defaults);
        QFETCH(QStringList, packed);
        QVERIFY(writeTree(path(u"trees/encoder"_s), {{u".DS_Store"_s, "x"},
                                                       {u".git/config"_s, "x"},
                                                       {u"lib/._codec.dll"_s, "x"},
                                                       {u"lib/codec.pdb"_s, "x"},
                                                       {u"presets/Thumbs.db"_s, "x"}}));
        ReleaseRequest request = releaseRequest(m_work->path(), description(u"1.2.0"_s), u"out"_s);
        request.excludes = excludes;
        request.defaultExcludes = defaults;
        QCOMPARE(releaseError(request), QString());
        const QString zip = path(u"out/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s);
        QStringList expected = QStringList{u"Orvane Encoder.exe"_s, u"VERSION.txt"_s, u"cache"_s,
                                           u"lib"_s, u"lib/codec.dll"_s, u"locale"_s, u"locale/Résumé.txt"_s,
                                           u"presets"_s, u"presets/Vertical 9x16.json"_s, u"presets/empty.json"_s} +
                               packed;
        if (packed.contains(u".git/config"_s))
            expected.append(u".git"_s);
        expected.sort();
        QCOMPARE(packageEntries(QString(zip).replace(u".zip"_s, u".blockmap.json"_s), QFileInfo(zip).size()),
                 expected);
    }

    void dryRunSaysWhatWouldChangeWithoutWriting()
    {
        QCOMPARE(release(description(u"1.2.0"_s), u"previous"_s), QString());
        QVERIFY(QFile::remove(path(u"trees/encoder/presets/empty.json"_s)));
        QVERIFY(writeTree(path(u"trees/encoder"_s), {{u"README.txt"_s, "new"}, {u"VERSION.txt"_s, "1.3.0\n"}}));
        QJsonObject next = description(u"1.3.0"_s);
        next.remove(u"signingKey"_s); // a dry run needs no key
        writeDescription(next);
        const Run run = runPublish({u"release"_s, path(u"description.json"_s), path(u"next"_s), u"--previous"_s,
                                    path(u"previous/windows-x64/manifest.json"_s), u"--dry-run"_s});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).startsWith(u"encoder 1.2.0 -> 1.3.0: 1 added, 1 removed, 1 changed; 0.7 MiB of files, "
                                        u"packed about "_s),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).contains(u"an installation of 1.2.0 fetches about 0.0 MiB by blocks (0% of the "
                                      u"packed files)."_s),
                 qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(u"motion-obs 1.2.0 -> 1.3.0: 0 added, 0 removed, 0 changed;"_s),
                 qPrintable(lines.at(1)));
        QVERIFY(!QFileInfo::exists(path(u"next"_s)));
        QCOMPARE(QDir(m_work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({u"description.json"_s, u"previous"_s, u"trees"_s}));
    }

    void unchangedProductsAreCarriedOver()
    {
        QCOMPARE(release(description(u"1.2.0"_s), u"one"_s), QString());
        const QString previous = path(u"one/windows-x64/manifest.json"_s);

        // A product left out is refused, naming it, unless it is carried over.
        QJsonObject encoderOnly = description(u"1.3.0"_s);
        encoderOnly.insert(u"products"_s, QJsonArray{encoderOnly.value(u"products"_s).toArray().at(0)});
        QCOMPARE(release(encoderOnly, u"two"_s, previous),
                 u"The product motion-obs (1.2.0) of the previous release is not in the description; list it, or "
                 u"carry it over unchanged with --carry motion-obs."_s);
        ReleaseRequest request = releaseRequest(m_work->path(), encoderOnly, u"two"_s, previous);
        request.carry = {u"motion-obs"_s};
        QCOMPARE(releaseError(request), QString());
        const Manifest two = parseManifest(readAll(path(u"two/windows-x64/manifest.json"_s)));
        QCOMPARE(two.products.size(), 2);
        QCOMPARE(two.products.at(1).id, u"motion-obs"_s);
        QCOMPARE(two.products.at(1).version, u"1.2.0"_s);
        QStringList findings;
        QVERIFY(checkRelease(path(u"two"_s), kAnchor, defaultReleaseBaseUrl(),
                             [&](const QString& finding) { findings.append(finding); }));
        QCOMPARE(findings, QStringList());

        // Listed at its previous version with the same files, it is carried over too: same package, no
        // archive of itself.
        QJsonObject same = description(u"1.4.0"_s);
        changeProduct(same, 1, [](QJsonObject& plugin) { plugin.insert(u"version"_s, u"1.2.0"_s); });
        QCOMPARE(release(same, u"three"_s, path(u"two/windows-x64/manifest.json"_s)), QString());
        const Manifest three = parseManifest(readAll(path(u"three/windows-x64/manifest.json"_s)));
        QCOMPARE(three.products.at(1).sha256, two.products.at(1).sha256);
        QCOMPARE(three.products.at(1).archives.size(), 0);
        QCOMPARE(three.products.at(0).archives.at(0).version, u"1.3.0"_s);

        // The same version with other files is refused.
        QVERIFY(writeTree(path(u"trees/plugin"_s), {{u"data/locale/de-DE.ini"_s, "Title=Orvane Motion\n"}}));
        QCOMPARE(release(same, u"four"_s, path(u"three/windows-x64/manifest.json"_s)),
                 u"The files of motion-obs changed, but its version 1.2.0 is the previous release's; raise the "
                 u"version."_s);
        QVERIFY(!QFileInfo::exists(path(u"four"_s)));
    }

    void rolloutResignsTheCatalogAlone_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("rootSigned");
        QTest::addColumn<QString>("state"); // empty: no rollout
        QTest::addColumn<double>("percent");

        QTest::newRow("share") << QStringList{u"10"_s} << false << u"active"_s << 10.0;
        QTest::newRow("share with a percent sign") << QStringList{u"12.5%"_s} << false << u"active"_s << 12.5;
        QTest::newRow("zero") << QStringList{u"0"_s} << false << u"active"_s << 0.0;
        QTest::newRow("raised") << QStringList{u"10"_s, u"50"_s} << false << u"active"_s << 50.0;
        QTest::newRow("paused") << QStringList{u"10"_s, u"pause"_s} << false << u"paused"_s << 10.0;
        QTest::newRow("resumed") << QStringList{u"10"_s, u"pause"_s, u"resume"_s} << false << u"active"_s << 10.0;
        QTest::newRow("halted") << QStringList{u"10"_s, u"halt"_s} << false << u"halted"_s << 0.0;
        QTest::newRow("halted at once") << QStringList{u"halt"_s} << false << u"halted"_s << 0.0;
        QTest::newRow("halted, then shared again") << QStringList{u"halt"_s, u"5"_s} << false << u"active"_s << 5.0;
        QTest::newRow("ended at 100") << QStringList{u"10"_s, u"100"_s} << false << QString() << 100.0;
        QTest::newRow("root-signed catalog") << QStringList{u"10"_s, u"pause"_s} << true << u"paused"_s << 10.0;
    }

    void rolloutResignsTheCatalogAlone()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, rootSigned);
        QFETCH(QString, state);
        QFETCH(double, percent);
        rolloutRelease(rootSigned);
        if (QTest::currentTestFailed())
            return;
        const QString catalog = path(u"two/windows-x64/manifest.json"_s);
        const QMap<QString, QByteArray> before = filesOf(path(u"two"_s));
        const Manifest previous = parseManifest(before.value(u"windows-x64/manifest.json"_s));
        QVERIFY(!previous.products.isEmpty());

        for (const QString& step : steps) {
            const Run run = runPublish({u"rollout"_s, catalog, u"1.3.0"_s, step, rootSigned ? kRootKey : kReleaseKey});
            QVERIFY2(run.exitCode == 0, run.err.constData());
            QCOMPARE(run.err, QByteArray());
        }

        // Only the catalog and its signature changed, and the installer's own checks take them.
        QMap<QString, QByteArray> after = filesOf(path(u"two"_s));
        for (const QString& name : {u"windows-x64/manifest.json"_s, u"windows-x64/manifest.json.sig"_s})
            QVERIFY(after.take(name) != before.value(name));
        QMap<QString, QByteArray> unchanged = before;
        unchanged.remove(u"windows-x64/manifest.json"_s);
        unchanged.remove(u"windows-x64/manifest.json.sig"_s);
        QCOMPARE(after, unchanged);
        QStringList findings;
        QString signer;
        ReleaseSite site;
        QVERIFY(checkRelease(path(u"two"_s), kAnchor, site, [&](const QString& finding) { findings.append(finding); },
                             &signer));
        QCOMPARE(findings, QStringList());
        QVERIFY2(signer.contains(rootSigned ? u"root key"_s : u"release key \"test-release\""_s), qPrintable(signer));

        // Dated now, never before the catalog it replaces, and valid as long as it was.
        const Manifest manifest = parseManifest(readAll(catalog));
        QVERIFY(manifest.publishedAt > previous.publishedAt);
        QCOMPARE(manifest.publishedAt.secsTo(manifest.expiresAt), previous.publishedAt.secsTo(previous.expiresAt));
        QCOMPARE(manifest.products.size(), 2);
        for (const Product& product : manifest.products) {
            QCOMPARE(product.version, u"1.3.0"_s);
            QCOMPARE(product.rollout.present, !state.isEmpty());
            if (state.isEmpty())
                continue;
            QCOMPARE(product.rollout.state, state);
            QCOMPARE(product.rollout.percent, percent);
            // The others keep the release before it, which the catalog still signs in full.
            QCOMPARE(product.rollout.previous, u"1.2.0"_s);
            QCOMPARE(product.archives.at(0).version, u"1.2.0"_s);
        }
    }

    void pipelineMistakesAreRefused_data()
    {
        // %catalog, %release and the keys stand for the files of the test; "damage" is done to the
        // release folder first: "edited" (the catalog changed after it was signed), "unsigned" (no
        // signature beside it), "root-signed" (no key statement; the root key signed it).
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message"); // the start of standard error

        const auto rollout = [](const QString& action, const QString& key = u"%release-key"_s,
                                const QString& release = u"1.3.0"_s) {
            return QStringList{u"rollout"_s, u"%catalog"_s, release, action, key};
        };
        const auto channel = [](const QString& name, const QStringList& listed = {u"stable"_s, u"beta"_s},
                                const QString& key = u"%release-key"_s) {
            return QStringList{u"channel"_s, u"%release"_s, name, key} + listed;
        };
        const QString usage = u"Usage: orvane-publish "_s;
        const QString notAShare = u"%1 is neither a share from 0 to 100 nor pause, resume or halt."_s;

        QTest::newRow("misspelt command") << QStringList{u"rolout"_s, u"%catalog"_s, u"1.3.0"_s, u"10"_s,
                                                           u"%release-key"_s}
                                          << QString() << 2 << usage;
        QTest::newRow("rollout with an option") << rollout(u"10"_s) + QStringList{u"--dry-run"_s} << QString() << 2
                                                << usage;
        QTest::newRow("rollout with an option in place of the release")
            << rollout(u"10"_s, u"%release-key"_s, u"--percent"_s) << QString() << 2 << usage;
        QTest::newRow("rollout without a key")
            << QStringList{u"rollout"_s, u"%catalog"_s, u"1.3.0"_s, u"10"_s} << QString() << 2 << usage;
        QTest::newRow("channel with an option") << channel(u"beta"_s, {u"stable"_s, u"beta"_s, u"--sign"_s})
                                                << QString() << 2 << usage;
        QTest::newRow("share above 100") << rollout(u"100.5"_s) << QString() << 1 << notAShare.arg(u"100.5"_s);
        QTest::newRow("negative share") << rollout(u"-1"_s) << QString() << 1 << notAShare.arg(u"-1"_s);
        QTest::newRow("share that is no number") << rollout(u"ten"_s) << QString() << 1 << notAShare.arg(u"ten"_s);
        QTest::newRow("share nan") << rollout(u"nan"_s) << QString() << 1 << notAShare.arg(u"nan"_s);
        QTest::newRow("share inf") << rollout(u"inf"_s) << QString() << 1 << notAShare.arg(u"inf"_s);
        QTest::newRow("misspelt action") << rollout(u"puase"_s) << QString() << 1 << notAShare.arg(u"puase"_s);
        QTest::newRow("unknown release") << rollout(u"10"_s, u"%release-key"_s, u"1.9.0"_s) << QString() << 1
                                         << u"No product of %catalog is at the release 1.9.0."_s;
        QTest::newRow("pause without a rollout") << rollout(u"pause"_s) << QString() << 1
                                                 << u"Orvane Encoder 1.3.0 is not being rolled out."_s;
        QTest::newRow("root key instead of the release key") << rollout(u"10"_s, u"%root-key"_s) << QString() << 1
                                                             << u"The signing key is not one of the release keys of "_s;
        QTest::newRow("another key") << rollout(u"10"_s, u"%other-key"_s) << QString() << 1
                                     << u"The signing key is not one of the release keys of "_s;
        QTest::newRow("no key at all") << rollout(u"10"_s, u"%catalog"_s) << QString() << 1
                                       << u"%catalog is not a readable ECDSA P-256 private key."_s;
        QTest::newRow("catalog changed after signing") << rollout(u"10"_s) << u"edited"_s << 1
                                                       << u"The signature of %catalog does not verify with any "
                                                          u"release key of "_s;
        QTest::newRow("unsigned catalog") << rollout(u"10"_s) << u"unsigned"_s << 1
                                          << u"%catalog is not signed: %catalog.sig is missing."_s;
        QTest::newRow("release key for a root-signed catalog")
            << rollout(u"10"_s) << u"root-signed"_s << 1
            << u"The signature of %catalog was not made with %release-key: the key is not the one that signs the "
               u"catalog, or the catalog changed after it was signed."_s;
        QTest::newRow("misspelt channel") << channel(u"betta"_s) << QString() << 1
                                          << u"betta is not one of the listed channels stable, beta."_s;
        QTest::newRow("misspelt listed channel") << channel(u"beta"_s, {u"stable"_s, u"betta"_s}) << QString() << 1
                                                 << u"beta is not one of the listed channels stable, betta."_s;
        QTest::newRow("channel that is no name") << channel(u"Beta"_s, {}) << QString() << 1
                                                 << u"Beta is not a channel name"_s;
        QTest::newRow("channel signed by the root key") << channel(u"beta"_s, {}, u"%root-key"_s) << QString() << 1
                                                        << u"The signing key is not one of the release keys of "_s;
        QTest::newRow("channel of a changed catalog") << channel(u"beta"_s) << u"edited"_s << 1
                                                      << u"The signature of %catalog does not verify with any "
                                                         u"release key of "_s;
    }

    void pipelineMistakesAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, damage);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        rolloutRelease(damage == u"root-signed"_s);
        if (QTest::currentTestFailed())
            return;
        const QString catalog = path(u"two/windows-x64/manifest.json"_s);
        if (damage == u"edited"_s) {
            QByteArray bytes = readAll(catalog);
            QVERIFY(bytes.contains("Faster queues."));
            QVERIFY(writeFile(catalog, bytes.replace("Faster queues.", "Faster queues!")));
        } else if (damage == u"unsigned"_s) {
            QVERIFY(QFile::remove(catalog + u".sig"_s));
        }
        const QString otherKey = path(u"other.pem"_s);
        QVERIFY(writeFile(otherKey, createSigningKey()));
        const auto place = [&](QString text) {
            return text.replace(u"%catalog"_s, catalog)
                .replace(u"%release-key"_s, kReleaseKey)
                .replace(u"%root-key"_s, kRootKey)
                .replace(u"%other-key"_s, otherKey)
                .replace(u"%release"_s, path(u"two"_s));
        };
        for (QString& argument : arguments)
            argument = place(argument);
        const QMap<QString, QByteArray> before = filesOf(path(u"two"_s));

        const Run run = runPublish(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(QString::fromLocal8Bit(run.err).startsWith(place(message)), run.err.constData());
        QVERIFY(run.err.endsWith('\n'));
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(filesOf(path(u"two"_s)), before);
    }

private:
    QString path(const QString& relative) const { return QDir(m_work->path()).filePath(relative); }

    void writeDescription(const QJsonObject& description)
    {
        QVERIFY(writeFile(path(u"description.json"_s), QJsonDocument(description).toJson()));
    }

    // Runs the release in this process and gives its error, empty on success. With a key folder the
    // catalog is signed by the test release key unless another key is given; otherwise by the
    // description's key, the test root.
    QString release(const QJsonObject& description, const QString& output, const QString& previous = {},
                    const QString& keys = {}, const QString& signingKey = {})
    {
        ReleaseRequest request = releaseRequest(m_work->path(), description, output, previous);
        request.keysFolder = keys.isEmpty() ? QString() : path(keys);
        request.signingKey = !signingKey.isEmpty() ? signingKey : keys.isEmpty() ? QString() : kReleaseKey;
        return releaseError(request);
    }

    // The test release key's anchor, as keygen writes it.
    QString releaseAnchor()
    {
        const QString anchor = path(u"release-anchor.json"_s);
        if (!QFileInfo::exists(anchor))
            writeFile(anchor, trustAnchorFor(readAll(kReleaseKey), u"test-release"_s));
        return anchor;
    }

    // A key statement listing the test release key, signed by the test root.
    bool writeKeyStatement(const QString& folder, int version)
    {
        QDir().mkpath(path(folder));
        return runPublish({u"keys"_s, path(folder), kRootKey, QString::number(version), releaseAnchor()}).exitCode ==
               0;
    }

    // Release 1.3.0 over 1.2.0, so each product keeps an archive for those outside a rollout,
    // signed by the test release key through a key statement, or with `rootSigned` by the root key
    // without one. Made once and copied into this test's folder as "two".
    void rolloutRelease(bool rootSigned)
    {
        if (!m_rolloutWork) {
            m_rolloutWork = std::make_unique<QTemporaryDir>();
            QVERIFY(m_rolloutWork->isValid());
            QVERIFY(writeKeyStatement(u"keys"_s, 1));
            QCOMPARE(release(description(u"1.2.0"_s), u"one"_s, {}, u"keys"_s), QString());
            TreeSnapshot tree = encoderTree();
            tree[u"lib/codec.dll"_s] = pattern(900 * 1024, 37);
            QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
            QCOMPARE(release(description(u"1.3.0"_s), u"made"_s, path(u"one/windows-x64/manifest.json"_s), u"keys"_s),
                     QString());
            QVERIFY(copyFolder(path(u"made"_s), QDir(m_rolloutWork->path()).filePath(u"release-key"_s)));
            // The same release with the root's signature and no statement.
            for (const QString& name : {u"keys.json"_s, u"keys.json.sig"_s})
                QVERIFY(QFile::remove(path(u"made/windows-x64/"_s + name)));
            QVERIFY(signCatalogFile(kRootKey, path(u"made/windows-x64/manifest.json"_s)));
            QVERIFY(copyFolder(path(u"made"_s), QDir(m_rolloutWork->path()).filePath(u"root-signed"_s)));
        }
        const QString made = rootSigned ? u"root-signed"_s : u"release-key"_s;
        QVERIFY(copyFolder(QDir(m_rolloutWork->path()).filePath(made), path(u"two"_s)));
    }

    static bool copyFolder(const QString& from, const QString& to)
    {
        const QMap<QString, QByteArray> files = filesOf(from);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (!writeFile(QDir(to).filePath(it.key()), it.value()))
                return false;
        }
        return !files.isEmpty();
    }

    std::unique_ptr<QTemporaryDir> m_work;
    // The releases rolloutRelease copies, made once for every test that needs them.
    std::unique_ptr<QTemporaryDir> m_rolloutWork;
};

QTEST_GUILESS_MAIN(PublishPipelineTest)
#include "tst_publishpipeline.moc"
