/*
 * Builds a signed release folder from a JSON release description. publishRelease reads the
 * description and checks its catalog entries with the catalog's own parser. When a previous
 * catalog is given, it then matches products against it for version order, changelog ranges, and
 * products carried over. A dry run stops after scanning the product folders and reports. Otherwise
 * the signing key is loaded, the products are scanned and writeRelease fills a hidden staging
 * folder beside the output. It writes reproducible zip packages with block maps, brings archived
 * packages over, writes deltas, builds, checks and signs the catalog. Only a complete staging
 * folder is renamed to the output.
 */
#include "tools/orvane-publish/release.h"

#include "catalog/blockmap.h"
#include "catalog/manifest.h"
#include "catalog/pathrules.h"
#include "catalog/version.h"
#include "catalog/windowsnames.h"
#include "tools/orvane-publish/descriptionschema.h"
#include "tools/orvane-publish/dryrun.h"
#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/packagewriter.h"
#include "tools/orvane-publish/producttree.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/releasedeltas.h"
#include "tools/orvane-publish/releasekeys.h"
#include "tools/orvane-publish/releasesite.h"
#include "tools/orvane-publish/signingkeysource.h"
#include "tools/orvane-publish/stagingfolder.h"
#include "tools/orvane-publish/wholefiles.h"
#include "transport/filedigest.h"
#include "transport/updateendpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>

using namespace Qt::Literals::StringLiterals;

