#include "tools/orvane-publish/release.h"

#include "catalog/manifest.h"
#include "catalog/pathrules.h"
#include "catalog/version.h"
#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/packagewriter.h"
#include "tools/orvane-publish/producttree.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/releasedeltas.h"
#include "tools/orvane-publish/windowsnames.h"
#include "transport/filedigest.h"
#include "transport/updateendpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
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

struct ProductSource
{
    QJsonObject catalogEntry; // the catalog members given, without url, size, sha256 and archives
    QString folder;
    ProductTree tree;
    QString packageName;
    std::optional<Product> previous;
};

struct Description
{
    QString suiteVersion;
    QString channel;
    int validityDays = 0;
    QDateTime publishedAt;
    QUrl baseUrl;
    QString signingKey;
    QList<ProductSource> products;
    QJsonObject installer; // "version", "setup", "application"; empty when none
};

QString text(const QJsonObject& object, const QString& key)
{
    return object.value(key).toString();
}

// A path of the description, relative to its folder.
QString describedPath(const QString& descriptionPath, const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(descriptionPath).dir().absoluteFilePath(path);
}

bool readDescription(const QString& path, Description* description, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, u"Could not read %1."_s.arg(native(path)));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject())
        return fail(error, u"The release description %1 is not a JSON object: %2"_s.arg(
                               native(path), parseError.errorString()));
    const QJsonObject root = document.object();
    description->suiteVersion = text(root, u"suiteVersion"_s);
    description->channel = text(root, u"channel"_s);
    description->validityDays = root.value(u"validityDays"_s).toInt();
    description->signingKey = describedPath(path, text(root, u"signingKey"_s));
    if (description->validityDays < 1)
        return fail(error, u"The release description gives no \"validityDays\" of at least 1."_s);
    if (description->signingKey.isEmpty())
        return fail(error, u"The release description names no \"signingKey\"."_s);

    description->publishedAt = QDateTime::currentDateTimeUtc();
    if (root.contains(u"publishedAt"_s)) {
        description->publishedAt = QDateTime::fromString(text(root, u"publishedAt"_s), Qt::ISODate);
        if (!description->publishedAt.isValid())
            return fail(error, u"The release description's \"publishedAt\" is not an ISO 8601 date-time."_s);
    }
    description->publishedAt = description->publishedAt.toUTC();
    description->publishedAt.setTime(QTime(description->publishedAt.time().hour(),
                                           description->publishedAt.time().minute(),
                                           description->publishedAt.time().second()));

    description->baseUrl = defaultReleaseBaseUrl();
    if (root.contains(u"baseUrl"_s)) {
        QString base = text(root, u"baseUrl"_s);
        if (!base.endsWith(u'/'))
            base += u'/';
        description->baseUrl = QUrl(base);
    }
    QString policy;
    if (!isAllowedUpdateUrl(releaseFeedUrl(description->baseUrl), &policy))
        return fail(error, u"The release's base URL is refused: %1"_s.arg(policy));

    for (const QJsonValue& value : root.value(u"products"_s).toArray()) {
        const QJsonObject given = value.toObject();
        ProductSource product;
        for (const QString& key : kProductTexts) {
            if (given.contains(key))
                product.catalogEntry.insert(key, given.value(key));
        }
        product.catalogEntry.insert(u"archiveLimit"_s, given.value(u"archiveLimit"_s).toInt(3));
        QJsonObject changelog = given.value(u"changelog"_s).toObject();
        changelog.insert(u"version"_s, given.value(u"version"_s));
        product.catalogEntry.insert(u"changelog"_s, changelog);
        product.folder = describedPath(path, text(given, u"folder"_s));
        if (product.folder.isEmpty())
            return fail(error,
                        u"The product %1 names no \"folder\" of built files."_s.arg(text(given, u"id"_s)));
        description->products.append(product);
    }
    if (description->products.isEmpty())
        return fail(error, u"The release description lists no products."_s);

    const QJsonObject installer = root.value(u"installer"_s).toObject();
    if (!installer.isEmpty()) {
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
QString packageFileName(const QJsonObject& entry)
{
    QString name = text(entry, u"name"_s) + u' ' + text(entry, u"version"_s) + u"_windows-x64.zip"_s;
    name.replace(u' ', u'_');
    return name;
}

QJsonObject catalogRoot(const Description& description, const QJsonArray& products)
{
    QJsonObject root{
        {u"schema"_s, 2},
        {u"suiteVersion"_s, description.suiteVersion},
        {u"channel"_s, description.channel},
        {u"publishedAt"_s, description.publishedAt.toString(Qt::ISODate)},
        {u"expiresAt"_s, description.publishedAt.addDays(description.validityDays).toString(Qt::ISODate)},
        {u"products"_s, products},
    };
    return root;
}

// The catalog rules, applied by the catalog's own parser to the entries as described, before
// anything is packed.
bool checkCatalogRules(const Description& description, QString* error)
{
    QJsonArray products;
    QSet<QString> ids;
    QSet<QString> packages;
    for (const ProductSource& product : description.products) {
        const QString id = text(product.catalogEntry, u"id"_s);
        if (ids.contains(id))
            return fail(error, u"The product id %1 is used twice."_s.arg(id));
        ids.insert(id);
        const QString package = packageFileName(product.catalogEntry);
        if (!isPlainName(package) || windowsNameProblem(package) != WindowsNameProblem::None)
            return fail(error,
                        u"The package name %1 of %2 is not a name Windows can hold."_s.arg(package, id));
        if (packages.contains(windowsNameKey(package)))
            return fail(error, u"Two products would share the package %1."_s.arg(package));
        packages.insert(windowsNameKey(package));
        QJsonObject entry = product.catalogEntry;
        entry.insert(u"url"_s, u"packages/"_s + package);
        products.append(entry);
    }
    QString parseError;
    const Manifest parsed =
        parseManifest(QJsonDocument(catalogRoot(description, products)).toJson(), &parseError);
    if (parsed.products.isEmpty())
        return fail(error, u"The catalog would be refused: %1"_s.arg(parseError));
    return true;
}

bool readPrevious(const QString& path, Description* description, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, u"Could not read %1."_s.arg(native(path)));
    QString parseError;
    const Manifest previous = parseManifest(file.readAll(), &parseError);
    if (previous.products.isEmpty())
        return fail(error, u"The previous catalog %1 does not load: %2"_s.arg(native(path), parseError));
    for (ProductSource& product : description->products) {
        const QString id = text(product.catalogEntry, u"id"_s);
        const auto found = std::find_if(previous.products.cbegin(), previous.products.cend(),
                                        [&](const Product& old) { return old.id == id; });
        if (found == previous.products.cend())
            continue;
        const QString version = text(product.catalogEntry, u"version"_s);
        if (!isNewerVersion(version, found->version))
            return fail(error, u"The version %1 of %2 is not newer than the previous release %3."_s.arg(
                                   version, id, found->version));
        product.previous = *found;
        QJsonObject changelog = product.catalogEntry.value(u"changelog"_s).toObject();
        if (!changelog.contains(u"fromVersion"_s)) {
            changelog.insert(u"fromVersion"_s, found->version);
            product.catalogEntry.insert(u"changelog"_s, changelog);
        }
    }
    return true;
}

