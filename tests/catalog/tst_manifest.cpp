/*
 * Tests the manifest parser: parseManifest turns JSON bytes into a Manifest holding products, an
 * installer release and a bootstrap release. On failure it writes an error message; on success it
 * leaves the error untouched. The anonymous-namespace helpers build a baseline document with one
 * valid product. Most tests change one member of it through changed. Where duplicate keys or the
 * exact spelling of a number matter, which a QJsonObject cannot hold, the helpers splice raw text
 * instead. Each slot named X_data fills a row table that QTest runs through slot X once per row.
 */
#include "catalog/manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sixty-four lower-case hex characters, the length every digest check here requires; upper-cased
// digests that parse are expected to come back equal to this value.
const QString kDigest = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;
const QString kUpperDigest = kDigest.toUpper();
// Sentinel placed in the error out-parameter before parsing: success must leave it alone, so any
// write, even an empty string, counts as a reported error.
const QString kUntouched = u"untouched"_s;

// Baseline entry with every required member valid. url is empty, so package alone meets the
// package-or-url rule. installFolder and executable are derived from name: product(id, "X") gives
// folder "X" and executable "X.exe".
QJsonObject product(const QString& id = u"encoder"_s, const QString& name = u"Orvane Encoder"_s)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"name"_s, name},
        {u"version"_s, u"2026 - v0.8.18-alpha"_s},
        {u"installFolder"_s, name},
        {u"executable"_s, name + u".exe"_s},
        {u"package"_s, u"../%1/package.zip"_s.arg(name)},
        {u"url"_s, u""_s},
    };
}

// Schema 2 root; with no argument it wraps one baseline product, so root() alone parses to a
// single product.
QJsonObject root(const QJsonArray& products = QJsonArray{product()})
{
    return QJsonObject{
        {u"schema"_s, 2},
        {u"suiteVersion"_s, u"2026 - v0.8.18-alpha"_s},
        {u"channel"_s, u"Alpha"_s},
        {u"products"_s, products},
    };
}

QByteArray bytes(const QJsonObject& object)
{
    // Compact output has no spaces, and QJsonObject writes keys in sorted order, so the splicing
    // helpers can find the exact texts "\"id\":" and "{\"channel\"".
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The usual way a test feeds one modified entry: a schema 2 root whose products array holds only
// that entry.
QByteArray withProduct(const QJsonObject& entry)
{
    return bytes(root(QJsonArray{entry}));
}

// The object is a by-value copy, so the caller's object is unchanged. QJsonValue::Undefined means
// remove the key, which lets a data column express a missing member next to replacement values.
QJsonObject changed(QJsonObject object, const QString& key, const QJsonValue& value)
{
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return object;
}

// Raw text keeps numbers exactly as written (1000.9, 2.5, huge integers).
QByteArray withProductMember(const QByteArray& member)
{
    // Splices the member in front of the product's "id" key, which appears once in the text; a
    // member named "url" or "name" then occurs twice in one object.
    QByteArray text = withProduct(product());
    const QByteArray marker = "\"id\":";
    return text.replace(marker, member + ',' + marker);
}

QByteArray withRootMember(const QByteArray& member)
{
    QJsonObject object = root();
    // Schema is removed so each row supplies its own, twice or not at all; "channel" then sorts
    // first, so the member goes straight after the opening brace, and an empty member leaves
    // schema absent.
    object.remove(u"schema"_s);
    QByteArray text = bytes(object);
    return member.isEmpty() ? text : text.replace("{\"channel\"", "{" + member + ",\"channel\"");
}

Manifest parseOk(const QByteArray& data)
{
    QString error = kUntouched;
    const Manifest manifest = parseManifest(data, &error);
    // Compared against the sentinel rather than tested for emptiness, so an error reported with an
    // empty message is still caught.
    if (error != kUntouched) {
        // Surfaces as an empty catalog, which every caller's product checks then report.
        qWarning("unexpected error: %s", qPrintable(error));
        return Manifest();
    }
    return manifest;
}

} // namespace

// Every private slot is a QtTest function, and a slot ending in _data supplies the rows for the
// slot of the same name without it.
class ManifestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesCompleteDocument();
    void failures_data();
    void failures();
    void acceptedSchemas_data();
    void acceptedSchemas();
    void textMembersIgnoreOtherTypes();
    void sizes_data();
    void sizes();
    void archiveLimit_data();
    void archiveLimit();
    void changelogEntriesAreTrimmed();
    void archivesAreFiltered_data();
    void archivesAreFiltered();
    void digestsAreLowerCased();
    void accent_data();
    void accent();
    void dates_data();
    void dates();
    void pathMembers_data();
    void pathMembers();
    void noProductsKeepsContent_data();
    void noProductsKeepsContent();
    void isSha256Hex_data();
    void isSha256Hex();
    void installerReleaseValidity_data();
    void installerReleaseValidity();
};