namespace {

// The catalog members a description's product passes through unchanged.
const QStringList kProductTexts{
    u"id"_s,   u"name"_s, u"tagline"_s,       u"description"_s, u"accent"_s,      u"glyph"_s,
    u"icon"_s, u"kind"_s, u"installFolder"_s, u"executable"_s,  u"packageRoot"_s, u"version"_s};

// One described product, filled in stages: readDescription sets the entry and folder, readPrevious
// sets previous, unchanged and the changelog's fromVersion, and scanProducts sets tree.
struct ProductSource
{
    QJsonObject catalogEntry; // the catalog members given, without url, size, sha256 and archives
    QString folder;
    ProductTree tree;
    QString packageName;
    // Set only when the previous catalog has a product with the same id.
    std::optional<Product> previous;
    // The version is the previous release's: the package must come out the same, and is carried over.
    bool unchanged = false;
};

// A product of the previous catalog that the description does not list, carried over as it was.
struct CarriedProduct
{
    QJsonObject catalogEntry; // exactly as in the previous catalog
    Product previous;
};

// readDescription fills everything but carried, which readPrevious adds.
struct Description
{
    QString suiteVersion;
    QString channel;
    // Must be at least 1; expiresAt is publishedAt plus this many days.
    int validityDays = 0;
    QDateTime publishedAt;
    ReleaseSite site;
    QString signingKey;
    QList<ProductSource> products;
    QJsonObject installer; // "version", "setup", "application"; empty when none
    QStringList exclude;
    QList<CarriedProduct> carried;
};

QString text(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

// A path of the description, relative to its folder.
QString describedPath(const QString& descriptionPath, const QString& path)
{
    // An empty path stays empty so that callers can detect a missing member. A relative path
    // resolves against the description's folder, and an absolute one is kept.
    return path.isEmpty() ? QString() : QFileInfo(descriptionPath).dir().absoluteFilePath(path);
}

// A path of the product's entry that names a place in its package, "/" separated and clean.
QString packagePath(const QJsonObject& entry, const QString& key)
{
    // Backslashes become slashes before cleaning, so "bin\\.\\app.exe" gives "bin/app.exe". An
    // absent member gives an empty path.
    return QDir::cleanPath(text(entry, key).replace(u'\\', u'/'));
}

// How many earlier releases the product keeps for installations of them.
int archiveLimit(const ProductSource& product)
{
    // readDescription always stores a value, 3 when absent. The clamp turns 25 into 10 and -1 into
    // 0.
    return std::clamp(product.catalogEntry.value(u"archiveLimit"_s).toInt(), 0, 10);
}

// The previous release as an archive, unless `withPrevious` is false, then the archives it kept,
// newest first.
QList<ProductArchive> publishedReleases(const Product& previous, bool withPrevious = true)
{
    // For a previous 1.2 that kept 1.1 and 1.0, the result is 1.2, 1.1, 1.0. With withPrevious
    // false it is 1.1, 1.0. Callers cut it to archiveLimit with mid.
    QList<ProductArchive> releases;
    if (withPrevious)
        releases.append({previous.version, previous.url, previous.sha256, previous.size, previous.packageRoot,
                         previous.blockMap});
    return releases + previous.archives;
}

bool readDescription(const QString& path, const ReleaseSiteSettings& options, Description* description,
                     QString* error)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, error))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isObject())
        return fail(error, u"The release description %1 is not a JSON object: %2"_s.arg(
                               native(path), parseError.errorString()));
    const QJsonObject root = document.object();
    if (!checkDescriptionMembers(root, error))
        return false;
    description->suiteVersion = text(root, u"suiteVersion"_s);
    description->channel = text(root, u"channel"_s);
    // An absent member reads as 0 and is refused just below.
    description->validityDays = root.value(u"validityDays"_s).toInt();
    for (const QJsonValue& pattern : root.value(u"exclude"_s).toArray())
        description->exclude.append(pattern.toString());
    description->signingKey = describedPath(path, text(root, u"signingKey"_s));
    if (description->validityDays < 1)
        return fail(error, u"The release description gives no \"validityDays\" of at least 1."_s);

    // The current time is used only when the description gives no "publishedAt".
    description->publishedAt = QDateTime::currentDateTimeUtc();
    if (root.contains(u"publishedAt"_s)) {
        description->publishedAt = QDateTime::fromString(text(root, u"publishedAt"_s), Qt::ISODate);
        if (!description->publishedAt.isValid())
            return fail(error, u"The release description's \"publishedAt\" is not an ISO 8601 date-time."_s);
    }
    description->publishedAt = description->publishedAt.toUTC();
    // Milliseconds are dropped so the ISO strings hold whole seconds: 10:15:30.750 becomes
    // 10:15:30, and expiresAt keeps the same time of day.
    description->publishedAt.setTime(QTime(description->publishedAt.time().hour(),
                                           description->publishedAt.time().minute(),
                                           description->publishedAt.time().second()));

    // The command line's settings stand above the description's.
    ReleaseSiteSettings settings{text(root, u"updateHost"_s), text(root, u"platformFolder"_s),
                                 text(root, u"baseUrl"_s)};
    // Each setting given on the command line replaces the description's; an empty one leaves it as
    // it is.
    for (auto [given, setting] : {std::pair{options.updateHost, &settings.updateHost},
                                  std::pair{options.platformFolder, &settings.platformFolder},
                                  std::pair{options.baseUrl, &settings.baseUrl}}) {
        if (!given.isEmpty())
            *setting = given;
    }
    // A host given on the command line moves the release off the description's base URL.
    if (!options.updateHost.isEmpty() && options.baseUrl.isEmpty())
        settings.baseUrl.clear();
    if (!applyReleaseSiteSettings(settings, &description->site, error))
        return false;

    for (const QJsonValue& value : root.value(u"products"_s).toArray()) {
        const QJsonObject given = value.toObject();
        ProductSource product;
        for (const QString& key : kProductTexts) {
            if (given.contains(key))
                product.catalogEntry.insert(key, given.value(key));
        }
        // Stored even when absent so that archiveLimit always finds a number.
        product.catalogEntry.insert(u"archiveLimit"_s, given.value(u"archiveLimit"_s).toInt(3));
        QJsonObject changelog = given.value(u"changelog"_s).toObject();
        // The changelog's version is always the product's version, replacing any version the
        // changelog gave.
        changelog.insert(u"version"_s, given.value(u"version"_s));
        product.catalogEntry.insert(u"changelog"_s, changelog);
        product.folder = describedPath(path, text(given, u"folder"_s));
        // Checked here because describedPath turns an absent "folder" into an empty string.
        if (product.folder.isEmpty())
            return fail(error,
                        u"The product %1 names no \"folder\" of built files."_s.arg(text(given, u"id"_s)));
        description->products.append(product);
    }
    if (description->products.isEmpty())
        return fail(error, u"The release description lists no products."_s);

    const QJsonObject installer = root.value(u"installer"_s).toObject();
    if (!installer.isEmpty()) {
        // Both paths resolve against the description's folder, and an absent one stays empty. The
        // loop below therefore refuses a missing member as well as a missing version.
        description->installer = {
            {u"version"_s, text(installer, u"version"_s)},
            {u"setup"_s, describedPath(path, text(installer, u"setup"_s))},
            {u"application"_s, describedPath(path, text(installer, u"application"_s))},
        };
        for (const QString& key : {u"version"_s, u"setup"_s, u"application"_s}) {
            if (text(description->installer, key).isEmpty())
                return fail(error, u"The installer release lacks \"%1\"."_s.arg(key));
        }
    }
    return true;
}

