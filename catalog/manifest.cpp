#include "catalog/manifest.h"

#include "catalog/blockmap.h"
#include "catalog/channels.h"
#include "catalog/deltaindex.h"
#include "catalog/pathrules.h"
#include "transport/signeddocument.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultArchiveLimit = 3;
constexpr int kMaximumArchiveLimit = 10;
const auto kDefaultAccent = "#7457ff"_L1;

// Numbers are never converted to text: a non-string value reads as empty.
QString textValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

QString digestValue(const QJsonObject& object, QLatin1StringView key)
{
    return textValue(object, key).toLower();
}

// Truncated toward zero; anything that is not a number, or does not fit in 64 bits, reads as 0.
qint64 sizeValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    // Integers the reader kept exact must not lose precision through a double.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return number.toLongLong();
    const double real = value.toDouble();
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(real) || real >= kLimit || real < -kLimit)
        return 0;
    return static_cast<qint64>(real);
}

// Only an integral JSON number counts; anything else is treated as absent.
std::optional<double> integralValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double real = value.toDouble();
    if (!std::isfinite(real) || std::trunc(real) != real)
        return std::nullopt;
    return real;
}

QString integralText(const QJsonValue& value, double real)
{
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong)
        return QString::number(number.toLongLong());
    if (real == 0.0)
        return u"0"_s;
    return QString::number(real, 'f', 0);
}

int archiveLimitValue(const QJsonObject& object)
{
    const std::optional<double> limit = integralValue(object.value("archiveLimit"_L1));
    if (!limit)
        return kDefaultArchiveLimit;
    if (*limit <= 0.0)
        return 0;
    if (*limit > kMaximumArchiveLimit)
        return kMaximumArchiveLimit;
    return static_cast<int>(*limit);
}

QDateTime dateValue(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return QDateTime();
    // Catalogs are signed: a date must mean the same instant wherever it is read.
    return zonedDateTime(value.toString());
}

InstallerRelease readRelease(const QJsonObject& object, bool withApplicationDigest)
{
    InstallerRelease release;
    release.version = textValue(object, "version"_L1);
    release.url = textValue(object, "url"_L1);
    release.sha256 = digestValue(object, "sha256"_L1);
    if (withApplicationDigest)
        release.applicationSha256 = digestValue(object, "applicationSha256"_L1);
    release.size = sizeValue(object, "size"_L1);
    return release;
}

ProductChangelog readChangelog(const QJsonObject& object)
{
    ProductChangelog changelog;
    changelog.fromVersion = textValue(object, "fromVersion"_L1);
    changelog.version = textValue(object, "version"_L1);
    const QJsonArray entries = object.value("entries"_L1).toArray();
    for (const QJsonValue& entry : entries) {
        if (!entry.isString())
            continue;
        const QString text = entry.toString().trimmed();
        if (!text.isEmpty())
            changelog.entries.append(text);
    }
    return changelog;
}

// An optional extra: an incomplete or oversized reference is left out, and the package is then
// fetched whole.
BlockMapReference readBlockMapReference(const QJsonObject& object)
{
    BlockMapReference reference;
    reference.url = textValue(object, "url"_L1);
    reference.sha256 = digestValue(object, "sha256"_L1);
    reference.size = sizeValue(object, "size"_L1);
    if (reference.url.isEmpty() || !isSha256Hex(reference.sha256) || reference.size <= 0 ||
        reference.size > kMaxBlockMapSize)
        return {};
    return reference;
}

// Empty means the archive's top level; anything else must stay inside the package's tree.
bool isPackageRoot(const QString& path)
{
    return path.isEmpty() || isContainedRelativePath(path);
}