// Sets every optional product member, both release blocks and one unknown root key; the unknown
// key must be ignored rather than fail the parse.
void ManifestTest::parsesCompleteDocument()
{
    QJsonObject encoder = product();
    encoder.insert(u"tagline"_s, u"Fast"_s);
    encoder.insert(u"description"_s, u"Encodes media."_s);
    encoder.insert(u"accent"_s, u"#ff416c"_s);
    encoder.insert(u"glyph"_s, u"OE"_s);
    encoder.insert(u"icon"_s, u":/orvane/icons/orvane-encoder.svg"_s);
    encoder.insert(u"url"_s, u"packages/encoder.zip"_s);
    encoder.insert(u"sha256"_s, kDigest);
    encoder.insert(u"size"_s, 1234);
    encoder.insert(u"packageRoot"_s, u"bin"_s);
    encoder.insert(u"kind"_s, u"application"_s);
    encoder.insert(u"archiveLimit"_s, 5);
    // The second entry differs in id, name and kind; its kind must pass through as written.
    QJsonObject plugin =
        changed(product(u"motion-obs"_s, u"Orvane Motion Plugin for OBS"_s), u"kind"_s, u"obs-plugin"_s);
    QJsonObject document = root(QJsonArray{encoder, plugin});
    document.insert(u"installer"_s, QJsonObject{{u"version"_s, u"2026 - v0.8.19-alpha"_s},
                                                {u"url"_s, u"https://host/setup.exe"_s},
                                                {u"sha256"_s, kDigest},
                                                {u"applicationSha256"_s, kDigest},
                                                {u"size"_s, 99}});
    document.insert(u"bootstrap"_s, QJsonObject{{u"version"_s, u"1.0.0"_s},
                                                {u"url"_s, u"boot.exe"_s},
                                                {u"applicationSha256"_s, kDigest},
                                                {u"size"_s, 7}});
    document.insert(u"unknownKey"_s, u"ignored"_s);

    const Manifest manifest = parseOk(bytes(document));
    QCOMPARE(manifest.schema, 2);
    QCOMPARE(manifest.suiteVersion, u"2026 - v0.8.18-alpha"_s);
    QCOMPARE(manifest.channel, u"Alpha"_s);
    // Bytes parsed directly are expected to leave source empty and signedFeed false.
    QVERIFY(manifest.source.isEmpty());
    QVERIFY(!manifest.signedFeed);
    QCOMPARE(manifest.products.size(), 2);

    const Product& first = manifest.products.at(0);
    QCOMPARE(first.id, u"encoder"_s);
    QCOMPARE(first.name, u"Orvane Encoder"_s);
    QCOMPARE(first.tagline, u"Fast"_s);
    QCOMPARE(first.description, u"Encodes media."_s);
    QCOMPARE(first.version, u"2026 - v0.8.18-alpha"_s);
    // The "#ff416c" text becomes a QColor with those three components.
    QCOMPARE(first.accent, QColor(0xff, 0x41, 0x6c));
    QCOMPARE(first.glyph, u"OE"_s);
    QCOMPARE(first.icon, u":/orvane/icons/orvane-encoder.svg"_s);
    QCOMPARE(first.package, u"../Orvane Encoder/package.zip"_s);
    QCOMPARE(first.url, u"packages/encoder.zip"_s);
    QCOMPARE(first.sha256, kDigest);
    QCOMPARE(first.size, 1234);
    QCOMPARE(first.installFolder, u"Orvane Encoder"_s);
    QCOMPARE(first.executable, u"Orvane Encoder.exe"_s);
    QCOMPARE(first.packageRoot, u"bin"_s);
    QCOMPARE(first.kind, u"application"_s);
    QCOMPARE(first.archiveLimit, 5);
    QCOMPARE(manifest.products.at(1).id, u"motion-obs"_s);
    QCOMPARE(manifest.products.at(1).kind, u"obs-plugin"_s);

    QCOMPARE(manifest.installer.version, u"2026 - v0.8.19-alpha"_s);
    QCOMPARE(manifest.installer.url, u"https://host/setup.exe"_s);
    QCOMPARE(manifest.installer.applicationSha256, kDigest);
    QCOMPARE(manifest.installer.size, 99);
    // Passes because version, url, a 64-character digest and a positive size are all present, the
    // rules installerReleaseValidity checks.
    QVERIFY(manifest.installer.isValid());
    QCOMPARE(manifest.bootstrap.version, u"1.0.0"_s);
    QCOMPARE(manifest.bootstrap.url, u"boot.exe"_s);
    // The bootstrap block carries applicationSha256 in the input, yet it stays empty, so only the
    // installer block reads that member.
    QVERIFY(manifest.bootstrap.applicationSha256.isEmpty());
    QCOMPARE(manifest.bootstrap.size, 7);
}