// "Orvane Encoder" 1.2.3 -> "Orvane_Encoder_1.2.3_windows-x64.zip".
QString packageFileName(const QJsonObject& entry, const ReleaseSite& site)
{
    QString name =
        text(entry, u"name"_s) + u' ' + text(entry, u"version"_s) + u'_' + site.platformFolder + u".zip"_s;
    // Every space becomes an underscore, including spaces in the version, so "1.0 a" and "1.0_a"
    // give one file name.
    name.replace(u' ', u'_');
    return name;
}

QJsonObject catalogRoot(const Description& description, const QJsonArray& products)
{
    // With validityDays 30, expiresAt is 30 days after publishedAt, at the same whole second.
    return {
        {u"schema"_s, 2},
        {u"suiteVersion"_s, description.suiteVersion},
        {u"channel"_s, description.channel},
        {u"publishedAt"_s, description.publishedAt.toString(Qt::ISODate)},
        {u"expiresAt"_s, description.publishedAt.addDays(description.validityDays).toString(Qt::ISODate)},
        {u"products"_s, products},
    };
}

// The catalog rules, applied by the catalog's own parser to the entries as described, before
// anything is packed.
bool checkCatalogRules(const Description& description, QString* error)
{
    // Runs before any folder is scanned or packed, so a bad description fails fast.
    QJsonArray products;
    QSet<QString> ids;
    QSet<QString> packages;
    for (const ProductSource& product : description.products) {
        const QString id = text(product.catalogEntry, u"id"_s);
        if (ids.contains(id))
            return fail(error, u"The product id %1 is used twice."_s.arg(id));
        ids.insert(id);
        const QString package = packageFileName(product.catalogEntry, description.site);
        if (!isPlainName(package) || windowsNameProblem(package) != WindowsNameProblem::None)
            return fail(error,
                        u"The package name %1 of %2 is not a name Windows can hold."_s.arg(package, id));
        // Package names are compared under windowsNameKey rather than as given, so two names with
        // the same key are refused as one.
        if (packages.contains(windowsNameKey(package)))
            return fail(error, u"Two products would share the package %1."_s.arg(package));
        packages.insert(windowsNameKey(package));
        QJsonObject entry = product.catalogEntry;
        // Only a relative "url" is added: the entries are checked with the parser before any
        // package exists to give a size or digest.
        entry.insert(u"url"_s, u"packages/"_s + package);
        products.append(entry);
    }
    QString parseError;
    const Manifest parsed =
        parseManifest(QJsonDocument(catalogRoot(description, products)).toJson(), &parseError);
    // The parser signals refusal by returning no products; parseError then holds the reason.
    if (parsed.products.isEmpty())
        return fail(error, u"The catalog would be refused: %1"_s.arg(parseError));
    return true;
}

// A described product absent from the previous catalog gets no previous and no fromVersion here.
bool readPrevious(const QString& path, const QStringList& carry, Description* description, QString* error)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, error))
        return false;
    QString parseError;
    const Manifest previous = parseManifest(bytes, &parseError);
    if (previous.products.isEmpty())
        return fail(error, u"The previous catalog %1 does not load: %2"_s.arg(native(path), parseError));
    for (ProductSource& product : description->products) {
        const QString id = text(product.catalogEntry, u"id"_s);
        const auto found = std::find_if(previous.products.cbegin(), previous.products.cend(),
                                        [&](const Product& old) { return old.id == id; });
        if (found == previous.products.cend())
            continue;
        const QString version = text(product.catalogEntry, u"version"_s);
        // An equal version marks the product unchanged; writeRelease later demands its package
        // come out byte-identical.
        product.unchanged = version == found->version;
        if (!product.unchanged && !isNewerVersion(version, found->version))
            return fail(error, u"The version %1 of %2 is not newer than the previous release %3."_s.arg(
                                   version, id, found->version));
        product.previous = *found;
        QJsonObject changelog = product.catalogEntry.value(u"changelog"_s).toObject();
        if (!changelog.contains(u"fromVersion"_s)) {
            // Only when the description gave none. If the previous 1.2 had fromVersion 1.1, a new
            // 1.3 gets fromVersion 1.2, and an unchanged 1.2 keeps 1.1.
            changelog.insert(u"fromVersion"_s,
                             product.unchanged ? found->changelog.fromVersion : found->version);
            product.catalogEntry.insert(u"changelog"_s, changelog);
        }
    }
    // A product left out would silently leave the catalog: refuse that, or carry it over when asked.
    const QJsonArray previousEntries = QJsonDocument::fromJson(bytes).object().value(u"products"_s).toArray();
    for (qsizetype index = 0; index < previous.products.size(); ++index) {
        const Product& old = previous.products.at(index);
        const bool listed = std::any_of(description->products.cbegin(), description->products.cend(),
                                        [&](const ProductSource& product) {
                                            return text(product.catalogEntry, u"id"_s) == old.id;
                                        });
        if (listed)
            continue;
        // A previous product that is neither listed nor named by --carry stops the release.
        if (!carry.contains(old.id))
            return fail(error, u"The product %1 (%2) of the previous release is not in the description; list it, "
                               u"or carry it over unchanged with --carry %1."_s.arg(old.id, old.version));
        description->carried.append({previousEntries.at(index).toObject(), old});
    }
    // Every --carry id must end up carried, so an id that is listed, or unknown to the previous
    // catalog, is refused.
    for (const QString& id : carry) {
        if (std::none_of(description->carried.cbegin(), description->carried.cend(),
                         [&](const CarriedProduct& product) { return product.previous.id == id; }))
            return fail(error, u"The product %1 to carry over is not a product of the previous release that the "
                               u"description leaves out."_s.arg(id));
    }
    return true;
}

