/*
 * Checks that loadManifest either returns a usable catalog or leaves the Manifest empty with an
 * exact error message. The helpers build a schema-2 catalog as JSON and write it to a file in the
 * temporary directory. Each test then calls loadManifest with a file path, a relative path, a Qt
 * resource path or a refused source, and compares the error, the source, the signedFeed flag and
 * the package fields. Relative package paths must be joined to the manifest's absolute folder
 * without being cleaned. Resource sources and non-relative packages must come back unchanged.
 */
#include "buildconfig.h"
#include "catalog/manifestloader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Placed in the error string before a load that should succeed. Comparing it afterwards proves
// loadManifest does not write the error on success.
const QString kUntouched = u"untouched"_s;
// Feed sources go to the signed-feed loader, whose endpoint policy refuses these hosts before any transfer.
const QString kFeedRefused =
    u"Update URLs must use HTTPS under %1/orvane-suite/"_s.arg(QString::fromLatin1(kUpdateHost));

// Builds one product entry whose install folder and executable are derived from the id. For
// example, "encoder" gives "encoder" and "encoder.exe". Only the package field varies between
// tests.
QJsonObject product(const QString& id, const QString& package)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"name"_s, u"Product %1"_s.arg(id)},
        {u"version"_s, u"2026 - v0.8.18-alpha"_s},
        {u"installFolder"_s, id},
        {u"executable"_s, id + u".exe"_s},
        {u"package"_s, package},
        {u"url"_s, u"https://host/%1.zip"_s.arg(id)},
    };
}

// Wraps the products in a schema-2 root object and serialises it. An empty array gives a catalog
// that parses but has no products.
QByteArray catalog(const QJsonArray& products)
{
    const QJsonObject root{
        {u"schema"_s, 2},
        {u"channel"_s, u"Alpha"_s},
        // File catalogs carry no date window: long-expired dates still load.
        {u"publishedAt"_s, u"2001-01-01T00:00:00Z"_s},
        {u"expiresAt"_s, u"2001-02-01T00:00:00Z"_s},
        {u"products"_s, products},
    };
    return QJsonDocument(root).toJson();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // A short write counts as failure, so a test never goes on to load a truncated catalog.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class ManifestLoaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void refusedSources_data();
    void refusedSources();
    void relativePackagesBecomeAbsolute_data();
    void relativePackagesBecomeAbsolute();
    void relativeSourceUsesAbsoluteFolder();
    void parserMessagesPassThrough_data();
    void parserMessagesPassThrough();
    void resourceKeepsRelativePackages();

private:
    // Created together with the test object, so the data functions can read its path. All rows of
    // every test share this one folder.
    QTemporaryDir m_dir;
};

void ManifestLoaderTest::init()
{
    QVERIFY(m_dir.isValid());
}

void ManifestLoaderTest::refusedSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");

    // Three outcomes are expected: an unsupported scheme, a file that cannot be opened, and an
    // http(s) feed refused by the signed-feed loader.
    const QString unsupported = u"Unsupported manifest source: %1"_s;
    const QString unopened = u"Could not open manifest: %1"_s;
    QTest::newRow("file url") << u"file:///tmp/manifest.json"_s
                              << unsupported.arg(u"file:///tmp/manifest.json"_s);
    QTest::newRow("ftp url") << u"ftp://host/manifest.json"_s
                             << unsupported.arg(u"ftp://host/manifest.json"_s);
    // A prefix of more than one letter before the colon is read as a URL scheme and refused. A
    // single letter is read as a drive, as the next rows show.
    QTest::newRow("relative with colon")
        << u"catalog:manifest.json"_s << unsupported.arg(u"catalog:manifest.json"_s);
    // Drive-letter paths are files, not URLs with a one-letter scheme.
    QTest::newRow("drive letter") << u"Q:/no/such/folder/manifest.json"_s
                                  << unopened.arg(u"Q:/no/such/folder/manifest.json"_s);
    QTest::newRow("drive letter backslashes")
        << u"Q:\\no\\such\\folder\\manifest.json"_s << unopened.arg(u"Q:\\no\\such\\folder\\manifest.json"_s);
    QTest::newRow("drive-relative") << u"Q:manifest.json"_s << unopened.arg(u"Q:manifest.json"_s);
    QTest::newRow("missing file") << u"/no/such/folder/manifest.json"_s
                                  << unopened.arg(u"/no/such/folder/manifest.json"_s);
    QTest::newRow("missing resource")
        << u":/catalog-test/missing.json"_s << unopened.arg(u":/catalog-test/missing.json"_s);
    // A null source is handled as a path, and the message ends with nothing after the colon.
    QTest::newRow("empty") << QString() << unopened.arg(QString());
    QTest::newRow("https feed") << u"https://updates.example/manifest.json"_s << kFeedRefused;
    QTest::newRow("http feed") << u"http://updates.example/manifest.json"_s << kFeedRefused;
    QTest::newRow("upper-case scheme") << u"HTTPS://updates.example/manifest.json"_s << kFeedRefused;
}

// On every refusal the Manifest must stay empty: no products, no source and no signed-feed flag.
void ManifestLoaderTest::refusedSources()
{
    QFETCH(QString, source);
    QFETCH(QString, message);

    QString error;
    const Manifest manifest = loadManifest(source, &error);
    QCOMPARE(error, message);
    QVERIFY(manifest.products.isEmpty());
    QVERIFY(manifest.source.isEmpty());
    QVERIFY(!manifest.signedFeed);
    // The error pointer is optional, and a refused source still yields no products without it.
    QVERIFY(loadManifest(source).products.isEmpty());
}