// Each row pairs input bytes with the exact error text expected. The slot also requires that a
// failed parse returns no partial content.
void ManifestTest::failures_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("message");

    // A root array is well-formed JSON, so the reader's own success text follows the prefix; only
    // the object check refuses it.
    QTest::newRow("root array") << QByteArray("[{\"schema\": 2}]")
                                << u"Invalid manifest JSON: no error occurred"_s;
    QTest::newRow("malformed") << QByteArray("{\"schema\": 2,")
                               << u"Invalid manifest JSON: unterminated object"_s;
    // Empty input gets the reader's illegal-value text rather than a separate message.
    QTest::newRow("empty") << QByteArray() << u"Invalid manifest JSON: illegal value"_s;
    // The reader would keep the last value silently; a signed text must mean one thing.
    QTest::newRow("root member twice")
        << withRootMember("\"schema\":2,\"schema\":2")
        << u"Invalid manifest JSON: the member \"schema\" appears twice in one object"_s;
    // Duplicates are refused inside nested product objects as well as at the root.
    QTest::newRow("product member twice")
        << withProductMember("\"url\":\"https://elsewhere/x.zip\"")
        << u"Invalid manifest JSON: the member \"url\" appears twice in one object"_s;
    QTest::newRow("member twice, once escaped")
        << withProductMember("\"n\\u0061me\":\"Orvane Other\"")
        << u"Invalid manifest JSON: the member \"name\" appears twice in one object"_s;

    // Only schemas 1 and 2 are accepted (see acceptedSchemas); every other value names the number
    // read.
    QTest::newRow("schema 3") << withRootMember("\"schema\":3") << u"Unsupported manifest schema: 3"_s;
    QTest::newRow("schema 0") << withRootMember("\"schema\":0") << u"Unsupported manifest schema: 0"_s;
    QTest::newRow("schema -1") << withRootMember("\"schema\":-1") << u"Unsupported manifest schema: -1"_s;
    // A missing, fractional or textual schema is reported as 0. A huge integral value prints in
    // full: 1e20 shows as 100000000000000000000.
    QTest::newRow("schema missing") << withRootMember({}) << u"Unsupported manifest schema: 0"_s;
    QTest::newRow("schema fraction") << withRootMember("\"schema\":1.5")
                                     << u"Unsupported manifest schema: 0"_s;
    QTest::newRow("schema text") << withRootMember("\"schema\":\"2\"") << u"Unsupported manifest schema: 0"_s;
    QTest::newRow("schema huge") << withRootMember("\"schema\":1e20")
                                 << u"Unsupported manifest schema: 100000000000000000000"_s;

    const QString missing = u"Product entry is missing required fields: %1"_s;
    // A required member that is missing and one holding the number 7 give the same error. The
    // message names the entry by its name.
    for (const QString& key : {u"id"_s, u"version"_s, u"installFolder"_s, u"executable"_s}) {
        QTest::addRow("no %s", qPrintable(key)) << withProduct(changed(product(), key, QJsonValue::Undefined))
                                                << missing.arg(u"Orvane Encoder"_s);
        QTest::addRow("numeric %s", qPrintable(key))
            << withProduct(changed(product(), key, 7)) << missing.arg(u"Orvane Encoder"_s);
    }
    // Without a name, or when the entry is not an object, the message ends with an empty name.
    QTest::newRow("no name") << withProduct(changed(product(), u"name"_s, QJsonValue::Undefined))
                             << missing.arg(u""_s);
    // The baseline url is already empty, so blanking package leaves the entry with neither source.
    QTest::newRow("neither package nor url")
        << withProduct(changed(product(), u"package"_s, u""_s)) << missing.arg(u"Orvane Encoder"_s);
    QTest::newRow("product not an object") << bytes(root(QJsonArray{product(), 5})) << missing.arg(u""_s);
    // A single bad entry discards the whole list; the message names that second entry, not the
    // first.
    QTest::newRow("one bad product fails all")
        << bytes(
               root(QJsonArray{product(), changed(product(u"motion"_s, u"Orvane Motion"_s), u"id"_s, u""_s)}))
        << missing.arg(u"Orvane Motion"_s);

    // Product digests are refused on length alone here, for 63 and 65 characters; hex content is
    // not checked for products (see digestsAreLowerCased).
    const QString badDigest = u"Product Orvane Encoder has an invalid SHA-256 value."_s;
    QTest::newRow("digest 63") << withProduct(changed(product(), u"sha256"_s, kDigest.left(63))) << badDigest;
    QTest::newRow("digest 65") << withProduct(changed(product(), u"sha256"_s, kDigest + u"0"_s)) << badDigest;

    // The installer block has no version, url or size, yet only the hash is reported. Its
    // applicationSha256 is checked for hex, not just length: 64 'z' characters fail, as do 10 hex
    // characters.
    QJsonObject badInstaller = root();
    badInstaller.insert(u"installer"_s, QJsonObject{{u"applicationSha256"_s, QString(64, u'z')}});
    QTest::newRow("installer application digest")
        << bytes(badInstaller) << u"Installer application hash is invalid."_s;
    badInstaller.insert(u"installer"_s, QJsonObject{{u"applicationSha256"_s, kDigest.left(10)}});
    QTest::newRow("installer application digest short")
        << bytes(badInstaller) << u"Installer application hash is invalid."_s;
}