bool scanProducts(const ReleaseRequest& request, Description* description, QString* error)
{
    // Patterns join in this order: the defaults (only when asked for), the description's, then the
    // command line's.
    const Excludes excludes((request.defaultExcludes ? kDefaultExcludes : QStringList()) + description->exclude +
                            request.excludes);
    for (ProductSource& product : description->products) {
        if (!scanProductTree(product.folder, &product.tree, error, excludes))
            return false;
        const QString executable = packagePath(product.catalogEntry, u"executable"_s);
        // The executable must be a file, not a folder, at exactly the cleaned relative path.
        const bool present = std::any_of(product.tree.entries.cbegin(), product.tree.entries.cend(),
                                         [&](const ProductTreeEntry& entry) {
                                             return !entry.isFolder && entry.relativePath == executable;
                                         });
        if (!present)
            return fail(error, u"The executable %1 of %2 is missing."_s.arg(
                                   native(QDir(product.folder).filePath(executable)),
                                   text(product.catalogEntry, u"id"_s)));
    }
    return true;
}

// One zip entry; sortKey is the UTF-8 name that fixes the package order.
struct ZipEntry
{
    QByteArray sortKey;
    QString name;
    const ProductTreeEntry* source = nullptr; // null for the folders of the package root
};

bool writePackage(const ProductSource& product, const QString& path, const QString& mapPath,
                  const std::function<void(qint64)>& progress, QString* error)
{
    // A root of "a/b" first adds folder entries "a" and "a/b", so every file is written inside it.
    const QString root = packagePath(product.catalogEntry, u"packageRoot"_s);
    QList<ZipEntry> entries;
    if (!root.isEmpty()) {
        QString folder;
        for (const QString& part : root.split(u'/')) {
            folder = folder.isEmpty() ? part : folder + u'/' + part;
            entries.append({folder.toUtf8(), folder, nullptr});
        }
    }
    for (const ProductTreeEntry& entry : product.tree.entries) {
        const QString name = packageEntryName(root, entry.relativePath);
        entries.append({name.toUtf8(), name, &entry});
    }
    // Byte order of the UTF-8 names: the same on every system, and a folder comes before its contents.
    std::sort(entries.begin(), entries.end(),
              [](const ZipEntry& a, const ZipEntry& b) { return a.sortKey < b.sortKey; });

    // Files are deflated ahead on other threads, a few at a time, and written in the package's order.
    const auto isFile = [](const ZipEntry& entry) {
        return entry.source && !entry.source->isFolder;
    };
    // With an ideal thread count of 4, up to 5 files are being deflated at once; at least 3.
    const qsizetype window = std::max(2, QThread::idealThreadCount()) + 1;
    std::deque<std::future<DeflatedFile>> ahead;
    qsizetype next = 0;
    const auto deflateAhead = [&] {
        // Folders advance next without adding a future. The queue therefore holds futures for
        // files only, in entry order.
        for (; next < entries.size() && qsizetype(ahead.size()) < window; ++next) {
            if (isFile(entries.at(next)))
                ahead.push_back(std::async(std::launch::async, deflateFile,
                                           entries.at(next).source->sourcePath, entries.at(next).source->size,
                                           kPackageDeflateLevel, BlockFormat::Chained));
        }
    };

    PackageWriter writer;
    if (!writer.open(path, error))
        return false;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const ZipEntry& entry = entries.at(index);
        if (!isFile(entry)) {
            if (!writer.addFolder(entry.name, error))
                return false;
            continue;
        }
        // Keeps the look-ahead from starting behind the current entry. The first future in the
        // queue is then always this entry's own.
        next = std::max(next, index);
        deflateAhead();
        DeflatedFile file = ahead.front().get();
        ahead.pop_front();
        if (!writer.addFile(entry.name, file, error))
            return false;
        // Progress counts the file's size field as each file is written, in package order.
        if (progress)
            progress(file.size);
    }
    // The block map is written only after the package closes successfully.
    return writer.close(error) && writeBlockMapFile(writer.blockMap(), mapPath, error);
}

