#include "catalog/feedmanifest.h"

#include "catalog/keytruststore.h"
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

// A file beside the catalog: the key statement and the root rotations.
FeedFileFetcher feedFolderFetcher(const QUrl& feed)
{
    return [feed](const QString& name, qint64 limit, QByteArray* bytes, QString* error) {
        bool found = false;
        if (!downloadOptionalToMemory(feed.resolved(QUrl(name)), limit, bytes, &found, error)) {
            if (bytes->size() > limit && error)
                *error = keyFileTooLargeMessage(name, limit);
            return FetchOutcome::Failed;
        }
        return found ? FetchOutcome::Found : FetchOutcome::Missing;
    };
}

// Without a key statement the root signs the catalog itself: the embedded key exactly as before,
// or the newer root a rotation has led to.
bool verifyWithRoot(const TrustedRoot& root, const QByteArray& catalog, const QByteArray& signature,
                    QString* error)
{
    TrustedRoot embedded;
    if (!embeddedRoot(&embedded) || root.key.sameKey(embedded.key))
        return verifyUpdateSignature(catalog, signature, error);
    if (checkSignature(root.key, catalog, signature) == SignatureCheck::Valid)
        return true;
    if (error)
        *error = u"The update catalog signature is not trusted."_s;
    return false;
}

// A block map outside the update policy is dropped: the package is then fetched whole.
void resolveBlockMap(const QUrl& feed, BlockMapReference& reference)
{
    if (reference.isValid() && !resolveDownloadUrl(feed, reference.url, nullptr))
        reference = {};
}

// Deltas are optional extras too: one whose locations the policy refuses is left out.
void resolveDeltas(const QUrl& feed, QList<DeltaReference>& deltas)
{
    QList<DeltaReference> resolved;
    for (DeltaReference reference : std::as_const(deltas)) {
        if (resolveDownloadUrl(feed, reference.url, nullptr) && resolveDownloadUrl(feed, reference.dataUrl, nullptr))
            resolved.append(reference);
    }
    deltas = resolved;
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

    // The key statement first: it decides which keys may sign the catalog.
    KeyTrust trust;
    if (!readKeyTrust(&trust, error))
        return {};
    TrustedKeyStatement keys;
    const KeyStatementOutcome keyOutcome =
        fetchKeyStatements(feedFolderFetcher(feed), trust, QDateTime::currentDateTimeUtc(), &keys, error);
    if (keyOutcome == KeyStatementOutcome::Refused)
        return {};
    // A verified statement is kept even when the catalog fails: its version and root only move forward.
    if (keyOutcome == KeyStatementOutcome::Trusted &&
        (keys.trust.version != trust.version || keys.trust.root.number != trust.root.number))
        writeKeyTrust(keys.trust);

    QByteArray catalog;
    if (!downloadToMemory(feed, kCatalogLimit, &catalog, error))
        return {};
    QByteArray signature;
    if (!downloadToMemory(signatureUrl(feed), kSignatureLimit, &signature, error))
        return {};
    // Only signed bytes are parsed, and exactly the bytes that were signed.
    const bool verified = keyOutcome == KeyStatementOutcome::Trusted
                              ? verifyCatalogWithReleaseKeys(catalog, signature, keys.releaseKeys, error)
                              : verifyWithRoot(trust.root, catalog, signature, error);
    if (!verified)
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
        resolveDeltas(feed, product.deltas);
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