void ManifestTest::failures()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, message);

    // The error starts empty and must be filled with exactly the row's message.
    QString error;
    const Manifest manifest = parseManifest(data, &error);
    QCOMPARE(error, message);
    // A failed parse leaves schema at 0 and all text members empty.
    QVERIFY(manifest.products.isEmpty());
    QCOMPARE(manifest.schema, 0);
    QVERIFY(manifest.suiteVersion.isEmpty());
    QVERIFY(manifest.channel.isEmpty());

    // A null out-parameter is allowed.
    QVERIFY(parseManifest(data).products.isEmpty());
}

// 2.0 counts as the integer 2, while 1.5 is reported as schema 0 in failures.
void ManifestTest::acceptedSchemas_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<int>("schema");

    QTest::newRow("1") << QByteArray("\"schema\":1") << 1;
    QTest::newRow("2") << QByteArray("\"schema\":2") << 2;
    QTest::newRow("2.0") << QByteArray("\"schema\":2.0") << 2;
}

void ManifestTest::acceptedSchemas()
{
    QFETCH(QByteArray, member);
    QFETCH(int, schema);

    const Manifest manifest = parseOk(withRootMember(member));
    QCOMPARE(manifest.schema, schema);
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().id, u"encoder"_s);
    QCOMPARE(manifest.channel, u"Alpha"_s);
}

// Optional members of the wrong type become empty instead of failing the parse. A numeric sha256
// does not trigger the length error, so the type is checked before the digest. The installer's
// version and url are read independently: the number is dropped and the text kept.
void ManifestTest::textMembersIgnoreOtherTypes()
{
    QJsonObject entry = product();
    entry.insert(u"tagline"_s, 12);
    entry.insert(u"description"_s, true);
    entry.insert(u"glyph"_s, QJsonArray{u"OE"_s});
    entry.insert(u"url"_s, QJsonObject{});
    entry.insert(u"kind"_s, u"something-else"_s);
    entry.insert(u"sha256"_s, 1);
    QJsonObject document = root(QJsonArray{entry});
    document.insert(u"suiteVersion"_s, 2026);
    document.insert(u"installer"_s, QJsonObject{{u"version"_s, 1.5}, {u"url"_s, u"u"_s}});

    const Manifest manifest = parseOk(bytes(document));
    QCOMPARE(manifest.products.size(), 1);
    const Product& parsed = manifest.products.first();
    QVERIFY(parsed.tagline.isEmpty());
    QVERIFY(parsed.description.isEmpty());
    QVERIFY(parsed.glyph.isEmpty());
    QVERIFY(parsed.url.isEmpty());
    QVERIFY(parsed.sha256.isEmpty());
    // kind is not limited to known values; any text is kept.
    QCOMPARE(parsed.kind, u"something-else"_s);
    QVERIFY(manifest.suiteVersion.isEmpty());
    QVERIFY(manifest.installer.version.isEmpty());
    QCOMPARE(manifest.installer.url, u"u"_s);

    // A missing kind is empty, not a default.
    QVERIFY(parseOk(withProduct(product())).products.first().kind.isEmpty());
}

// Size is read from the number as written. Fractions truncate toward zero: 1000.9 gives 1000 and
// -3.7 gives -3. 1.5e3 gives 1500. 9007199254740993, which a double would round to ...992, keeps
// every digit up to the qint64 maximum. Values beyond that range, text, null or absence give 0.
void ManifestTest::sizes_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<qint64>("size");

    QTest::newRow("integer") << QByteArray("\"size\":52428800") << qint64(52428800);
    QTest::newRow("fraction truncated") << QByteArray("\"size\":1000.9") << qint64(1000);
    QTest::newRow("negative fraction toward zero") << QByteArray("\"size\":-3.7") << qint64(-3);
    QTest::newRow("exponent") << QByteArray("\"size\":1.5e3") << qint64(1500);
    QTest::newRow("beyond double precision")
        << QByteArray("\"size\":9007199254740993") << qint64(9007199254740993);
    QTest::newRow("largest") << QByteArray("\"size\":9223372036854775807") << qint64(9223372036854775807);
    QTest::newRow("too large") << QByteArray("\"size\":1e30") << qint64(0);
    QTest::newRow("too small") << QByteArray("\"size\":-1e30") << qint64(0);
    QTest::newRow("text") << QByteArray("\"size\":\"100\"") << qint64(0);
    QTest::newRow("null") << QByteArray("\"size\":null") << qint64(0);
    // A harmless member is spliced in so the row still passes through withProductMember while size
    // stays absent.
    QTest::newRow("missing") << QByteArray("\"unused\":1") << qint64(0);
}

