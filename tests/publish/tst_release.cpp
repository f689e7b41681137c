// orvane-publish release and verify: byte-identical packages from trees made differently, every
// refusal naming its file with nothing written, archives carried over from the previous release,
// and a release that installs through the engine from the signed feed on the loopback update host.
#include "catalog/blockmap.h"
#include "catalog/channels.h"
#include "catalog/manifestloader.h"
#include "engine/installengine.h"
#include "tests/engine/enginetestenvironment.h"
#include "tests/publish/releasefixtures.h"
#include "tests/support/syntheticprogram.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/release.h"
#include "tools/orvane-publish/releasecheck.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A tree without what the installer adds beside the product's files.
TreeSnapshot withoutRecord(TreeSnapshot snapshot)
{
    // Drops every entry whose path starts with the record prefix the installer adds, so that a
    // snapshot of an installed folder can be compared directly with the source tree that was
    // packed.
    snapshot.removeIf([](const auto& entry) { return entry.key().startsWith(u".orvane-"_s); });
    return snapshot;
}

using Mutation = std::function<void(const QString& work, QJsonObject& description)>;

} // namespace

// Registering Mutation as a metatype lets the data tables carry the std::function in a column,
// through QTest::addColumn<Mutation> and QFETCH.
Q_DECLARE_METATYPE(Mutation)

class ReleaseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Test mode points QStandardPaths at test-only locations, so engine runs cannot touch the
    // user's real folders. The update host is started once and shared by every test; serve() swaps
    // its routes.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_server = startTestUpdateServer();
        QVERIFY(m_server);
    }

    // Runs before every test function and every data row. Each gets a new empty working folder
    // holding only the encoder and plug-in source trees, so release outputs such as "out" never
    // collide between rows.
    void init()
    {
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
        QVERIFY(writeTree(path(u"trees/encoder"_s), encoderTree()));
        QVERIFY(writeTree(path(u"trees/plugin"_s), pluginTree()));
    }

    void packagesAreByteIdenticalWhateverTheTree()
    {
        // The same files written in the opposite order, at other times, with other permissions.
        const TreeSnapshot tree = encoderTree();
        // The umask of 0077 makes everything created here owner-only. Writing one entry per call
        // in reverse order makes creation order and directory order differ from the first tree.
        const QString second = path(u"trees/encoder-again"_s);
        const mode_t previousMask = umask(0077);
        // Walks backwards from constEnd. The decrement comes first because the end iterator cannot
        // be dereferenced, and the loop stops once the first entry has been written.
        for (auto it = tree.constEnd(); it != tree.constBegin();) {
            --it;
            QVERIFY(writeTree(second, {{it.key(), it.value()}}));
            // Keys ending in '/' are folders. They get no time or permission change, only
            // creation.
            if (it.key().endsWith(u'/'))
                continue;
            QFile file(QDir(second).filePath(it.key()));
            QVERIFY(file.open(QIODevice::ReadWrite));
            // A fixed modification time far from now. If the package took file times, it would
            // differ from the first tree, which was written at test start.
            QVERIFY(file.setFileTime(QDateTime(QDate(2031, 5, 4), QTime(3, 2, 1), Qt::UTC),
                                     QFileDevice::FileModificationTime));
            // Owner read, write and execute only. Per the bsdtar check below, the package must
            // still store the same modes whatever is on disk.
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                        QFileDevice::WriteOwner));
        }
        // Restores the mask so later steps and tests create files with the usual permissions.
        umask(previousMask);

        QJsonObject first = description(u"1.2.0"_s);
        // release() gives an empty string on success and the error text otherwise.
        QVERIFY(release(first, u"out-1"_s).isEmpty());
        // Another moment of publication: only the catalog's dates may differ.
        QJsonObject again = description(u"1.2.0"_s, u"trees/encoder-again"_s);
        // Copying the first description's publishedAt makes the two catalogs date-equal, so any
        // byte difference left must come from the trees.
        again.insert(u"publishedAt"_s, first.value(u"publishedAt"_s));
        QVERIFY(release(again, u"out-2"_s).isEmpty());

        QMap<QString, QByteArray> one = filesOf(path(u"out-1"_s));
        QMap<QString, QByteArray> two = filesOf(path(u"out-2"_s));
        // ECDSA signatures differ on every signing, and the changelog is the same: compare the rest.
        one.remove(u"windows-x64/manifest.json.sig"_s);
        two.remove(u"windows-x64/manifest.json.sig"_s);
        // Comparing the key lists first shows both outputs hold the same set of files before their
        // bytes are compared one by one.
        QCOMPARE(one.keys(), two.keys());
        for (const QString& name : one.keys())
            QVERIFY2(one.value(name) == two.value(name), qPrintable(name));
        // Once the signature is removed, five files remain: one catalog plus two products times
        // (package + block map) = 1 + 2×2 = 5.
        QVERIFY(one.size() == 5); // the catalog, and a package and its block map per product

        // Entries sorted, one fixed time, no owner data: what bsdtar lists.
        QProcess listing;
        // bsdtar's verbose listing shows each entry's mode, owner fields, date and name, one line
        // each.
        listing.start(
            u"bsdtar"_s,
            {u"-tvf"_s, path(u"out-1/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s)});
        QVERIFY(listing.waitForFinished(30000));
        const QStringList lines =
            QString::fromUtf8(listing.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QStringList names;
        for (const QString& line : lines) {
            // Every entry must carry the same 1980 date, whatever time the files had on disk.
            QVERIFY2(line.contains(u"Jan  1  1980 "_s), qPrintable(line));
            // Folders must list as drwxr-xr-x and files as -rw-r--r--, with zero owner fields.
            // This holds even though the second tree was written owner-only with execute bits.
            QVERIFY2(line.startsWith(line.endsWith(u'/') ? u"drwxr-xr-x  0 0      0 "_s
                                                         : u"-rw-r--r--  0 0      0 "_s),
                     qPrintable(line));
            // The text after "1980 " is the entry name, since the listed date ends with the year.
            names.append(line.section(u"1980 "_s, 1));
        }
        QStringList sorted = names;
        // Orders by UTF-8 bytes, not QString's UTF-16 order, because the two disagree above the
        // BMP. For example, U+FF01 sorts after U+1F600 in UTF-16 (0xFF01 > 0xD83D) but before it
        // in UTF-8 (0xEF < 0xF0).
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        QCOMPARE(names, sorted);
        // Ten entries, folders included. This is the same count the zip walk below must find.
        QCOMPARE(names.size(), 10);

        // The listing shows the year alone: the stored time itself must be 1980-01-01 00:00:00,
        // or two publications a second apart would differ.
        const QByteArray zipPath =
            QFile::encodeName(path(u"out-1/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s));
        // Opens the package with minizip to read the stored DOS date and time of each entry
        // directly.
        const unzFile zip = unzOpen64(zipPath.constData());
        QVERIFY(zip);
        // The guard closes the archive even when a QVERIFY or QCOMPARE returns early from the
        // test.
        const auto closeZip = qScopeGuard([zip] { unzClose(zip); });
        int entries = 0;
        // Walks entries until unzGoToNextFile stops returning UNZ_OK at the end of the central
        // directory.
        for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
            unz_file_info64 info{};
            char name[512] = {};
            // Only the name is wanted. The 512-byte buffer bounds it, and the extra field and
            // comment are skipped with null buffers.
            QCOMPARE(unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
            // In the packed DOS value, the year since 1980 sits in bits 25–31, the month in 21–24,
            // the day in 16–20, and the time in the low 16 bits. Month 1, day 1, year offset 0 and
            // time 0 give 0x00210000.
            constexpr uLong kFirstZipMoment = (1u << 21) | (1u << 16); // date 1980-01-01, time 00:00:00
            QVERIFY2(info.dosDate == kFirstZipMoment, name);
            ++entries;
        }
        // The zip walk must agree with the bsdtar listing's count of ten.
        QCOMPARE(entries, 10);
    }

    // Each row pairs a change to the working folder or the description with text that the refusal
    // must contain.
    void refusals_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<QString>("message");

        // Adds one extra entry, default content "x", to the encoder's source tree inside the row's
        // own working folder.
        const auto file = [](const QString& relative, const QByteArray& bytes = "x") {
            return Mutation([=](const QString& work, QJsonObject&) {
                writeTree(QDir(work).filePath(u"trees/encoder"_s), {{relative, bytes}});
            });
        };
        // The expected message shows that the "@"-suffixed key puts a link at lib/current,
        // pointing at the given target.
        const auto link = [](const QString& target) {
            return Mutation([=](const QString& work, QJsonObject&) {
                writeTree(QDir(work).filePath(u"trees/encoder"_s), {{u"lib/current@"_s, target.toUtf8()}});
            });
        };
        // Sets one field on product 0 of the description, which is the encoder given the messages
        // it produces. The outer lambda copies key and value, so the inner by-reference capture is
        // only used while changeProduct runs.
        const auto product = [](const QString& key, const QJsonValue& value) {
            return Mutation([=](const QString&, QJsonObject& description) {
                changeProduct(description, 0, [&](QJsonObject& encoder) { encoder.insert(key, value); });
            });
        };
        // Refusals name files by their path under the working folder, so most expected messages
        // start with this prefix.
        const QString tree = u"trees/encoder/"_s;

        // A link is refused whether its target stays inside the tree or points elsewhere on the
        // system.
        QTest::newRow("link inside") << link(u"codec.dll"_s) << tree + u"lib/current is a link"_s;
        QTest::newRow("link outside") << link(u"/etc/passwd"_s) << tree + u"lib/current is a link"_s;
        // mkfifo makes a named pipe, which is neither a regular file nor a folder.
        QTest::newRow("special file") << Mutation([](const QString& work, QJsonObject&) {
            mkfifo(QFile::encodeName(QDir(work).filePath(u"trees/encoder/lib/pipe"_s)).constData(), 0644);
        }) << tree + u"lib/pipe is not a file or a folder"_s;
        // A reserved device name stays reserved even with an extension, so aux.json is refused as
        // well.
        QTest::newRow("reserved name")
            << file(u"presets/aux.json"_s) << tree + u"presets/aux.json has a name that Windows reserves"_s;
        QTest::newRow("reserved port")
            << file(u"COM1"_s) << tree + u"COM1 has a name that Windows reserves"_s;
        QTest::newRow("trailing dot") << file(u"notes."_s) << tree + u"notes. ends in a dot or a space"_s;
        // Here the folder "lib/notes " ends in a space. The message names that folder, not the
        // file inside it.
        QTest::newRow("trailing space")
            << file(u"lib/notes /a"_s) << tree + u"lib/notes  ends in a dot or a space"_s;
        QTest::newRow("forbidden character") << file(u"what?.txt"_s) << tree + u"what?.txt has a character"_s;
        QTest::newRow("colon") << file(u"a:b"_s) << tree + u"a:b has a character"_s;
        QTest::newRow("backslash") << file(u"a\\b"_s) << tree + u"a\\b has a character"_s;
        // version.TXT collides with the tree's VERSION.txt, differing only in case. Only the
        // shared text is checked, since the message involves two names.
        QTest::newRow("case only") << file(u"version.TXT"_s) << u"differ only in letter case"_s;
        QTest::newRow("not UTF-8") << Mutation([](const QString& work, QJsonObject&) {
            // The name is built from raw bytes because a QString path would always be encoded as
            // valid UTF-8. 0xE9 alone is a UTF-8 lead byte with no continuation bytes after it.
            const QByteArray name = QFile::encodeName(QDir(work).filePath(u"trees/encoder/"_s)) + "caf\xe9";
            ::close(::open(name.constData(), O_WRONLY | O_CREAT, 0644));
        }) << u"is not valid UTF-8"_s;
        // The executable is checked against the tree. A path the tree lacks is refused.
        QTest::newRow("executable missing") << product(u"executable"_s, u"bin/Orvane Encoder.exe"_s)
                                            << tree + u"bin/Orvane Encoder.exe of encoder is missing."_s;
        // A folder given as the executable is reported the same way as a missing file.
        QTest::newRow("executable is a folder")
            << product(u"executable"_s, u"presets"_s) << tree + u"presets of encoder is missing."_s;
        // The description has two products, so the encoder taking motion-obs leaves two products
        // with that id.
        QTest::newRow("duplicate id")
            << product(u"id"_s, u"motion-obs"_s) << u"The product id motion-obs is used twice."_s;
        // Messages starting "The catalog would be refused" show that the release checks the
        // catalog it would write, before anything is written.
        QTest::newRow("id with a separator")
            << product(u"id"_s, u"../encoder"_s)
            << u"The catalog would be refused: Product Orvane Encoder has an invalid id value."_s;
        QTest::newRow("install folder outside")
            << product(u"installFolder"_s, u"../Orvane Encoder"_s)
            << u"The catalog would be refused: Product Orvane Encoder has an invalid installFolder value."_s;
        QTest::newRow("package root outside")
            << product(u"packageRoot"_s, u"C:/root"_s)
            << u"The catalog would be refused: Product Orvane Encoder has an invalid packageRoot value."_s;
        // A name set to an empty QString is reported among the missing required fields.
        QTest::newRow("name missing")
            << product(u"name"_s, QString())
            << u"The catalog would be refused: Product entry is missing required fields: "_s;
        // A base URL outside the update host is refused before any packing.
        QTest::newRow("base URL off the update host")
            << Mutation([](const QString&, QJsonObject& description) {
                   description.insert(u"baseUrl"_s, u"https://mirror.example/orvane-suite/"_s);
               })
            << u"is refused: Update URLs must use HTTPS under"_s;
        // Points the encoder's folder at a path that init() never creates.
        QTest::newRow("folder missing")
            << product(u"folder"_s, u"trees/nothing"_s) << u"trees/nothing does not exist."_s;
    }

    // The data rows run one at a time, each with a fresh working folder from init().
    void refusals()
    {
        QFETCH(Mutation, mutation);
        QFETCH(QString, message);
        QJsonObject release = description(u"1.2.0"_s);
        // The mutation gets the working folder path and the description, so it can change either
        // files on disk or fields in the description.
        mutation(m_work->path(), release);
        const QString error = this->release(release, u"out"_s);
        QVERIFY2(error.contains(message), qPrintable(error));
        // A refused release must not create its output folder at all.
        QVERIFY(!QFileInfo::exists(path(u"out"_s)));
        // Nothing left beside it either.
        QCOMPARE(QDir(m_work->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({u"description.json"_s, u"trees"_s}));
    }

    // An empty refusal means the release must succeed and write its output.
    void versionMustBeNewerThanThePrevious_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("refusal"); // empty when accepted
        // The same files at the same version: the product is carried over unchanged.
        QTest::newRow("same version, same files") << u"1.2.0"_s << QString();
        QTest::newRow("older")
            << u"1.1.9"_s << u"The version 1.1.9 of encoder is not newer than the previous release 1.2.0."_s;
        // Compared numerically, 10 > 2, so 1.10.0 is newer. As text, "1.10.0" would sort before
        // "1.2.0".
        QTest::newRow("numerically newer") << u"1.10.0"_s << QString();
        // The same numbers with extra text after them are accepted, not refused as "not newer".
        QTest::newRow("same numbers, other text") << u"1.2.0-hotfix"_s << QString();
    }

    void versionMustBeNewerThanThePrevious()
    {
        QFETCH(QString, version);
        QFETCH(QString, refusal);
        // Every row first publishes 1.2.0 into "previous", which becomes the release to compare
        // against.
        QVERIFY(release(description(u"1.2.0"_s), u"previous"_s).isEmpty());
        const QString error =
            release(description(version), u"next"_s, path(u"previous/windows-x64/manifest.json"_s));
        QCOMPARE(error, refusal);
        // The output folder exists exactly when the release was accepted.
        QCOMPARE(QFileInfo::exists(path(u"next"_s)), refusal.isEmpty());
    }

    void previousReleasesBecomeArchives()
    {
        QString previousVersion;
        // Each release is published over the one before it, so archives build up from release to
        // release.
        for (const QString& version : {u"1.0.0"_s, u"1.1.0"_s, u"1.2.0"_s, u"1.3.0"_s}) {
            const QString previous =
                previousVersion.isEmpty()
                    ? QString()
                    : path(u"release-%1/windows-x64/manifest.json"_s.arg(previousVersion));
            // Changing VERSION.txt each time makes each encoder package different from the last.
            writeTree(path(u"trees/encoder"_s), {{u"VERSION.txt"_s, version.toUtf8()}});
            // The first release has no previous catalog and goes through the empty-path default.
            QCOMPARE(release(description(version), u"release-"_s + version, previous), QString());
            previousVersion = version;
        }
        const QString folder = path(u"release-1.3.0"_s);
        const Manifest manifest = loadManifest(QDir(folder).filePath(u"windows-x64/manifest.json"_s));
        QCOMPARE(manifest.products.size(), 2);
        // Newest first, cut at the encoder's limit of two, the plug-in keeps its default of three.
        QStringList encoderArchives;
        for (const ProductArchive& archive : manifest.products.at(0).archives)
            encoderArchives.append(archive.version);
        QCOMPARE(encoderArchives, QStringList({u"1.2.0"_s, u"1.1.0"_s}));
        QCOMPARE(manifest.products.at(1).archives.size(), 3);
        // The encoder's changelog runs from the release just before, 1.2.0.
        QCOMPARE(manifest.products.at(0).changelog.fromVersion, u"1.2.0"_s);
        // The plug-in's oldest kept archive, from the first release, still carries that product's
        // own packageRoot.
        QCOMPARE(manifest.products.at(1).archives.at(2).packageRoot, u"orvane-motion"_s);

        // The archived packages came along, so the folder is whole and checks clean.
        QStringList findings;
        // checkRelease calls back once per finding and returns true only when the folder checks
        // clean against the anchor and base URL.
        QVERIFY(checkRelease(folder, kAnchor, defaultReleaseBaseUrl(),
                             [&](const QString& finding) { findings.append(finding); }));
        QCOMPARE(findings, QStringList());
    }

    void verifyReportsEveryFinding_data()
    {
        QTest::addColumn<Mutation>("damage"); // run on the release folder
        QTest::addColumn<QString>("anchor");
        QTest::addColumn<QStringList>("findings");

        const QString encoderZip = u"windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s;
        // An empty Mutation: the test sees it is not set and leaves the release untouched.
        QTest::newRow("intact") << Mutation() << kAnchor << QStringList();
        // Checking against another public key: every file is intact, but the signature is not
        // trusted.
        QTest::newRow("another anchor")
            << Mutation() << QStringLiteral(ORVANE_SOURCE_DIR) + u"/resources/trust/update-public-key.json"_s
            << QStringList{u"The update catalog signature is not trusted."_s};
        QTest::newRow("package changed") << Mutation([=](const QString& folder, QJsonObject&) {
            QFile zip(QDir(folder).filePath(encoderZip));
            // ReadWrite does not truncate. Overwriting one byte at offset 40 keeps the size, so
            // only the hash check can fail.
            zip.open(QIODevice::ReadWrite);
            zip.seek(40);
            zip.write("!");
        }) << kAnchor << QStringList{u"SHA-256 verification failed"_s};
        QTest::newRow("package shorter") << Mutation([=](const QString& folder, QJsonObject&) {
            QFile zip(QDir(folder).filePath(encoderZip));
            // Shrinking by one byte is caught by the size comparison against the catalog.
            zip.resize(zip.size() - 1);
        }) << kAnchor << QStringList{u"bytes; the catalog says"_s};
        QTest::newRow("package gone") << Mutation([=](const QString& folder, QJsonObject&) {
            // A missing package is reported by its URL under the base URL.
            QFile::remove(QDir(folder).filePath(encoderZip));
        }) << kAnchor << QStringList{u"Orvane Encoder: the package https://"_s};
        QTest::newRow("block map changed") << Mutation([=](const QString& folder, QJsonObject&) {
            QFile map(QDir(folder).filePath(QString(encoderZip).replace(u".zip"_s, u".blockmap.json"_s)));
            // Appending one space to the block map changes its size, which is checked against the
            // catalog's reference.
            map.open(QIODevice::Append);
            map.write(" ");
        }) << kAnchor << QStringList{u"bytes; the catalog says"_s};
        QTest::newRow("catalog changed after signing") << Mutation([](const QString& folder, QJsonObject&) {
            QFile catalog(QDir(folder).filePath(u"windows-x64/manifest.json"_s));
            // A change after signing must give exactly this one finding, with no other findings
            // following from it.
            catalog.open(QIODevice::Append);
            catalog.write("\n");
        }) << kAnchor << QStringList{u"The update catalog signature is not trusted."_s};
    }

    void verifyReportsEveryFinding()
    {
        QFETCH(Mutation, damage);
        QFETCH(QString, anchor);
        QFETCH(QStringList, findings);
        QVERIFY(release(description(u"1.2.0"_s), u"out"_s).isEmpty());
        // Mutations take a description as well; here there is none to change.
        QJsonObject unused;
        if (damage)
            damage(path(u"out"_s), unused);
        QStringList reported;
        const bool clean = checkRelease(path(u"out"_s), anchor, defaultReleaseBaseUrl(),
                                        [&](const QString& finding) { reported.append(finding); });
        // The result is clean exactly when no findings are expected.
        QCOMPARE(clean, findings.isEmpty());
        QCOMPARE(reported.size(), findings.size());
        // Findings must come in the expected order, each containing its expected text.
        for (qsizetype i = 0; i < findings.size(); ++i)
            QVERIFY2(reported.at(i).contains(findings.at(i)), qPrintable(reported.at(i)));
    }

    void verifyFindsExpiredCatalogsAndUnsafeEntries()
    {
        QJsonObject expired = description(u"1.2.0"_s);
        // A publication date in 2020 makes the signed catalog expired by now.
        expired.insert(u"publishedAt"_s, u"2020-01-01T00:00:00Z"_s);
        QVERIFY(release(expired, u"out"_s).isEmpty());
        // A package whose entry climbs out of the destination, signed into the catalog all the same.
        const QString zip = path(u"out/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s);
        QVERIFY(writeTree(path(u"evil"_s), {{u"Orvane Encoder.exe"_s, "x"}}));
        QProcess bsdtar;
        // bsdtar's -s substitution renames the entry to "../Orvane Encoder.exe", so extracting it
        // would leave the destination folder.
        bsdtar.start(u"bsdtar"_s, {u"--format"_s, u"zip"_s, u"-cf"_s, zip, u"-C"_s, path(u"evil"_s), u"-s"_s,
                                   u",^Orvane,../Orvane,"_s, u"Orvane Encoder.exe"_s});
        QVERIFY(bsdtar.waitForFinished(30000) && bsdtar.exitCode() == 0);
        // Size and hash are updated and the catalog re-signed, so the package itself is trusted
        // and only its contents can be faulted.
        QVERIFY(resignEncoder([&](QJsonObject& encoder) {
            encoder.insert(u"size"_s, QFileInfo(zip).size());
            encoder.insert(u"sha256"_s, fileSha256(zip));
        }));

        QProcess verify;
        // Runs the command-line tool so its output lines and exit code 1 are checked as a user
        // would see them.
        verify.start(QStringLiteral(ORVANE_PUBLISH_PATH),
                     {u"verify"_s, path(u"out"_s), u"--anchor"_s, kAnchor});
        QVERIFY(verify.waitForFinished(60000));
        QCOMPARE(verify.exitCode(), 1);
        const QStringList lines =
            QString::fromUtf8(verify.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        // Three findings in order: the catalog's dates, the escaping entry, then the block map
        // left over from the replaced package.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), u"The signed update catalog is expired or has invalid dates."_s);
        QVERIFY2(lines.at(1).contains(u"would be placed outside the destination folder"_s),
                 qPrintable(lines.at(1)));
        // The block map, signed with the catalog, is of the package it replaced.
        QVERIFY2(lines.at(2).contains(u"blockmap.json: The block map is invalid"_s), qPrintable(lines.at(2)));
    }

    void verifyFindsABlockMapThatDoesNotMatchItsPackage()
    {
        QVERIFY(release(description(u"1.2.0"_s), u"out"_s).isEmpty());
        const QString zip = path(u"out/windows-x64/packages/Orvane_Encoder_1.2.0_windows-x64.zip"_s);
        const QString mapPath = QString(zip).replace(u".zip"_s, u".blockmap.json"_s);
        BlockMap map;
        // parseBlockMap needs the package size, to check the map against the package it describes.
        QVERIFY(parseBlockMap(readAll(mapPath), QFileInfo(zip).size(), &map));
        // A well-formed map, signed into the catalog, whose second block of the library is the first.
        for (PackageFile& file : map.files) {
            // Copies the first block's hash over the second. lib/codec.dll therefore spans at
            // least two blocks, and the map stays well-formed but wrong for its package.
            if (file.path == u"lib/codec.dll"_s)
                file.blocks[1].sha256 = file.blocks[0].sha256;
        }
        QFile mapFile(mapPath);
        QVERIFY(mapFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        mapFile.write(blockMapJson(map));
        mapFile.close();
        // The reference's size and hash are made to match the rewritten map, so only the map's own
        // contents can be faulted.
        QVERIFY(resignEncoder([&](QJsonObject& encoder) {
            QJsonObject reference = encoder.value(u"blockMap"_s).toObject();
            reference.insert(u"size"_s, QFileInfo(mapPath).size());
            reference.insert(u"sha256"_s, fileSha256(mapPath));
            encoder.insert(u"blockMap"_s, reference);
        }));
        QStringList findings;
        QVERIFY(!checkRelease(path(u"out"_s), kAnchor, defaultReleaseBaseUrl(),
                              [&](const QString& finding) { findings.append(finding); }));
        // The single finding names the file whose block does not match.
        QCOMPARE(findings.size(), 1);
        QVERIFY2(findings.at(0).endsWith(u"does not match the package for lib/codec.dll."_s),
                 qPrintable(findings.at(0)));
    }

    void commandLineShowsProgressOnlyOnATerminal()
    {
        QFile file(path(u"description.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The command line reads the description from a file, so it is written into the working
        // folder.
        file.write(QJsonDocument(description(u"1.2.0"_s)).toJson());
        file.close();
        QProcess publish;
        // QProcess gives the child pipes rather than a terminal, so a successful release must
        // print nothing at all.
        publish.start(QStringLiteral(ORVANE_PUBLISH_PATH), {u"release"_s, file.fileName(), path(u"out"_s)});
        QVERIFY(publish.waitForFinished(60000));
        QCOMPARE(publish.exitCode(), 0);
        QCOMPARE(publish.readAllStandardOutput(), QByteArray());
        QCOMPARE(publish.readAllStandardError(), QByteArray());

        QProcess verify;
        verify.start(QStringLiteral(ORVANE_PUBLISH_PATH),
                     {u"verify"_s, path(u"out"_s), u"--anchor"_s, kAnchor});
        QVERIFY(verify.waitForFinished(60000));
        // A clean verify prints nothing and exits with 0.
        QCOMPARE(verify.readAllStandardOutput(), QByteArray());
        QCOMPARE(verify.exitCode(), 0);

        // On a terminal (script gives it one) the same release draws its progress line.
        QProcess terminal;
        // script -q runs the command on a pseudo-terminal without its banner and log; -e passes on
        // the child's exit code, and /dev/null discards the typescript. The paths are
        // single-quoted because they may hold spaces.
        terminal.start(u"script"_s, {u"-qec"_s,
                                     u"'%1' release '%2' '%3'"_s.arg(QStringLiteral(ORVANE_PUBLISH_PATH),
                                                                     file.fileName(), path(u"out-2"_s)),
                                     u"/dev/null"_s});
        QVERIFY(terminal.waitForFinished(60000));
        QCOMPARE(terminal.exitCode(), 0);
        const QByteArray screen = terminal.readAllStandardOutput();
        // Each progress update starts with a carriage return to redraw the same line, ending at
        // 100% with the terminal's CRLF.
        QVERIFY2(screen.startsWith("\rPacking: 0.0 of 0.7 MiB (0%)") && screen.endsWith("(100%)\r\n"),
                 screen.constData());
    }

    void releaseInstallsFromTheSignedFeed()
    {
        QVERIFY(writeTree(path(u"dist"_s),
                          {{u"Orvane Suite Setup.exe"_s, "MZ setup"}, {u"Orvane Suite.exe"_s, "MZ app"}}));
        QJsonObject withInstaller = description(u"1.2.0"_s);
        // Adds installer files taken from the dist folder, beside the products.
        withInstaller.insert(u"installer"_s, QJsonObject{{u"version"_s, u"2026 - v0.8.19-alpha"_s},
                                                         {u"setup"_s, u"dist/Orvane Suite Setup.exe"_s},
                                                         {u"application"_s, u"dist/Orvane Suite.exe"_s}});
        QVERIFY(release(withInstaller, u"out"_s).isEmpty());
        // The folder as the update host's "/orvane-suite/" serves it.
        serve(u"out"_s);
        QString error;
        // Loads the catalog from its feed URL, as an installer would, with the error text kept for
        // the failure message.
        const Manifest manifest = loadManifest(releaseFeedUrl(defaultReleaseBaseUrl()).toString(), &error);
        QVERIFY2(!manifest.products.isEmpty(), qPrintable(error));
        QVERIFY(manifest.signedFeed);
        QVERIFY(manifest.installer.isValid());
        QCOMPARE(manifest.installer.url,
                 TestUpdateServer::url(u"/orvane-suite/windows-x64/installer/Orvane Suite Setup.exe"_s)
                     .toString());
        QCOMPARE(manifest.installer.sha256, fileSha256(path(u"dist/Orvane Suite Setup.exe"_s)));
        QCOMPARE(manifest.installer.applicationSha256, fileSha256(path(u"dist/Orvane Suite.exe"_s)));
        // "MZ setup" is 8 bytes, the size of the setup file written above.
        QCOMPARE(manifest.installer.size, qint64(8));

        EngineTestEnvironment environment;
        QVERIFY(environment.isValid());
        // Installs each product into its own folder through the engine. The result must equal that
        // product's source tree.
        for (const Product& product : manifest.products) {
            const QString target = environment.path(u"installed/"_s + product.installFolder);
            const auto [success, outcome] = install(product, target);
            QVERIFY2(success, qPrintable(outcome));
            QCOMPARE(withoutRecord(snapshotTree(target)),
                     product.id == u"encoder"_s ? encoderTree() : pluginTree());
        }
    }

    void releaseMovesToItsChannel_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("catalog"); // where the release folder then holds it
        // A beta catalog moves to a channel subfolder, while the stable one keeps the default
        // location.
        QTest::newRow("beta") << u"beta"_s << u"windows-x64/beta/manifest.json"_s;
        QTest::newRow("stable") << u"stable"_s << u"windows-x64/manifest.json"_s;
    }

    void releaseMovesToItsChannel()
    {
        QFETCH(QString, channel);
        QFETCH(QString, catalog);
        // Release 1.3.0 over 1.2.0: archives, block maps and deltas, all named by the catalog.
        QVERIFY(release(description(u"1.2.0"_s), u"one"_s).isEmpty());
        TreeSnapshot tree = encoderTree();
        // Replaces the library with new content so the 1.3.0 release differs from 1.2.0, giving
        // the encoder deltas to name.
        tree[u"lib/codec.dll"_s] = pattern(900 * 1024, 37);
        QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
        QCOMPARE(release(description(u"1.3.0"_s), u"two"_s, path(u"one/windows-x64/manifest.json"_s)), QString());
        const QString key = kFixtures + u"test-signing-key.pem"_s;
        // Moves release "two" to the row's channel, signed with the test key, with stable and beta
        // as the known channels.
        QCOMPARE(publish({u"channel"_s, path(u"two"_s), channel, key, u"stable"_s, u"beta"_s}), 0);
        QVERIFY(QFileInfo::exists(path(u"two/"_s + catalog)));
        // The default-location catalog remains only when the channel is stable.
        QCOMPARE(QFileInfo::exists(path(u"two/windows-x64/manifest.json"_s)), channel == u"stable"_s);
        // A channel's catalog takes a rollout as the default channel's does.
        QCOMPARE(publish({u"rollout"_s, path(u"two/"_s + catalog), u"1.3.0"_s, u"10"_s, key}), 0);

        // Installers read it at the channel's location, and every file it names is the release's own.
        serve(u"two"_s);
        QString error;
        const Manifest manifest = loadManifest(channelFeedUrl(channel), &error);
        QVERIFY2(!manifest.products.isEmpty(), qPrintable(error));
        QCOMPARE(catalogChannel(manifest.feedChannel), channel);
        QCOMPARE(manifest.channels, QStringList({u"stable"_s, u"beta"_s}));
        QStringList wrong;
        // A URL counts as wrong unless it is on the test host under /orvane-suite/, names a file
        // that exists in "two", and matches the hash when one is given.
        const auto check = [&](const QString& url, const QString& sha256) {
            const QString prefix = u"/orvane-suite/"_s;
            const QUrl located(url);
            // Removing the served prefix leaves the path inside the release folder. For example,
            // /orvane-suite/windows-x64/x.zip becomes two/windows-x64/x.zip.
            const QString file = path(u"two/"_s + located.path().mid(prefix.size()));
            if (located.host() != TestUpdateServer::url(prefix).host() || !located.path().startsWith(prefix) ||
                !QFileInfo(file).isFile() || (!sha256.isEmpty() && fileSha256(file) != sha256))
                wrong.append(url);
        };
        for (const Product& product : manifest.products) {
            QCOMPARE(product.rollout.percent, 10.0);
            // The rollout remembers the version it replaces, which is the release in "one".
            QCOMPARE(product.rollout.previous, u"1.2.0"_s);
            check(product.url, product.sha256);
            check(product.blockMap.url, product.blockMap.sha256);
            QVERIFY(!product.archives.isEmpty());
            for (const ProductArchive& archive : product.archives) {
                check(archive.url, archive.sha256);
                check(archive.blockMap.url, archive.blockMap.sha256);
            }
            for (const DeltaReference& delta : product.deltas) {
                check(delta.url, delta.sha256);
                // A delta's data URL has no hash in the reference, so only its location is
                // checked.
                check(delta.dataUrl, QString());
            }
        }
        // The library changed, so the encoder must name at least one delta.
        QVERIFY(!manifest.products.at(0).deltas.isEmpty());
        QCOMPARE(wrong, QStringList());

        EngineTestEnvironment environment;
        QVERIFY(environment.isValid());
        const Product& encoder = manifest.products.at(0);
        const QString target = environment.path(u"installed/"_s + encoder.installFolder);
        const auto [success, outcome] = install(encoder, target);
        QVERIFY2(success, qPrintable(outcome));
        // An install from the channel's catalog gives the tree of the new library.
        QCOMPARE(withoutRecord(snapshotTree(target)), tree);
    }

    void nextReleaseUpdatesByBlocks()
    {
        QVERIFY(release(description(u"1.2.0"_s), u"one"_s).isEmpty());
        serve(u"one"_s);
        QString error;
        const Manifest first = loadManifest(releaseFeedUrl(defaultReleaseBaseUrl()).toString(), &error);
        QVERIFY2(!first.products.isEmpty(), qPrintable(error));
        QVERIFY(first.products.at(0).blockMap.isValid());
        EngineTestEnvironment environment;
        QVERIFY(environment.isValid());
        const QString target = environment.path(u"installed/encoder"_s);
        const auto [installed, installMessage] = install(first.products.at(0), target);
        QVERIFY2(installed, qPrintable(installMessage));

        // One block in the middle of the library changes.
        TreeSnapshot tree = encoderTree();
        QByteArray& library = tree[u"lib/codec.dll"_s];
        // Replaces 5 bytes at offset 300 × 1024 = 307200, inside one block of the library.
        library.replace(300 * 1024, 5, "12345");
        QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
        const Manifest second = publishNextRelease();
        QVERIFY(!second.products.isEmpty());
        const Product& product = second.products.at(0);
        QVERIFY(product.archives.at(0).blockMap.isValid());
        // Clearing the log makes fetchedBytes() count only the update's requests.
        m_server->clearLog();
        const auto [updated, updateMessage] = install(product, target);
        QVERIFY2(updated, qPrintable(updateMessage));
        QVERIFY2(updateMessage.contains(u"The update fetched"_s), qPrintable(updateMessage));

        // Only ranges of the package came, a small part of it, and the tree is a full install's.
        const qint64 fetched = fetchedBytes();
        QVERIFY(fetched > 0);
        // The update must fetch under 131072 bytes (2 × 65536) of ranges, a small part of the
        // package.
        QVERIFY2(fetched < 2 * 65536, qPrintable(QString::number(fetched)));
        const QString fresh = environment.path(u"installed/fresh"_s);
        // A fresh install of the new release is the reference the updated folder must equal.
        QVERIFY(install(product, fresh).first);
        QCOMPARE(withoutRecord(snapshotTree(target)), tree);
        QCOMPARE(withoutRecord(snapshotTree(fresh)), tree);
    }

    // Deltas from the installed release take the place of the changed blocks of a rebuilt program;
    // a delta that cannot be used gives way to the blocks, with the reason said, and the result is
    // a full install's tree every time.
    void nextReleaseUpdatesByDeltas_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("stage"); // a stage text the update must show
        QTest::addColumn<bool>("byDelta");
        // The clean delta row and the damaged-data row both request the delta data; the
        // user-change and wrong-index rows never do.
        QTest::newRow("delta") << QString() << u"of changes for Orvane Encoder (the full package is"_s << true;
        QTest::newRow("delta bytes damaged on the host")
            << u"damaged"_s
            << u"Fetching the changed blocks of Orvane Encoder. The delta of lib/codec.dll did not match its index."_s
            << true;
        QTest::newRow("installed file changed by the user")
            << u"user"_s << u"of changes for Orvane Encoder (the full package is"_s << false;
        QTest::newRow("index that is not the catalog's")
            << u"index"_s << u"of changes for Orvane Encoder (the full package is"_s << false;
    }

    void nextReleaseUpdatesByDeltas()
    {
        QFETCH(QString, fault);
        QFETCH(QString, stage);
        QFETCH(bool, byDelta);
        TreeSnapshot tree = encoderTree();
        tree[u"lib/codec.dll"_s] = syntheticProgram(5, 900 * 1024);
        tree[u"lib/assets.dat"_s] = syntheticProgram(6, 2048 * 1024); // stays as it is
        // Writes the first build's tree before releasing 1.2.0.
        QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
        QVERIFY(release(description(u"1.2.0"_s), u"one"_s).isEmpty());
        serve(u"one"_s);
        QString error;
        const Manifest first = loadManifest(releaseFeedUrl(defaultReleaseBaseUrl()).toString(), &error);
        QVERIFY2(!first.products.isEmpty(), qPrintable(error));
        // The first release has no previous release, so it carries no deltas.
        QVERIFY(first.products.at(0).deltas.isEmpty());
        EngineTestEnvironment environment;
        QVERIFY(environment.isValid());
        const QString target = environment.path(u"installed/encoder"_s);
        QVERIFY(install(first.products.at(0), target).first);

        tree[u"lib/codec.dll"_s] = syntheticNextBuild(tree.value(u"lib/codec.dll"_s), 20 * 1024 + 3, 5000, 77);
        tree[u"VERSION.txt"_s] = "1.3.0\n";
        // Writes the next build and a new VERSION.txt, then publishes 1.3.0 over "one".
        QVERIFY(writeTree(path(u"trees/encoder"_s), tree));
        // verify applies every delta to its base.
        const Manifest second = publishNextRelease();
        QVERIFY(!second.products.isEmpty());
        Product product = second.products.at(0);
        // Only the library was rebuilt, so there is one delta, from 1.2.0.
        QCOMPARE(product.deltas.size(), 1);
        const DeltaReference delta = product.deltas.at(0);
        QCOMPARE(delta.fromVersion, u"1.2.0"_s);
        // Server path of the delta data, used both to override its route and to look for it in the
        // request log.
        const QString dataPath = QUrl(delta.dataUrl).path();
        if (fault == u"damaged"_s) {
            QByteArray data = readAll(path(u"two/"_s + dataPath.mid(QStringLiteral("/orvane-suite/").size())));
            // XOR 0x20 flips one bit of the middle byte. The override serves the damaged copy
            // while the catalog's index is unchanged, so the data no longer matches its index.
            data[data.size() / 2] = char(data.at(data.size() / 2) ^ 0x20);
            m_server->setRoute(dataPath, TestResponse::ranged(data));
        } else if (fault == u"user"_s) {
            // Writing "user" at offset 100 of the installed library makes the installed base
            // differ from the one the delta was made against.
            QFile library(QDir(target).filePath(u"lib/codec.dll"_s));
            QVERIFY(library.open(QIODevice::ReadWrite));
            library.seek(100);
            library.write("user");
        } else if (fault == u"index"_s) {
            // Only this copy of the product is changed. The catalog served by the host still names
            // the index's real hash.
            product.deltas[0].sha256 = QString(64, u'0');
        }

        m_server->clearLog();
        QStringList stages;
        InstallEngine engine;
        // Collects each stage's detail text, so the row's expected stage text can be looked for.
        connect(&engine, &InstallEngine::stageChanged, this,
                [&](const QString&, const QString&, const QString& detail) { stages.append(detail); });
        const auto [updated, updateMessage] = install(engine, product, target);
        QVERIFY2(updated, qPrintable(updateMessage));
        QVERIFY2(updateMessage.contains(u"The update fetched"_s), qPrintable(updateMessage));
        QVERIFY2(!stages.filter(stage).isEmpty(), qPrintable(stages.join(u" | "_s)));
        // No stage may say the update fell back to fetching the full package.
        QCOMPARE(stages.filter(u"full package."_s), QStringList());
        // The delta data is requested exactly in the rows that go by delta.
        QCOMPARE(m_server->requestedPaths().contains(dataPath.toUtf8()), byDelta);

        const qint64 fetched = fetchedBytes();
        // Only the clean delta row has a byte bound. The fallback rows fetch blocks instead, which
        // can be larger.
        if (byDelta && fault.isEmpty())
            QVERIFY2(fetched < 64 * 1024, qPrintable(QString::number(fetched)));
        const QString fresh = environment.path(u"installed/fresh"_s);
        QVERIFY(install(product, fresh).first);
        QCOMPARE(withoutRecord(snapshotTree(fresh)), tree);
        // Whatever path the update took, the updated folder must equal a fresh install.
        QCOMPARE(withoutRecord(snapshotTree(target)), withoutRecord(snapshotTree(fresh)));
    }

private:
    // Resolves a path inside this test's working folder.
    QString path(const QString& relative) const { return QDir(m_work->path()).filePath(relative); }

    // Publishes "two" from the trees on top of the release in "one", checks it as verify does and
    // serves it; gives its catalog as the installer loads it, without products after a failure.
    Manifest publishNextRelease()
    {
        QStringList findings;
        const QString error =
            release(description(u"1.3.0"_s), u"two"_s, path(u"one/windows-x64/manifest.json"_s));
        // The || short-circuits, so checkRelease runs only when the release itself succeeded.
        if (!error.isEmpty() || !checkRelease(path(u"two"_s), kAnchor, defaultReleaseBaseUrl(),
                                              [&](const QString& finding) { findings.append(finding); })) {
            qWarning() << error << findings;
            // Callers treat a catalog with no products as the failure.
            return {};
        }
        // Replaces every route of "one" with the files of "two".
        serve(u"two"_s);
        QString loadError;
        const Manifest manifest = loadManifest(releaseFeedUrl(defaultReleaseBaseUrl()).toString(), &loadError);
        if (manifest.products.isEmpty())
            qWarning() << loadError;
        return manifest;
    }

    // The bytes of the ranges the update host was asked for since its log was cleared.
    qint64 fetchedBytes() const
    {
        qint64 fetched = 0;
        for (const auto& [first, last] : m_server->requestedRanges())
            fetched += last - first + 1;
        return fetched;
    }

    // Changes the encoder's entry in the catalog of the release in "out" and signs it again.
    bool resignEncoder(const std::function<void(QJsonObject&)>& change)
    {
        // Product 0 of the catalog is the encoder, the one to change.
        QJsonObject root =
            QJsonDocument::fromJson(readAll(path(u"out/windows-x64/manifest.json"_s))).object();
        changeProduct(root, 0, change);
        QFile catalog(path(u"out/windows-x64/manifest.json"_s));
        if (!catalog.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        catalog.write(QJsonDocument(root).toJson());
        catalog.close();
        QProcess sign;
        sign.start(QStringLiteral(ORVANE_PUBLISH_PATH),
                   {u"sign"_s, kFixtures + u"test-signing-key.pem"_s, catalog.fileName()});
        return sign.waitForFinished(30000) && sign.exitCode() == 0;
    }

    // Runs orvane-publish and gives its exit code; what it said goes to the test log when it fails.
    static int publish(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral(ORVANE_PUBLISH_PATH), arguments);
        // A timeout or crash gives -1, which no normal exit code matches.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (process.exitCode() != 0)
            qWarning("%s", process.readAllStandardError().constData());
        return process.exitCode();
    }

    // Serves the release folder as the update host's "/orvane-suite/" does, ranges included.
    void serve(const QString& folder)
    {
        // reset drops the routes of any earlier folder before the new one's files are added.
        m_server->reset();
        QDirIterator it(path(folder), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // Each file is served at its path relative to the folder under /orvane-suite/, with
            // range requests answered.
            m_server->setRoute(u"/orvane-suite/"_s + QDir(path(folder)).relativeFilePath(file),
                               TestResponse::ranged(readAll(file)));
        }
    }

    // Installs (or updates) through the engine; gives success and the closing message.
    std::pair<bool, QString> install(const Product& product, const QString& target)
    {
        // A new engine per call. The second overload lets a caller connect to the engine's signals
        // first.
        InstallEngine engine;
        return install(engine, product, target);
    }

    std::pair<bool, QString> install(InstallEngine& engine, const Product& product, const QString& target)
    {
        QString outcome;
        bool success = false;
        // The slot writes into the locals captured by reference; they are read back once the wait
        // below ends.
        connect(&engine, &InstallEngine::finished, this,
                [&](const QString&, bool ok, const QString& message) {
                    success = ok;
                    outcome = message;
                });
        engine.start(product, QString(), target);
        // Waits, with events running, until a finished message has arrived and the engine is no
        // longer busy, for up to 60 seconds.
        if (!QTest::qWaitFor([&] { return !outcome.isEmpty() && !engine.isBusy(); }, 60000))
            return {false, u"no end"_s};
        return {success, outcome};
    }

    // Runs the release and gives its error, empty on success.
    QString release(const QJsonObject& description, const QString& output, const QString& previous = {})
    {
        // Builds the request from the working folder, description, output name and optional
        // previous catalog, then gives its error text.
        return releaseError(releaseRequest(m_work->path(), description, output, previous));
    }

    // Started in initTestCase and shared by every test.
    std::unique_ptr<TestUpdateServer> m_server;
    // Recreated by init() before each test function and data row.
    std::unique_ptr<QTemporaryDir> m_work;
};

// A core application with no GUI is enough for QTest, the processes and the engine.
QTEST_GUILESS_MAIN(ReleaseTest)
#include "tst_release.moc"