bool scanProducts(Description* description, QString* error)
{
    for (ProductSource& product : description->products) {
        if (!scanProductTree(product.folder, &product.tree, error))
            return false;
        QString executable = text(product.catalogEntry, u"executable"_s);
        executable = QDir::cleanPath(executable.replace(u'\\', u'/'));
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

struct PackageEntry
{
    QByteArray sortKey;
    QString name;
    const ProductTreeEntry* source = nullptr; // null for the folders of the package root
};

bool writePackage(const ProductSource& product, const QString& path, const QString& mapPath,
                  const std::function<void(qint64)>& progress, QString* error)
{
    QString root = text(product.catalogEntry, u"packageRoot"_s);
    root = root.isEmpty() ? QString() : QDir::cleanPath(root.replace(u'\\', u'/'));
    QList<PackageEntry> entries;
    if (!root.isEmpty()) {
        QString folder;
        for (const QString& part : root.split(u'/')) {
            folder = folder.isEmpty() ? part : folder + u'/' + part;
            entries.append({folder.toUtf8(), folder, nullptr});
        }
    }
    for (const ProductTreeEntry& entry : product.tree.entries) {
        const QString name = root.isEmpty() ? entry.relativePath : root + u'/' + entry.relativePath;
        entries.append({name.toUtf8(), name, &entry});
    }
    // Byte order of the UTF-8 names: the same on every system, and a folder comes before its contents.
    std::sort(entries.begin(), entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.sortKey < b.sortKey; });

    // Files are deflated ahead on other threads, a few at a time, and written in the package's order.
    const auto isFile = [](const PackageEntry& entry) {
        return entry.source && !entry.source->isFolder;
    };
    const qsizetype window = std::max(2, QThread::idealThreadCount()) + 1;
    std::deque<std::future<DeflatedFile>> ahead;
    qsizetype next = 0;
    const auto deflateAhead = [&] {
        for (; next < entries.size() && qsizetype(ahead.size()) < window; ++next) {
            if (isFile(entries.at(next)))
                ahead.push_back(std::async(std::launch::async, deflateFile,
                                           entries.at(next).source->sourcePath, entries.at(next).source->size,
                                           kPackageDeflateLevel));
        }
    };

    PackageWriter writer;
    if (!writer.open(path, error))
        return false;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const PackageEntry& entry = entries.at(index);
        if (!isFile(entry)) {
            if (!writer.addFolder(entry.name, error))
                return false;
            continue;
        }
        next = std::max(next, index);
        deflateAhead();
        DeflatedFile file = ahead.front().get();
        ahead.pop_front();
        if (!writer.addFile(entry.name, file, error))
            return false;
        if (progress)
            progress(file.size);
    }
    return writer.close(error) && writeBlockMapFile(writer.blockMap(), mapPath, error);
}