void ManifestTest::sizes()
{
    QFETCH(QByteArray, member);
    QFETCH(qint64, size);

    const Manifest manifest = parseOk(withProductMember(member));
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().size, size);
}

// A missing value gives 3. Integral values are clamped to 0..10: -2 gives 0, 25 and 1e20 give 10.
// A fractional number or text counts as missing and gives 3, whereas size truncates fractions.
void ManifestTest::archiveLimit_data()
{
    QTest::addColumn<QByteArray>("member");
    QTest::addColumn<int>("limit");

    QTest::newRow("missing") << QByteArray("\"unused\":1") << 3;
    QTest::newRow("in range") << QByteArray("\"archiveLimit\":7") << 7;
    QTest::newRow("zero") << QByteArray("\"archiveLimit\":0") << 0;
    QTest::newRow("negative") << QByteArray("\"archiveLimit\":-2") << 0;
    QTest::newRow("ten") << QByteArray("\"archiveLimit\":10") << 10;
    QTest::newRow("above ten") << QByteArray("\"archiveLimit\":25") << 10;
    QTest::newRow("huge") << QByteArray("\"archiveLimit\":1e20") << 10;
    QTest::newRow("integral double") << QByteArray("\"archiveLimit\":4.0") << 4;
    QTest::newRow("fraction is absent") << QByteArray("\"archiveLimit\":2.5") << 3;
    QTest::newRow("text is absent") << QByteArray("\"archiveLimit\":\"5\"") << 3;
}

void ManifestTest::archiveLimit()
{
    QFETCH(QByteArray, member);
    QFETCH(int, limit);

    const Manifest manifest = parseOk(withProductMember(member));
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().archiveLimit, limit);
}

// Entries are trimmed, and non-text, empty and whitespace-only items are dropped in order: "
// Faster start-up \t" becomes "Faster start-up", while 42, "", "   " and null disappear.
void ManifestTest::changelogEntriesAreTrimmed()
{
    const QJsonObject changelog{
        {u"fromVersion"_s, u"2026 - v0.8.17-alpha"_s},
        {u"version"_s, u"2026 - v0.8.18-alpha"_s},
        {u"entries"_s,
         QJsonArray{u"  Faster start-up \t"_s, 42, u""_s, u"   "_s, QJsonValue(), u"Fixed a crash"_s}},
    };
    const Manifest manifest = parseOk(withProduct(changed(product(), u"changelog"_s, changelog)));
    QCOMPARE(manifest.products.size(), 1);
    const ProductChangelog& parsed = manifest.products.first().changelog;
    QCOMPARE(parsed.fromVersion, u"2026 - v0.8.17-alpha"_s);
    QCOMPARE(parsed.version, u"2026 - v0.8.18-alpha"_s);
    QCOMPARE(parsed.entries, QStringList({u"Faster start-up"_s, u"Fixed a crash"_s}));
}

void ManifestTest::archivesAreFiltered_data()
{
    QTest::addColumn<QJsonValue>("archive");
    QTest::addColumn<bool>("kept");

    const QJsonObject valid{{u"version"_s, u"2026 - v0.8.17-alpha"_s},
                            {u"url"_s, u"old.zip"_s},
                            {u"sha256"_s, kDigest},
                            {u"size"_s, 10},
                            {u"packageRoot"_s, u"root"_s}};
    QTest::newRow("valid") << QJsonValue(valid) << true;
    QTest::newRow("upper-case digest") << QJsonValue(changed(valid, u"sha256"_s, kUpperDigest)) << true;
    QTest::newRow("digest 63") << QJsonValue(changed(valid, u"sha256"_s, kDigest.left(63))) << false;
    QTest::newRow("digest not hex") << QJsonValue(changed(valid, u"sha256"_s, QString(64, u'g'))) << false;
    QTest::newRow("size 0") << QJsonValue(changed(valid, u"size"_s, 0)) << false;
    QTest::newRow("size negative") << QJsonValue(changed(valid, u"size"_s, -5)) << false;
    QTest::newRow("size fraction below 1") << QJsonValue(changed(valid, u"size"_s, 0.9)) << false;
    QTest::newRow("no version") << QJsonValue(changed(valid, u"version"_s, QJsonValue::Undefined)) << false;
    QTest::newRow("no url") << QJsonValue(changed(valid, u"url"_s, u""_s)) << false;
    QTest::newRow("not an object") << QJsonValue(u"old.zip"_s) << false;
    QTest::newRow("no package root") << QJsonValue(changed(valid, u"packageRoot"_s, QJsonValue::Undefined))
                                     << true;
    QTest::newRow("package root outside")
        << QJsonValue(changed(valid, u"packageRoot"_s, u"../victim"_s)) << false;
}