// "<package>.blockmap.json", beside the package.
QString blockMapFileName(QString package)
{
    // "packages/A_1.0_win.zip" gives "packages/A_1.0_win.blockmap.json".
    if (package.endsWith(u".zip"_s))
        package.chop(4);
    return package + u".blockmap.json"_s;
}

// Returns an empty object when the file cannot be hashed; callers test isEmpty.
QJsonObject packageFields(const QUrl& url, const QString& path, QString* error)
{
    const QString digest = fileSha256Hex(path);
    if (digest.isEmpty()) {
        fail(error, u"Could not read %1."_s.arg(native(path)));
        return {};
    }
    return {{u"url"_s, url.toString()}, {u"sha256"_s, digest}, {u"size"_s, QFileInfo(path).size()}};
}

// Archived packages of earlier releases never change, so a link to them serves as well as a copy;
// anything else is copied, so a later change of the source cannot reach a published release.
bool bringInto(const QString& source, const QString& target, bool mayLink, QString* error)
{
    // The error code starts as EXDEV, so when mayLink is false the copy below runs. A successful
    // hard link clears it. Any link failure falls back to copying.
    if (!QDir().mkpath(QFileInfo(target).path()))
        return fail(error, u"Could not create %1."_s.arg(native(QFileInfo(target).path())));
    std::error_code code(EXDEV, std::generic_category());
    if (mayLink)
        std::filesystem::create_hard_link(QFile::encodeName(source).toStdString(),
                                          QFile::encodeName(target).toStdString(), code);
    QFile file(source);
    // QFile::copy does not overwrite, so the target must not exist yet.
    if (!code || file.copy(target))
        return true;
    return fail(error, u"Could not copy %1: %2."_s.arg(native(source), file.errorString()));
}

// Brings a file the previous catalog names from beside it into the release, after checking it
// against the previous catalog's size and digest.
bool bringPublished(const ReleaseSite& site, const QString& previousRoot, const QString& releaseFolder,
                    const QString& id, const QString& url, qint64 size, const QString& sha256, QString* error)
{
    // site.filePath maps the catalog URL to a path under previousRoot; an empty result means the
    // URL lies outside the base URL.
    const QString source = site.filePath(previousRoot, url);
    if (source.isEmpty())
        return fail(error, u"The archived package %1 of %2 is not under the release's base URL."_s.arg(url, id));
    if (!QFileInfo(source).isFile())
        return fail(error, u"The archived package %1 of %2 is missing: it was looked for at %3, beside the "
                           u"previous catalog."_s.arg(url, id, native(source)));
    QString digestError;
    // The size is checked before the digest, so a file of the wrong length is never hashed.
    if (QFileInfo(source).size() != size || !verifyFileSha256(source, sha256, &digestError))
        return fail(error, u"The archived package %1 does not match the previous catalog."_s.arg(native(source)));
    const QString target = site.filePath(releaseFolder, url);
    // Two versions may still give one file name ("1.0 a" and "1.0_a"); never let one stand for the other.
    if (QFile::exists(target)) {
        // An existing target is accepted only with the expected digest, so bringing one file twice
        // is harmless.
        if (!verifyFileSha256(target, sha256))
            return fail(error, u"The archived package %1 would be replaced by another file of the same name."_s.arg(
                                   native(source)));
        return true;
    }
    return bringInto(source, target, true, error);
}

