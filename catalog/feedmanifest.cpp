#include "catalog/feedmanifest.h"

#include "transport/downloads.h"
#include "transport/updateendpoint.h"
#include "transport/updatesignature.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kCatalogLimit = 2 * 1024 * 1024;
constexpr qint64 kSignatureLimit = 4096;
constexpr qint64 kPublisherClockSkewSeconds = 300;

QUrl signatureUrl(const QUrl& feed)
{
    QUrl signature = feed;
    signature.setPath(feed.path(QUrl::FullyDecoded) + u".sig"_s, QUrl::DecodedMode);
    return signature;
}

// Resolves a download location against the feed; a catalog may only point inside the update policy.
bool resolveDownloadUrl(const QUrl& feed, QString& url, QString* error)
{
    const QUrl resolved = feed.resolved(QUrl(url));
    if (!isAllowedUpdateUrl(resolved, error))
        return false;
    url = resolved.toString();
    return true;
}

// A package from the feed is installed only against the digest and size the catalog signs.
// `what` names the entry in the message: a product's name, or its name and an archived version.
bool isSignedPackage(const QString& sha256, qint64 size, const QString& what, QString* error)
{
    QString message;
    if (!isSha256Hex(sha256))
        message = u"The signed update catalog gives no valid SHA-256 for %1."_s.arg(what);
    else if (size < 1)
        message = u"The signed update catalog gives no valid size for %1."_s.arg(what);
    if (!message.isEmpty() && error)
        *error = message;
    return message.isEmpty();
}

// A block map outside the update policy is dropped: the package is then fetched whole.
void resolveBlockMap(const QUrl& feed, BlockMapReference& reference)
{
    if (reference.isValid() && !resolveDownloadUrl(feed, reference.url, nullptr))
        reference = {};
}

bool resolveRelease(const QUrl& feed, InstallerRelease& release, QString* error)
{
    return !release.isValid() || resolveDownloadUrl(feed, release.url, error);
}

} // namespace

bool isWithinFreshnessWindow(const QDateTime& publishedAt, const QDateTime& expiresAt, const QDateTime& now)
{
    return publishedAt.isValid() && expiresAt.isValid() && expiresAt > now &&
           publishedAt <= now.addSecs(kPublisherClockSkewSeconds);
}

Manifest loadFeedManifest(const QString& source, QString* error)
{
    const QUrl feed(source);
    if (!isAllowedUpdateUrl(feed, error))
        return {};

    QByteArray catalog;
    if (!downloadToMemory(feed, kCatalogLimit, &catalog, error))
        return {};
    QByteArray signature;
    if (!downloadToMemory(signatureUrl(feed), kSignatureLimit, &signature, error))
        return {};
    // Only signed bytes are parsed, and exactly the bytes that were signed.
    if (!verifyUpdateSignature(catalog, signature, error))
        return {};

    Manifest manifest = parseManifest(catalog, error);
    if (manifest.products.isEmpty())
        return {};
    manifest.source = source;
    manifest.signedFeed = true;

    if (!isWithinFreshnessWindow(manifest.publishedAt, manifest.expiresAt, QDateTime::currentDateTimeUtc())) {
        if (error)
            *error = u"The signed update catalog is expired or has invalid dates."_s;
        return {};
    }

    for (Product& product : manifest.products) {
        if (!resolveDownloadUrl(feed, product.url, error) ||
            !isSignedPackage(product.sha256, product.size, product.name, error))
            return {};
        product.package.clear();
        resolveBlockMap(feed, product.blockMap);
        for (ProductArchive& archive : product.archives) {
            if (!resolveDownloadUrl(feed, archive.url, error) ||
                !isSignedPackage(archive.sha256, archive.size, product.name + u' ' + archive.version, error))
                return {};
            resolveBlockMap(feed, archive.blockMap);
        }
    }
    if (!resolveRelease(feed, manifest.installer, error) || !resolveRelease(feed, manifest.bootstrap, error))
        return {};
    return manifest;
}