void ManifestTest::archivesAreFiltered()
{
    QFETCH(QJsonValue, archive);
    QFETCH(bool, kept);

    const Manifest manifest = parseOk(withProduct(changed(product(), u"archives"_s, QJsonArray{archive})));
    QCOMPARE(manifest.products.size(), 1);
    const QList<ProductArchive>& archives = manifest.products.first().archives;
    QCOMPARE(archives.size(), kept ? 1 : 0);
    if (kept) {
        QCOMPARE(archives.first().version, u"2026 - v0.8.17-alpha"_s);
        QCOMPARE(archives.first().url, u"old.zip"_s);
        // The upper-case row also expects kDigest, so archive digests are stored lower-cased.
        QCOMPARE(archives.first().sha256, kDigest);
        QCOMPARE(archives.first().size, 10);
        // When packageRoot is absent, both sides are empty, because an undefined QJsonValue
        // converts to an empty string.
        QCOMPARE(archives.first().packageRoot, archive.toObject().value(u"packageRoot"_s).toString());
    }
}

void ManifestTest::pathMembers_data()
{
    // Each value is tried in every member; the member that refuses it is named in the message.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("refusedBy");

    // id is the strictest member: separators, dot segments and a leading dash refuse it, while the
    // three path members accept nested relative paths that stay inside.
    const QStringList paths{u"installFolder"_s, u"executable"_s, u"packageRoot"_s};
    const QStringList all = QStringList{u"id"_s} + paths;
    QTest::newRow("plain name") << u"orvane-motion"_s << QStringList();
    QTest::newRow("dots inside") << u"Orvane.Motion v2.exe"_s << QStringList();
    QTest::newRow("nested") << u"bin/64bit/orvane-motion.dll"_s << QStringList{u"id"_s};
    QTest::newRow("backslash nested") << u"bin\\app.exe"_s << QStringList{u"id"_s};
    QTest::newRow("climbs and returns") << u"bin/../app.exe"_s << QStringList{u"id"_s};
    QTest::newRow("dot segment") << u"./app.exe"_s << QStringList{u"id"_s};
    // An id is also a command-line argument; the toolkit reads these as its own options.
    QTest::newRow("leading dash") << u"-platform"_s << QStringList{u"id"_s};
    QTest::newRow("leading double dash") << u"--target"_s << QStringList{u"id"_s};
    QTest::newRow("dash inside") << u"motion-obs"_s << QStringList();
    // Values that name the folder itself or leave it, absolute, UNC and drive paths, NUL, and
    // trailing dots or spaces are refused by all four members.
    QTest::newRow("dot") << u"."_s << all;
    QTest::newRow("dot dot") << u".."_s << all;
    QTest::newRow("sibling") << u"../victim"_s << all;
    QTest::newRow("sibling, backslash") << u"..\\victim"_s << all;
    QTest::newRow("climbs out midway") << u"bin/../../victim.txt"_s << all;
    QTest::newRow("absolute") << u"/etc/passwd"_s << all;
    QTest::newRow("UNC") << u"\\\\server\\share"_s << all;
    QTest::newRow("drive") << u"C:\\Windows"_s << all;
    QTest::newRow("lower-case drive") << u"c:/Windows"_s << all;
    // A trailing slash is accepted for path members, and the slot checks that the stored
    // installFolder ends up without it.
    QTest::newRow("trailing slash") << u"orvane-motion/"_s << QStringList{u"id"_s};
    QTest::newRow("drive-relative") << u"C:victim"_s << all;
    // The _s literal keeps its full length, so the embedded NUL reaches the parser instead of
    // ending the string.
    QTest::newRow("NUL") << u"app\0.exe"_s << all;
    // Windows drops trailing dots and spaces: "..." is the folder itself, "x." is "x".
    QTest::newRow("three dots") << u"..."_s << all;
    QTest::newRow("three dots inside") << u"Orvane Suite/..."_s << all;
    QTest::newRow("trailing dot") << u"app."_s << all;
    QTest::newRow("trailing space") << u"bin /app.exe"_s << all;
}