// The previous release of the product (unless it is the same release) and its archives, newest
// first, at most archiveLimit of them, their packages brought along from beside the previous catalog.
bool archiveEntries(const ProductSource& product, const ReleaseSite& site, const QString& previousRoot,
                    const QString& releaseFolder, QJsonArray* archives, QString* error)
{
    // A product new in this release has no archives.
    if (!product.previous)
        return true;
    const auto carry = [&](const QString& url, qint64 size, const QString& sha256) {
        return bringPublished(site, previousRoot, releaseFolder, product.previous->id, url, size, sha256,
                              error);
    };
    const QUrl feed = site.feedUrl();
    // With limit 2 and a previous 1.2 that kept 1.1 and 1.0: a new 1.3 archives 1.2 and 1.1, while
    // an unchanged 1.2 keeps 1.1 and 1.0.
    for (const ProductArchive& archive :
         publishedReleases(*product.previous, !product.unchanged).mid(0, archiveLimit(product))) {
        if (!carry(archive.url, archive.size, archive.sha256))
            return false;
        // A relative archive URL resolves against the feed URL; an absolute one stays as it is.
        QJsonObject entry{
            {u"version"_s, archive.version},         {u"url"_s, feed.resolved(QUrl(archive.url)).toString()},
            {u"sha256"_s, archive.sha256},           {u"size"_s, archive.size},
            {u"packageRoot"_s, archive.packageRoot},
        };
        // An archive keeps its block map, so installations of it still update block by block.
        if (archive.blockMap.isValid()) {
            if (!carry(archive.blockMap.url, archive.blockMap.size, archive.blockMap.sha256))
                return false;
            entry.insert(u"blockMap"_s,
                         QJsonObject{{u"url"_s, feed.resolved(QUrl(archive.blockMap.url)).toString()},
                                     {u"sha256"_s, archive.blockMap.sha256},
                                     {u"size"_s, archive.blockMap.size}});
        }
        archives->append(entry);
    }
    return true;
}

// A product carried over: its catalog entry as it was, and every file it names.
bool carryProduct(const CarriedProduct& product, const ReleaseSite& site, const QString& previousRoot,
                  const QString& releaseFolder, QString* error)
{
    const QString& id = product.previous.id;
    // Unlike archiveEntries, no archive limit applies: the previous package, every archive, and
    // each block map are all brought, since the entry is kept as it was.
    for (const ProductArchive& file : publishedReleases(product.previous)) {
        if (!bringPublished(site, previousRoot, releaseFolder, id, file.url, file.size, file.sha256, error) ||
            (file.blockMap.isValid() &&
             !bringPublished(site, previousRoot, releaseFolder, id, file.blockMap.url, file.blockMap.size,
                             file.blockMap.sha256, error)))
            return false;
    }
    return true;
}

// Deltas from the releases an installation may hold: those the archives keep, whose packages are
// in the release folder by now.
bool deltaEntries(const ProductSource& product, const ReleaseSite& site, const QString& releaseFolder,
                  const QString& relative, const QString& mapRelative, QList<DeltaReference>* deltas,
                  QString* error)
{
    if (!product.previous)
        return true;
    const QString root = packagePath(product.catalogEntry, u"packageRoot"_s);
    // sources maps each file's name inside the package to its built file.
    NewPackage package{QDir(releaseFolder).filePath(relative), QDir(releaseFolder).filePath(mapRelative), relative,
                       root, {}};
    for (const ProductTreeEntry& entry : product.tree.entries) {
        if (!entry.isFolder)
            package.sources.insert(packageEntryName(root, entry.relativePath), entry.sourcePath);
    }
    QList<DeltaBase> bases;
    // The bases are found in the release folder, so this must run after archiveEntries has brought
    // their packages.
    for (const ProductArchive& archive : publishedReleases(*product.previous).mid(0, archiveLimit(product)))
        bases.append({archive.version, archive.sha256, site.filePath(releaseFolder, archive.url),
                      archive.packageRoot});
    return writeReleaseDeltas(package, bases, releaseFolder, site.baseUrl, deltas, error);
}

bool installerEntry(const Description& description, const QString& releaseFolder, QJsonObject* entry,
                    QString* error)
{
    const QString setup = text(description.installer, u"setup"_s);
    const QString application = text(description.installer, u"application"_s);
    // The Setup program is copied, never linked, into the installer folder under its own file
    // name. The application is only hashed.
    const QString relative =
        description.site.installerFolder() + u'/' + QFileInfo(setup).fileName();
    if (!QFileInfo(setup).isFile())
        return fail(error, u"The Setup program %1 is missing."_s.arg(native(setup)));
    if (!bringInto(setup, QDir(releaseFolder).filePath(relative), false, error))
        return false;
    const QString applicationDigest = fileSha256Hex(application);
    if (applicationDigest.isEmpty())
        return fail(error, u"Could not read %1."_s.arg(native(application)));
    *entry = packageFields(description.site.baseUrl.resolved(QUrl(relative)),
                           QDir(releaseFolder).filePath(relative), error);
    if (entry->isEmpty())
        return false;
    entry->insert(u"version"_s, text(description.installer, u"version"_s));
    entry->insert(u"applicationSha256"_s, applicationDigest);
    return true;
}