// "<package>.blockmap.json", beside the package.
QString blockMapFileName(QString package)
{
    if (package.endsWith(u".zip"_s))
        package.chop(4);
    return package + u".blockmap.json"_s;
}

QJsonObject packageFields(const QUrl& url, const QString& path, QString* error)
{
    const QString digest = fileSha256Hex(path);
    if (digest.isEmpty()) {
        fail(error, u"Could not read %1."_s.arg(native(path)));
        return {};
    }
    return {{u"url"_s, url.toString()}, {u"sha256"_s, digest}, {u"size"_s, QFileInfo(path).size()}};
}

} // namespace

QString releaseFilePath(const QUrl& base, const QString& root, const QString& url)
{
    const QString baseText = base.toString();
    const QString absolute = releaseFeedUrl(base).resolved(QUrl(url)).toString();
    if (!absolute.startsWith(baseText))
        return {};
    const QString relative = QUrl::fromPercentEncoding(absolute.mid(baseText.size()).toUtf8());
    return isContainedRelativePath(relative) ? QDir(root).filePath(relative) : QString();
}

namespace {

// Archived packages of earlier releases never change, so a link to them serves as well as a copy;
// anything else is copied, so a later change of the source cannot reach a published release.
bool bringInto(const QString& source, const QString& target, bool mayLink, QString* error)
{
    if (!QDir().mkpath(QFileInfo(target).path()))
        return fail(error, u"Could not create %1."_s.arg(native(QFileInfo(target).path())));
    std::error_code code(EXDEV, std::generic_category());
    if (mayLink)
        std::filesystem::create_hard_link(QFile::encodeName(source).toStdString(),
                                          QFile::encodeName(target).toStdString(), code);
    if (!code || QFile::copy(source, target))
        return true;
    return fail(error, u"Could not copy %1."_s.arg(native(source)));
}

// The previous release of the product and its archives, newest first, at most archiveLimit of
// them, their packages brought along from beside the previous catalog.
bool archiveEntries(const ProductSource& product, const Description& description, const QString& previousRoot,
                    const QString& releaseFolder, QJsonArray* archives, QString* error)
{
    if (!product.previous)
        return true;
    const Product& previous = *product.previous;
    QList<ProductArchive> candidates{{previous.version, previous.url, previous.sha256, previous.size,
                                      previous.packageRoot, previous.blockMap}};
    candidates += previous.archives;
    const int limit = product.catalogEntry.value(u"archiveLimit"_s).toInt();
    const auto carry = [&](const QString& url, qint64 size, const QString& sha256) {
        const QString source = releaseFilePath(description.baseUrl, previousRoot, url);
        if (source.isEmpty())
            return fail(error, u"The archived package %1 of %2 is not under the release's base URL."_s.arg(
                                   url, previous.id));
        QString digestError;
        if (QFileInfo(source).size() != size || !verifyFileSha256(source, sha256, &digestError))
            return fail(
                error, u"The archived package %1 does not match the previous catalog."_s.arg(native(source)));
        const QString target = releaseFilePath(description.baseUrl, releaseFolder, url);
        // Two versions may still give one file name ("1.0 a" and "1.0_a"); never let one stand for the other.
        if (QFile::exists(target)) {
            if (!verifyFileSha256(target, sha256))
                return fail(
                    error,
                    u"The archived package %1 would be replaced by another file of the same name."_s.arg(
                        native(source)));
            return true;
        }
        return bringInto(source, target, true, error);
    };
    const QUrl feed = releaseFeedUrl(description.baseUrl);
    for (const ProductArchive& archive : candidates.mid(0, std::clamp(limit, 0, 10))) {
        if (!carry(archive.url, archive.size, archive.sha256))
            return false;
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

// Deltas from the releases an installation may hold: those the archives keep, whose packages are
// in the release folder by now.
bool deltaEntries(const ProductSource& product, const Description& description, const QString& releaseFolder,
                  const QString& relative, const QString& mapRelative, QList<DeltaReference>* deltas,
                  QString* error)
{
    if (!product.previous)
        return true;
    QString root = text(product.catalogEntry, u"packageRoot"_s);
    root = root.isEmpty() ? QString() : QDir::cleanPath(root.replace(u'\\', u'/'));
    NewPackage package{QDir(releaseFolder).filePath(relative), QDir(releaseFolder).filePath(mapRelative), relative,
                       root, {}};
    for (const ProductTreeEntry& entry : product.tree.entries) {
        if (!entry.isFolder)
            package.sources.insert(root.isEmpty() ? entry.relativePath : root + u'/' + entry.relativePath,
                                   entry.sourcePath);
    }
    const Product& previous = *product.previous;
    QList<ProductArchive> candidates{{previous.version, previous.url, previous.sha256, previous.size,
                                      previous.packageRoot, previous.blockMap}};
    candidates += previous.archives;
    const int limit = std::clamp(product.catalogEntry.value(u"archiveLimit"_s).toInt(), 0, 10);
    QList<DeltaBase> bases;
    for (const ProductArchive& archive : candidates.mid(0, limit))
        bases.append({archive.version, archive.sha256,
                      releaseFilePath(description.baseUrl, releaseFolder, archive.url), archive.packageRoot});
    return writeReleaseDeltas(package, bases, releaseFolder, description.baseUrl, deltas, error);
}

bool installerEntry(const Description& description, const QString& releaseFolder, QJsonObject* entry,
                    QString* error)
{
    const QString setup = text(description.installer, u"setup"_s);
    const QString application = text(description.installer, u"application"_s);
    const QString relative =
        QString::fromLatin1(kReleaseInstallerFolder) + u'/' + QFileInfo(setup).fileName();
    if (!QFileInfo(setup).isFile())
        return fail(error, u"The Setup program %1 is missing."_s.arg(native(setup)));
    if (!bringInto(setup, QDir(releaseFolder).filePath(relative), false, error))
        return false;
    const QString applicationDigest = fileSha256Hex(application);
    if (applicationDigest.isEmpty())
        return fail(error, u"Could not read %1."_s.arg(native(application)));
    *entry = packageFields(description.baseUrl.resolved(QUrl(relative)),
                           QDir(releaseFolder).filePath(relative), error);
    if (entry->isEmpty())
        return false;
    entry->insert(u"version"_s, text(description.installer, u"version"_s));
    entry->insert(u"applicationSha256"_s, applicationDigest);
    return true;
}

bool saveBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(error, u"Could not write %1."_s.arg(native(path)));
    return true;
}

bool isEmptyOrAbsent(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isDir() && !info.isSymLink() &&
           QDir(folder)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               .isEmpty();
}

bool writeRelease(const ReleaseRequest& request, Description& description, const QString& releaseFolder,
                  QString* error)
{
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

    const QString previousRoot = QFileInfo(QFileInfo(request.previousCatalog).absolutePath()).absolutePath();
    QJsonArray products;
    for (const ProductSource& product : description.products) {
        const QString relative =
            QString::fromLatin1(kReleasePackageFolder) + u'/' + packageFileName(product.catalogEntry);
        const QString mapRelative = blockMapFileName(relative);
        const QString path = QDir(releaseFolder).filePath(relative);
        const QString mapPath = QDir(releaseFolder).filePath(mapRelative);
        if (!QDir().mkpath(QFileInfo(path).path()) || !writePackage(product, path, mapPath, progress, error))
            return false;
        QJsonObject entry = product.catalogEntry;
        const QJsonObject fields = packageFields(description.baseUrl.resolved(QUrl(relative)), path, error);
        const QJsonObject mapFields =
            packageFields(description.baseUrl.resolved(QUrl(mapRelative)), mapPath, error);
        if (fields.isEmpty() || mapFields.isEmpty())
            return false;
        entry.insert(u"blockMap"_s, mapFields);
        for (auto it = fields.begin(); it != fields.end(); ++it)
            entry.insert(it.key(), it.value());
        QJsonArray archives;
        if (!archiveEntries(product, description, previousRoot, releaseFolder, &archives, error))
            return false;
        if (!archives.isEmpty())
            entry.insert(u"archives"_s, archives);
        QList<DeltaReference> deltas;
        if (!deltaEntries(product, description, releaseFolder, relative, mapRelative, &deltas, error))
            return false;
        if (!deltas.isEmpty())
            entry.insert(u"deltas"_s, deltaReferencesJson(deltas));
        products.append(entry);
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
    if (parseManifest(catalog, &parseError).products.isEmpty())
        return fail(error, u"The catalog would be refused: %1"_s.arg(parseError));
    const QString catalogPath = QDir(releaseFolder).filePath(QString::fromLatin1(kReleaseCatalogPath));
    return QDir().mkpath(QFileInfo(catalogPath).path()) && saveBytes(catalogPath, catalog, error) &&
           signCatalogFile(description.signingKey, catalogPath, error);
}

} // namespace

QUrl releaseFeedUrl(const QUrl& base)
{
    return base.resolved(QUrl(QString::fromLatin1(kReleaseCatalogPath)));
}

QUrl defaultReleaseBaseUrl()
{
    return QUrl(defaultManifestUrl()).resolved(QUrl(u"../"_s));
}

bool publishRelease(const ReleaseRequest& request, QString* error)
{
    Description description;
    if (!readDescription(request.descriptionPath, &description, error) ||
        !checkCatalogRules(description, error))
        return false;
    if (!request.previousCatalog.isEmpty() && !readPrevious(request.previousCatalog, &description, error))
        return false;
    if (!QFileInfo::exists(description.signingKey))
        return fail(error, u"The signing key %1 is missing."_s.arg(native(description.signingKey)));

    const QString output = QDir::cleanPath(QFileInfo(request.outputFolder).absoluteFilePath());
    if (!isEmptyOrAbsent(output))
        return fail(error, u"The output folder %1 is not empty."_s.arg(native(output)));
    if (!scanProducts(&description, error))
        return false;

    const QString parent = QFileInfo(output).path();
    if (!QDir().mkpath(parent))
        return fail(error, u"Could not create %1."_s.arg(native(parent)));
    QTemporaryDir staging(parent + u"/."_s + QFileInfo(output).fileName() + u"-XXXXXX"_s);
    if (!staging.isValid())
        return fail(error, u"Could not create a folder in %1."_s.arg(native(parent)));
    if (!writeRelease(request, description, staging.path(), error))
        return false;

    QDir().rmdir(output);
    if (!QDir().rename(staging.path(), output))
        return fail(error, u"Could not move the release into %1."_s.arg(native(output)));
    staging.setAutoRemove(false);
    // The staging folder was private to its owner; the release is for a web server to read.
    QFile::setPermissions(output, QFile::permissions(output) | QFile::ReadGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::ExeOther);
    return true;
}