void ManifestTest::pathMembers()
{
    QFETCH(QString, value);
    QFETCH(QStringList, refusedBy);

    // Each value is set on each member in turn, so a single row checks all four members against
    // one list.
    for (const QString& member : {u"id"_s, u"installFolder"_s, u"executable"_s, u"packageRoot"_s}) {
        QString error = kUntouched;
        const Manifest manifest = parseManifest(withProduct(changed(product(), member, value)), &error);
        if (refusedBy.contains(member)) {
            // A refusal names both the product and the member, and it discards the product list.
            QCOMPARE(error, u"Product Orvane Encoder has an invalid %1 value."_s.arg(member));
            QVERIFY(manifest.products.isEmpty());
        } else {
            QVERIFY2(error == kUntouched, qPrintable(member + u": "_s + error));
            QCOMPARE(manifest.products.size(), 1);
            // The install folder names the folder itself, never through a link of that name.
            QVERIFY(!manifest.products.first().installFolder.endsWith(u'/'));
        }
    }
}

// Every digest is stored lower-cased: the product sha256, both installer hashes and the bootstrap
// sha256.
void ManifestTest::digestsAreLowerCased()
{
    QJsonObject document = root(QJsonArray{changed(product(), u"sha256"_s, kUpperDigest)});
    document.insert(u"installer"_s,
                    QJsonObject{{u"sha256"_s, kUpperDigest}, {u"applicationSha256"_s, kUpperDigest}});
    document.insert(u"bootstrap"_s, QJsonObject{{u"sha256"_s, kUpperDigest}});

    const Manifest manifest = parseOk(bytes(document));
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.products.first().sha256, kDigest);
    QCOMPARE(manifest.installer.sha256, kDigest);
    QCOMPARE(manifest.installer.applicationSha256, kDigest);
    QCOMPARE(manifest.bootstrap.sha256, kDigest);

    // Only the length is checked for product digests: a 64-character non-hex text still parses.
    const QString notHex = QString(64, u'Z');
    const Manifest loose = parseOk(withProduct(changed(product(), u"sha256"_s, notHex)));
    QCOMPARE(loose.products.size(), 1);
    QCOMPARE(loose.products.first().sha256, notHex.toLower());
}

// #rrggbb, #rgb and named colours are accepted. Anything else, including a number or absence,
// gives the one fallback colour, and the slot also checks the result is always valid.
void ManifestTest::accent_data()
{
    QTest::addColumn<QJsonValue>("accent");
    QTest::addColumn<QColor>("colour");

    const QColor fallback(0x74, 0x57, 0xff);
    QTest::newRow("hex") << QJsonValue(u"#14c9b3"_s) << QColor(0x14, 0xc9, 0xb3);
    QTest::newRow("short hex") << QJsonValue(u"#f00"_s) << QColor(Qt::red);
    QTest::newRow("name") << QJsonValue(u"red"_s) << QColor(Qt::red);
    QTest::newRow("unknown name") << QJsonValue(u"notacolour"_s) << fallback;
    QTest::newRow("bad hex") << QJsonValue(u"#12345"_s) << fallback;
    QTest::newRow("number") << QJsonValue(0xff0000) << fallback;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << fallback;
}

void ManifestTest::accent()
{
    QFETCH(QJsonValue, accent);
    QFETCH(QColor, colour);

    const Manifest manifest = parseOk(withProduct(changed(product(), u"accent"_s, accent)));
    QCOMPARE(manifest.products.size(), 1);
    QVERIFY(manifest.products.first().accent.isValid());
    QCOMPARE(manifest.products.first().accent, colour);
}

// A date needs an explicit zone and is compared as UTC: +02:00 turns 03:04:05 into 01:04:05, and
// -05:30 turns it into 08:34:05. Numbers, bare dates, unreadable text and absence give an invalid
// value.
void ManifestTest::dates_data()
{
    QTest::addColumn<QJsonValue>("published");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("utc") << QJsonValue(u"2026-01-02T03:04:05Z"_s)
                         << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QTest::newRow("offset") << QJsonValue(u"2026-01-02T03:04:05+02:00"_s)
                            << QDateTime(QDate(2026, 1, 2), QTime(1, 4, 5), Qt::UTC);
    // Read in each machine's own zone, one signed date would be another instant on every machine.
    QTest::newRow("no zone") << QJsonValue(u"2026-01-02T03:04:05"_s) << QDateTime();
    QTest::newRow("date alone") << QJsonValue(u"2026-01-02"_s) << QDateTime();
    QTest::newRow("negative offset") << QJsonValue(u"2026-01-02T03:04:05-05:30"_s)
                                     << QDateTime(QDate(2026, 1, 2), QTime(8, 34, 5), Qt::UTC);
    QTest::newRow("unreadable") << QJsonValue(u"yesterday"_s) << QDateTime();
    QTest::newRow("number") << QJsonValue(1767322800) << QDateTime();
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QDateTime();
}