bool isEmptyOrAbsent(const QString& folder)
{
    const QFileInfo info(folder);
    // A dangling symbolic link counts as present and is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder is refused even when that folder is empty. The output is later removed
    // with rmdir and replaced by a rename.
    return info.isDir() && !info.isSymLink() &&
           QDir(folder)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

// The release folder the previous catalog lies in: its platform folder's parent.
QString previousReleaseFolder(const ReleaseRequest& request)
{
    // For "/site/windows-x64/manifest.json" this gives "/site".
    return QFileInfo(QFileInfo(request.previousCatalog).absolutePath()).absolutePath();
}

bool reportDryRun(const ReleaseRequest& request, const Description& description, QString* error)
{
    QList<DryRunProduct> products;
    for (const ProductSource& product : description.products) {
        DryRunProduct dry{text(product.catalogEntry, u"id"_s),
                          text(product.catalogEntry, u"version"_s),
                          {},
                          packagePath(product.catalogEntry, u"packageRoot"_s),
                          &product.tree,
                          std::nullopt};
        if (product.previous) {
            dry.previousVersion = product.previous->version;
            // The previous block map is looked for beside the previous catalog. Any failure to
            // open, read or parse it only leaves previousMap empty.
            QFile map(description.site.filePath(previousReleaseFolder(request), product.previous->blockMap.url));
            BlockMap parsed;
            if (product.previous->blockMap.isValid() && map.open(QIODevice::ReadOnly) &&
                parseBlockMap(map.read(kMaxBlockMapSize), product.previous->size, &parsed))
                dry.previousMap = parsed;
        }
        products.append(dry);
    }
    const QStringList lines = dryRunReport(products, error);
    // dryRunReport signals failure with an empty list.
    if (lines.isEmpty())
        return false;
    for (const QString& line : lines)
        request.report(line);
    for (const CarriedProduct& product : description.carried)
        request.report(u"%1 %2: carried over unchanged."_s.arg(product.previous.id, product.previous.version));
    return true;
}

bool writeRelease(const ReleaseRequest& request, const Description& description, const QByteArray& signingKey,
                  const QString& releaseFolder, QString* error)
{
    // The total is the sum of the scanned trees' sizes; progress starts with 0 of that total.
    qint64 total = 0;
    for (const ProductSource& product : description.products)
        total += product.tree.totalBytes;
    qint64 done = 0;
    const auto progress = [&](qint64 bytes) {
        done += bytes;
        if (request.progress)
            request.progress(done, total);
    };
    if (request.progress)
        request.progress(0, total);

    // For each product, in order: pack, fill url, size and digest, check an unchanged package,
    // bring archives, then write deltas against them.
    const QString previousRoot = previousReleaseFolder(request);
    QJsonArray products;
    for (const ProductSource& product : description.products) {
        const QString relative =
            description.site.packageFolder() + u'/' + packageFileName(product.catalogEntry, description.site);
        const QString mapRelative = blockMapFileName(relative);
        const QString path = QDir(releaseFolder).filePath(relative);
        const QString mapPath = QDir(releaseFolder).filePath(mapRelative);
        if (!QDir().mkpath(QFileInfo(path).path()) || !writePackage(product, path, mapPath, progress, error))
            return false;
        QJsonObject entry = product.catalogEntry;
        const QJsonObject fields = packageFields(description.site.baseUrl.resolved(QUrl(relative)), path, error);
        const QJsonObject mapFields =
            packageFields(description.site.baseUrl.resolved(QUrl(mapRelative)), mapPath, error);
        if (fields.isEmpty() || mapFields.isEmpty())
            return false;
        entry.insert(u"blockMap"_s, mapFields);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            entry.insert(it.key(), it.value());
        // Packages are reproducible: the same files give the previous package's bytes.
        if (product.unchanged && text(fields, u"sha256"_s) != product.previous->sha256)
            return fail(error, u"The files of %1 changed, but its version %2 is the previous release's; raise "
                               u"the version."_s.arg(text(entry, u"id"_s), text(entry, u"version"_s)));
        QJsonArray archives;
        if (!archiveEntries(product, description.site, previousRoot, releaseFolder, &archives, error))
            return false;
        if (!archives.isEmpty())
            entry.insert(u"archives"_s, archives);
        QList<DeltaReference> deltas;
        if (!deltaEntries(product, description.site, releaseFolder, relative, mapRelative, &deltas, error))
            return false;
        if (!deltas.isEmpty())
            entry.insert(u"deltas"_s, deltaReferencesJson(deltas));
        products.append(entry);
    }
    // Carried products come after the described ones, with their entries untouched.
    for (const CarriedProduct& product : description.carried) {
        if (!carryProduct(product, description.site, previousRoot, releaseFolder, error))
            return false;
        products.append(product.catalogEntry);
    }

    QJsonObject root = catalogRoot(description, products);
    if (!description.installer.isEmpty()) {
        QJsonObject installer;
        if (!installerEntry(description, releaseFolder, &installer, error))
            return false;
        root.insert(u"installer"_s, installer);
    }

    const QByteArray catalog = QJsonDocument(root).toJson(QJsonDocument::Indented);
    QString parseError;
    // The exact bytes to be saved are parsed once more; a refused catalog is never signed or
    // written.
    if (parseManifest(catalog, &parseError).products.isEmpty())
        return fail(error, u"The catalog would be refused: %1"_s.arg(parseError));
    const QString catalogPath = QDir(releaseFolder).filePath(description.site.catalogPath());
    // The signature covers these exact bytes, which are then saved unchanged. An empty signature
    // is tested last, so no catalog is saved without one.
    const QByteArray signature = signPayload(signingKey, catalog, error);
    // The key files go beside the catalog, in its folder.
    if (!request.keysFolder.isEmpty() && !placeKeyFiles(request.keysFolder, QFileInfo(catalogPath).path(), error))
        return false;
    return !signature.isEmpty() && QDir().mkpath(QFileInfo(catalogPath).path()) &&
           saveReleaseFile(catalogPath, catalog, error) &&
           saveReleaseFile(catalogPath + u".sig"_s, signature, error);
}

} // namespace