void ManifestLoaderTest::relativePackagesBecomeAbsolute_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("expected");

    // Absolute form of the temporary folder plus "catalogs", which is the folder of the manifest
    // written below. For example, "encoder.zip" becomes "<folder>/encoder.zip".
    const QString folder = QFileInfo(m_dir.path()).absoluteFilePath() + u"/catalogs"_s;
    const QString upOne = u"../Orvane Encoder/Orvane_Encoder_2026_-_v0.8.18-alpha_windows-x64.zip"_s;
    QTest::newRow("climbs one folder") << upOne << folder + u"/"_s + upOne;
    QTest::newRow("plain name") << u"encoder.zip"_s << folder + u"/encoder.zip"_s;
    // The join is plain text: neither "." nor ".." segments are collapsed.
    QTest::newRow("dot segment kept") << u"./pkg/encoder.zip"_s << folder + u"/./pkg/encoder.zip"_s;
    QTest::newRow("absolute") << u"/opt/packages/encoder.zip"_s << u"/opt/packages/encoder.zip"_s;
    QTest::newRow("drive letter") << u"D:/packages/encoder.zip"_s << u"D:/packages/encoder.zip"_s;
    // Joined to a folder, a drive-relative path would name no file at all.
    QTest::newRow("drive-relative") << u"D:encoder.zip"_s << u"D:encoder.zip"_s;
    QTest::newRow("https url") << u"https://host/encoder.zip"_s << u"https://host/encoder.zip"_s;
    QTest::newRow("file url") << u"file:///opt/encoder.zip"_s << u"file:///opt/encoder.zip"_s;
    QTest::newRow("empty stays empty") << QString() << QString();
}

void ManifestLoaderTest::relativePackagesBecomeAbsolute()
{
    QFETCH(QString, package);
    QFETCH(QString, expected);

    // Every row writes the same manifest path, so each row overwrites the previous catalog.
    QVERIFY(QDir(m_dir.path()).mkpath(u"catalogs"_s));
    const QString path = m_dir.filePath(u"catalogs/manifest.json"_s);
    QVERIFY(writeFile(path, catalog(QJsonArray{product(u"encoder"_s, package)})));

    QString error = kUntouched;
    const Manifest manifest = loadManifest(path, &error);
    QCOMPARE(error, kUntouched);
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().package, expected);
    // The source is reported exactly as passed, and the 2001 expiry still loads because file
    // catalogs have no date check.
    QCOMPARE(manifest.source, path);
    QVERIFY(!manifest.signedFeed);
    QVERIFY(manifest.expiresAt < QDateTime::currentDateTimeUtc());
}

void ManifestLoaderTest::relativeSourceUsesAbsoluteFolder()
{
    QVERIFY(writeFile(m_dir.filePath(u"manifest.json"_s),
                      catalog(QJsonArray{product(u"encoder"_s, u"../encoder.zip"_s),
                                         product(u"motion"_s, u"motion.zip"_s)})));
    // The working directory is changed so that the relative name "manifest.json" resolves into the
    // temporary folder.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    QString error = kUntouched;
    const Manifest manifest = loadManifest(u"manifest.json"_s, &error);
    // Restored before any QCOMPARE, because a failed comparison returns from the function and
    // would otherwise leave the working directory changed for later tests.
    QVERIFY(QDir::setCurrent(previous));

    const QString folder = QFileInfo(m_dir.path()).absoluteFilePath();
    QCOMPARE(error, kUntouched);
    // The source stays as given, relative, but the packages are joined to the absolute folder, not
    // to "manifest.json"'s relative folder.
    QCOMPARE(manifest.source, u"manifest.json"_s);
    QCOMPARE(manifest.products.size(), 2);
    QCOMPARE(manifest.products.at(0).package, folder + u"/../encoder.zip"_s);
    QCOMPARE(manifest.products.at(1).package, folder + u"/motion.zip"_s);
}

void ManifestLoaderTest::parserMessagesPassThrough_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");

    // "[]" is valid JSON but not an object, so the parser reports no error and the message carries
    // Qt's "no error occurred" text.
    QTest::newRow("not an object") << QByteArray("[]") << u"Invalid manifest JSON: no error occurred"_s;
    QTest::newRow("empty file") << QByteArray() << u"Invalid manifest JSON: illegal value"_s;
    QTest::newRow("schema") << QByteArray("{\"schema\": 3}") << u"Unsupported manifest schema: 3"_s;
    // A well-formed schema-2 catalog with an empty products array.
    QTest::newRow("no products") << catalog({}) << u"The manifest contains no products."_s;
}

void ManifestLoaderTest::parserMessagesPassThrough()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    const QString path = m_dir.filePath(u"broken.json"_s);
    QVERIFY(writeFile(path, content));
    QString error;
    const Manifest manifest = loadManifest(path, &error);
    QCOMPARE(error, message);
    QVERIFY(manifest.products.isEmpty());
}

// Reads a catalog compiled into the test's Qt resources. Packages from a resource source are
// returned relative, unlike those from file sources.
void ManifestLoaderTest::resourceKeepsRelativePackages()
{
    const QString source = u":/catalog-test/manifest.json"_s;
    QString error = kUntouched;
    const Manifest manifest = loadManifest(source, &error);
    QCOMPARE(error, kUntouched);
    QCOMPARE(manifest.source, source);
    QVERIFY(!manifest.signedFeed);
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().package,
             u"../Orvane Encoder/Orvane_Encoder_2026_-_v0.8.18-alpha_windows-x64.zip"_s);
}

QTEST_GUILESS_MAIN(ManifestLoaderTest)
#include "tst_manifestloader.moc"