void ManifestTest::dates()
{
    QFETCH(QJsonValue, published);
    QFETCH(QDateTime, expected);

    // publishedAt and expiresAt receive the same value, so both members are held to one rule.
    QJsonObject document = changed(root(), u"publishedAt"_s, published);
    document.insert(u"expiresAt"_s, published);
    const Manifest manifest = parseOk(bytes(document));
    QCOMPARE(manifest.products.size(), 1);
    QCOMPARE(manifest.publishedAt.isValid(), expected.isValid());
    QCOMPARE(manifest.expiresAt.isValid(), expected.isValid());
    if (expected.isValid()) {
        // Compared after toUTC so that only the instant matters, not which zone the parser
        // attached.
        QCOMPARE(manifest.publishedAt.toUTC(), expected.toUTC());
        QCOMPARE(manifest.expiresAt.toUTC(), expected.toUTC());
    }
}

// An empty, missing or non-array products member gives an error, yet unlike the failures rows the
// rest of the document is still returned.
void ManifestTest::noProductsKeepsContent_data()
{
    QTest::addColumn<QJsonValue>("products");

    QTest::newRow("empty array") << QJsonValue(QJsonArray{});
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("not an array") << QJsonValue(u"encoder"_s);
}

void ManifestTest::noProductsKeepsContent()
{
    QFETCH(QJsonValue, products);

    QJsonObject document = changed(root(), u"products"_s, products);
    document.insert(u"publishedAt"_s, u"2026-01-02T03:04:05Z"_s);
    document.insert(u"installer"_s, QJsonObject{{u"version"_s, u"2026 - v0.8.19-alpha"_s}});

    QString error;
    const Manifest manifest = parseManifest(bytes(document), &error);
    QCOMPARE(error, u"The manifest contains no products."_s);
    QVERIFY(manifest.products.isEmpty());
    QCOMPARE(manifest.schema, 2);
    QCOMPARE(manifest.suiteVersion, u"2026 - v0.8.18-alpha"_s);
    QCOMPARE(manifest.channel, u"Alpha"_s);
    QVERIFY(manifest.publishedAt.isValid());
    QCOMPARE(manifest.installer.version, u"2026 - v0.8.19-alpha"_s);
}

// Exactly 64 hex characters in either case. Letters and digits from other scripts, which QChar may
// class as letters or digits, are refused.
void ManifestTest::isSha256Hex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");

    QTest::newRow("lower") << kDigest << true;
    QTest::newRow("upper") << kUpperDigest << true;
    QTest::newRow("mixed") << QString(kDigest.left(32) + kUpperDigest.mid(32)) << true;
    QTest::newRow("63") << kDigest.left(63) << false;
    QTest::newRow("65") << QString(kDigest + u"a"_s) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("letter g") << QString(kDigest.left(63) + u"g"_s) << false;
    QTest::newRow("space") << QString(kDigest.left(63) + u" "_s) << false;
    QTest::newRow("fullwidth letter") << QString(kDigest.left(63) + QChar(0xff41)) << false;
    // Other scripts' digits would decode to a digest of 30 or 31 bytes.
    QTest::newRow("arabic-indic digit") << QString(kDigest.left(63) + QChar(0x0663)) << false;
    QTest::newRow("fullwidth digit") << QString(QChar(0xff11) + kDigest.mid(1)) << false;
}

void ManifestTest::isSha256Hex()
{
    QFETCH(QString, text);
    QFETCH(bool, hex);

    // The global function is named explicitly because the slot has the same name.
    QCOMPARE(::isSha256Hex(text), hex);
}

// isValid needs a non-empty version and url, a 64-character digest and a size of at least 1.
void ManifestTest::installerReleaseValidity_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("valid");

    const QString version = u"2026 - v0.8.19-alpha"_s;
    const QString url = u"https://host/setup.exe"_s;
    QTest::newRow("complete") << version << url << kDigest << qint64(1) << true;
    QTest::newRow("no version") << QString() << url << kDigest << qint64(1) << false;
    QTest::newRow("no url") << version << QString() << kDigest << qint64(1) << false;
    QTest::newRow("short digest") << version << url << kDigest.left(63) << qint64(1) << false;
    QTest::newRow("no digest") << version << url << QString() << qint64(1) << false;
    QTest::newRow("size 0") << version << url << kDigest << qint64(0) << false;
    QTest::newRow("size negative") << version << url << kDigest << qint64(-1) << false;
}

void ManifestTest::installerReleaseValidity()
{
    QFETCH(QString, version);
    QFETCH(QString, url);
    QFETCH(QString, sha256);
    QFETCH(qint64, size);
    QFETCH(bool, valid);

    InstallerRelease release;
    release.version = version;
    release.url = url;
    release.sha256 = sha256;
    release.size = size;
    QCOMPARE(release.isValid(), valid);
    // A default-constructed release is invalid, so an installer block that is absent never counts
    // as usable.
    QVERIFY(!InstallerRelease().isValid());
}

// Runs the tests under a core application with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(ManifestTest)
#include "tst_manifest.moc"