QUrl releaseFeedUrl(const QUrl& base)
{
    // Each of these three builds a default ReleaseSite with only the base URL replaced.
    ReleaseSite site;
    site.baseUrl = base;
    return site.feedUrl();
}

QUrl defaultReleaseBaseUrl()
{
    return ReleaseSite().baseUrl;
}

QString releaseFilePath(const QUrl& base, const QString& root, const QString& url)
{
    ReleaseSite site;
    site.baseUrl = base;
    return site.filePath(root, url);
}

// Nothing is written before scanProducts succeeds. A dry run needs neither the signing key nor an
// output folder.
bool publishRelease(const ReleaseRequest& request, QString* error)
{
    Description description;
    if (!readDescription(request.descriptionPath, request.site, &description, error) ||
        !checkCatalogRules(description, error))
        return false;
    if (!request.previousCatalog.isEmpty() && !readPrevious(request.previousCatalog, request.carry, &description, error))
        return false;
    if (request.dryRun)
        return scanProducts(request, &description, error) && reportDryRun(request, description, error);
    SigningKey key;
    if (!loadSigningKey(request.signingKey, description.signingKey, &key, error))
        return false;
    if (!request.keysFolder.isEmpty() && !checkKeyFolder(request.keysFolder, key.pem, description.publishedAt, error))
        return false;

    const QString output = QDir::cleanPath(QFileInfo(request.outputFolder).absoluteFilePath());
    // An existing but empty folder is accepted; rmdir removes it before the rename.
    if (!isEmptyOrAbsent(output))
        return fail(error, u"The output folder %1 is not empty."_s.arg(native(output)));
    if (!scanProducts(request, &description, error))
        return false;

    const QString parent = QFileInfo(output).path();
    if (!QDir().mkpath(parent))
        return fail(error, u"Could not create %1."_s.arg(native(parent)));
    // The staging folder is hidden, named ".<output>-XXXXXX", in the output's parent, so the final
    // rename stays on one file system.
    QTemporaryDir staging(parent + u"/."_s + QFileInfo(output).fileName() + u"-XXXXXX"_s);
    if (!staging.isValid())
        return fail(error, u"Could not create a folder in %1."_s.arg(native(parent)));
    // The staging path is set only while writing and cleared on every return after this line.
    setStagingFolder(staging.path());
    const auto written = writeRelease(request, description, key.pem, staging.path(), error) &&
                         makeServable(staging.path(), error);
    if (!written) {
        staging.remove();
        setStagingFolder({});
        return false;
    }
    // Removes the empty output folder, if any, so that the rename can take its name.
    QDir().rmdir(output);
    const bool moved = QDir().rename(staging.path(), output);
    setStagingFolder({});
    if (!moved)
        return fail(error, u"Could not move the release into %1."_s.arg(native(output)));
    // Switched off only after the move, so the temporary folder object never deletes the published
    // folder. A failed move leaves staging to be removed.
    staging.setAutoRemove(false);
    return true;
}