QList<ProductArchive> readArchives(const QJsonArray& array)
{
    QList<ProductArchive> archives;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        ProductArchive archive;
        archive.version = textValue(object, "version"_L1);
        archive.url = textValue(object, "url"_L1);
        archive.sha256 = digestValue(object, "sha256"_L1);
        archive.size = sizeValue(object, "size"_L1);
        archive.packageRoot = textValue(object, "packageRoot"_L1);
        archive.blockMap = readBlockMapReference(object.value("blockMap"_L1).toObject());
        // Older releases are optional extras: a broken one is left out rather than failing the catalog.
        if (archive.version.isEmpty() || archive.url.isEmpty() || !isSha256Hex(archive.sha256) ||
            archive.size <= 0 || !isPackageRoot(archive.packageRoot))
            continue;
        archives.append(archive);
    }
    return archives;
}

// The catalog member whose value would lead the install or uninstall outside the product's own
// folders, or an empty name when every path member stays inside.
QLatin1StringView unsafePathMember(const Product& product)
{
    // The id names the product's archive folder, which the install and the uninstall delete. It
    // is also an argument of the elevated copy's command line, where a leading "-" reads as an
    // option of its own ("-platform", "-reverse").
    if (!isPlainName(product.id) || product.id.startsWith(u'-'))
        return "id"_L1;
    if (!isContainedRelativePath(product.installFolder))
        return "installFolder"_L1;
    if (!isContainedRelativePath(product.executable))
        return "executable"_L1;
    if (!isPackageRoot(product.packageRoot))
        return "packageRoot"_L1;
    return {};
}

// Held with forward slashes and cleaned once, here: "app/" and "app" are one folder, and every
// path built on the value names that folder itself.
QString cleanedRelativePath(const QString& path)
{
    if (path.isEmpty())
        return path;
    QString slashed = path;
    slashed.replace(u'\\', u'/');
    return QDir::cleanPath(slashed);
}

Product readProduct(const QJsonObject& object)
{
    Product product;
    product.id = textValue(object, "id"_L1);
    product.name = textValue(object, "name"_L1);
    product.tagline = textValue(object, "tagline"_L1);
    product.description = textValue(object, "description"_L1);
    product.version = textValue(object, "version"_L1);
    product.accent = QColor::fromString(textValue(object, "accent"_L1));
    product.glyph = textValue(object, "glyph"_L1);
    product.icon = textValue(object, "icon"_L1);
    product.package = textValue(object, "package"_L1);
    product.url = textValue(object, "url"_L1);
    product.sha256 = digestValue(object, "sha256"_L1);
    product.size = sizeValue(object, "size"_L1);
    product.installFolder = cleanedRelativePath(textValue(object, "installFolder"_L1));
    product.executable = textValue(object, "executable"_L1);
    product.packageRoot = textValue(object, "packageRoot"_L1);
    product.kind = textValue(object, "kind"_L1);
    product.archiveLimit = archiveLimitValue(object);
    product.changelog = readChangelog(object.value("changelog"_L1).toObject());
    product.archives = readArchives(object.value("archives"_L1).toArray());
    product.blockMap = readBlockMapReference(object.value("blockMap"_L1).toObject());
    product.deltas = readDeltaReferences(object.value("deltas"_L1).toArray());
    return product;
}

// A rollout names a share between 0 and 100, a known state, and an archived release for the
// installations outside the share.
bool readRollout(const QJsonObject& object, Product& product)
{
    const QJsonValue value = object.value("rollout"_L1);
    if (value.isUndefined() || value.isNull())
        return true;
    const QJsonObject rollout = value.toObject();
    const QJsonValue percent = rollout.value("percent"_L1);
    product.rollout.present = true;
    product.rollout.percent = percent.toDouble(-1);
    product.rollout.state = rollout.value("state"_L1).toString(u"active"_s);
    product.rollout.previous = textValue(rollout, "previous"_L1);
    const bool knownState = product.rollout.state == "active"_L1 || product.rollout.state == "paused"_L1 ||
                            product.rollout.state == "halted"_L1;
    const bool hasPrevious =
        std::any_of(product.archives.cbegin(), product.archives.cend(),
                    [&](const ProductArchive& archive) { return archive.version == product.rollout.previous; });
    return value.isObject() && percent.isDouble() && product.rollout.percent >= 0 &&
           product.rollout.percent <= 100 && knownState && hasPrevious &&
           (product.rollout.state != "halted"_L1 || product.rollout.percent == 0);
}

Manifest fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return Manifest();
}

} // namespace

bool InstallerRelease::isValid() const
{
    return !version.isEmpty() && !url.isEmpty() && sha256.size() == 64 && size > 0;
}

Product archivedRelease(const Product& product, const ProductArchive& archive)
{
    Product release = product;
    release.version = archive.version;
    release.url = archive.url;
    release.sha256 = archive.sha256;
    release.size = archive.size;
    release.packageRoot = archive.packageRoot;
    release.blockMap = archive.blockMap;
    release.package.clear();
    return release;
}

bool isSha256Hex(const QString& text)
{
    if (text.size() != 64)
        return false;
    // ASCII only: other scripts' digits would decode to a shorter digest.
    for (const QChar c : text) {
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    return true;
}

Manifest parseManifest(const QByteArray& bytes, QString* error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(error, u"Invalid manifest JSON: %1"_s.arg(parseError.errorString()));
    if (const std::optional<QString> twice = duplicateJsonMember(bytes))
        return fail(error,
                    u"Invalid manifest JSON: the member \"%1\" appears twice in one object"_s.arg(*twice));
    const QJsonObject root = document.object();

    Manifest manifest;
    const QJsonValue schemaValue = root.value("schema"_L1);
    const std::optional<double> schema = integralValue(schemaValue);
    manifest.suiteVersion = textValue(root, "suiteVersion"_L1);
    manifest.channel = textValue(root, "channel"_L1);
    manifest.publishedAt = dateValue(root, "publishedAt"_L1);
    manifest.expiresAt = dateValue(root, "expiresAt"_L1);

    if (!schema)
        return fail(error, u"Unsupported manifest schema: %1"_s.arg(0));
    if (*schema != 1.0 && *schema != 2.0)
        return fail(error, u"Unsupported manifest schema: %1"_s.arg(integralText(schemaValue, *schema)));
    manifest.schema = static_cast<int>(*schema);

    const QJsonArray products = root.value("products"_L1).toArray();
    for (const QJsonValue& element : products) {
        Product product = readProduct(element.toObject());
        if (product.id.isEmpty() || product.name.isEmpty() || product.version.isEmpty() ||
            product.installFolder.isEmpty() || product.executable.isEmpty() ||
            (product.package.isEmpty() && product.url.isEmpty()))
            return fail(error, u"Product entry is missing required fields: %1"_s.arg(product.name));
        if (!product.sha256.isEmpty() && product.sha256.size() != 64)
            return fail(error, u"Product %1 has an invalid SHA-256 value."_s.arg(product.name));
        if (const QLatin1StringView member = unsafePathMember(product); !member.isEmpty())
            return fail(error, u"Product %1 has an invalid %2 value."_s.arg(product.name, member));
        if (!readRollout(element.toObject(), product))
            return fail(error, u"Product %1 has an invalid rollout."_s.arg(product.name));
        if (!product.accent.isValid())
            product.accent = QColor::fromString(kDefaultAccent);
        manifest.products.append(product);
    }

    manifest.feedChannel = textValue(root, "feedChannel"_L1);
    if (!manifest.feedChannel.isEmpty() && !isChannelName(manifest.feedChannel))
        return fail(error, u"The catalog names an invalid channel: %1"_s.arg(manifest.feedChannel));
    for (const QJsonValue& channel : root.value("channels"_L1).toArray()) {
        if (isChannelName(channel.toString()) && !manifest.channels.contains(channel.toString()))
            manifest.channels.append(channel.toString());
    }

    manifest.installer = readRelease(root.value("installer"_L1).toObject(), true);
    if (!manifest.installer.applicationSha256.isEmpty() && !isSha256Hex(manifest.installer.applicationSha256))
        return fail(error, u"Installer application hash is invalid."_s);
    manifest.bootstrap = readRelease(root.value("bootstrap"_L1).toObject(), false);

    // The content is still handed back, but without products every caller treats it as a failure.
    if (manifest.products.isEmpty() && error)
        *error = u"The manifest contains no products."_s;
    return manifest;
}
