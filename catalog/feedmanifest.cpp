#include "catalog/feedmanifest.h"

#include "catalog/channels.h"
#include "catalog/feedcache.h"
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

void setMessage(QString* error, const QString& message)
{
    if (error)
        *error = message;
}

QString retryMessage(const QDateTime& notBefore)
{
    return u"The update host asked to be checked again after %1."_s.arg(
        notBefore.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_s));
}

// One small document over the check's connection; `head` receives the answer's head, also for an
// error status. A body over `limit` ends it, said as a response over the size limit.
TransferOutcome fetchSmall(UpdateConnection& connection, const QUrl& url, qint64 limit,
                           const QList<std::pair<QByteArray, QByteArray>>& headers, QByteArray* bytes,
                           ResponseHead* head, QString* error)
{
    StreamedRequest request;
    request.headers = headers;
    request.limit = limit;
    request.acceptHead = [head](const ResponseHead& answer) {
        *head = answer;
        return true;
    };
    request.body = [bytes](const char* data, qint64 size) {
        bytes->append(data, size);
        return true;
    };
    const TransferOutcome outcome = connection.get(url, request, error);
    if (outcome == TransferOutcome::OverLimit)
        setMessage(error, u"The update response exceeded the size limit."_s);
    return outcome;
}

// The files that prove a catalog: its signature and the key statement with its signature.
struct SignedFiles
{
    QByteArray signature;
    QByteArray keys;
    QByteArray keysSignature;
};

const QString kKeysName = u"keys.json"_s;
const QString kKeysSignatureName = u"keys.json.sig"_s;

// Where the files come from: the key statement folder's files by name, and the signature.
struct FileSource
{
    FeedFileFetcher keyFiles;
    std::function<bool(QByteArray* signature, QString* error)> signature;
};

FileSource networkFiles(UpdateConnection& connection, const QUrl& feed, FeedCheck* info)
{
    const QUrl folder = keyStatementFolder(feed);
    FileSource source;
    source.keyFiles = [&connection, folder, info](const QString& name, qint64 limit, QByteArray* bytes,
                                                  QString* error) {
        ResponseHead head;
        ++info->requests;
        QString message;
        const TransferOutcome outcome = fetchSmall(connection, folder.resolved(QUrl(name)), limit, {}, bytes,
                                                   &head, &message);
        if (outcome == TransferOutcome::Completed)
            return FetchOutcome::Found;
        if (head.status == 404) {
            bytes->clear();
            return FetchOutcome::Missing;
        }
        setMessage(error, outcome == TransferOutcome::OverLimit ? keyFileTooLargeMessage(name, limit) : message);
        return FetchOutcome::Failed;
    };
    source.signature = [&connection, feed, info](QByteArray* signature, QString* error) {
        ResponseHead head;
        ++info->requests;
        return fetchSmall(connection, signatureUrl(feed), kSignatureLimit, {}, signature, &head, error) ==
               TransferOutcome::Completed;
    };
    return source;
}

FileSource storedFiles(const FeedCacheEntry& cached)
{
    FileSource source;
    source.keyFiles = [cached](const QString& name, qint64, QByteArray* bytes, QString*) {
        if (cached.keys.isEmpty() || (name != kKeysName && name != kKeysSignatureName))
            return FetchOutcome::Missing;
        *bytes = name == kKeysName ? cached.keys : cached.keysSignature;
        return FetchOutcome::Found;
    };
    source.signature = [cached](QByteArray* signature, QString*) {
        *signature = cached.signature;
        return true;
    };
    return source;
}

// The key statement first (it decides which keys may sign the catalog), then the signature.
// `files` receives what proved the catalog, to be stored with it.
bool verifySignedCatalog(const QByteArray& catalog, const FileSource& source, SignedFiles* files,
                         QString* error)
{
    KeyTrust trust;
    QString unreadableStore;
    if (!readKeyTrust(&trust, error, &unreadableStore))
        return false;
    const FeedFileFetcher recording = [&](const QString& name, qint64 limit, QByteArray* bytes,
                                          QString* message) {
        const FetchOutcome outcome = source.keyFiles(name, limit, bytes, message);
        if (outcome == FetchOutcome::Found && name == kKeysName)
            files->keys = *bytes;
        else if (outcome == FetchOutcome::Found && name == kKeysSignatureName)
            files->keysSignature = *bytes;
        return outcome;
    };
    files->keys.clear();
    files->keysSignature.clear();
    TrustedKeyStatement keys;
    const KeyStatementOutcome keyOutcome =
        fetchKeyStatements(recording, trust, QDateTime::currentDateTimeUtc(), &keys, error);
    if (keyOutcome == KeyStatementOutcome::Refused) {
        // Checked from the embedded root for want of the stored one: the refusal may be the store's.
        if (!unreadableStore.isEmpty() && error)
            *error = unreadableStore + u' ' + *error;
        return false;
    }
    if (keyOutcome == KeyStatementOutcome::Absent)
        files->keys.clear();
    // A verified statement is kept even when the catalog fails: its version and root only move
    // forward. A store that could not be read is written anew from it.
    if (keyOutcome == KeyStatementOutcome::Trusted &&
        (keys.trust.version != trust.version || keys.trust.root.number != trust.root.number ||
         !unreadableStore.isEmpty()))
        writeKeyTrust(keys.trust);

    files->signature.clear();
    if (!source.signature(&files->signature, error))
        return false;
    // Only signed bytes are parsed, and exactly the bytes that were signed.
    const bool verified = keyOutcome == KeyStatementOutcome::Trusted
                              ? verifyCatalogWithReleaseKeys(catalog, files->signature, keys.releaseKeys, error)
                              : verifyWithRoot(trust.root, catalog, files->signature, error);
    // An installer that has trusted a statement expects release keys: the likely fault is the
    // statement gone from the host, not the catalog.
    if (!verified && keyOutcome == KeyStatementOutcome::Absent && trust.version > 0 && error)
        *error = u"The update key statement %1 is missing from the update feed, and the catalog is not "
                 u"signed by the root key."_s.arg(QLatin1StringView(kKeyStatementFileName));
    return verified;
}

// The checks of a verified catalog: its content, its channel, its dates and every location it names.
Manifest acceptCatalog(const QUrl& feed, const QString& source, const QByteArray& catalog, QString* error)
{
    Manifest manifest = parseManifest(catalog, error);
    if (manifest.products.isEmpty())
        return {};
    manifest.source = source;
    manifest.signedFeed = true;

    // Another channel's catalog, validly signed, must not move this location's readers to it.
    const QString expected = channelOfFeedUrl(feed);
    if (!expected.isEmpty() && catalogChannel(manifest.feedChannel) != expected) {
        setMessage(error, u"The update catalog belongs to the %1 channel, not to %2."_s.arg(
                              catalogChannel(manifest.feedChannel), expected));
        return {};
    }

    if (!isWithinFreshnessWindow(manifest.publishedAt, manifest.expiresAt, QDateTime::currentDateTimeUtc())) {
        setMessage(error, u"The signed update catalog is expired or has invalid dates."_s);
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

} // namespace

bool isWithinFreshnessWindow(const QDateTime& publishedAt, const QDateTime& expiresAt, const QDateTime& now)
{
    return publishedAt.isValid() && expiresAt.isValid() && expiresAt > now &&
           publishedAt <= now.addSecs(kPublisherClockSkewSeconds);
}

Manifest loadFeedManifest(const QString& source, QString* error)
{
    return checkFeedManifest(source, nullptr, error);
}

Manifest checkFeedManifest(const QString& source, FeedCheck* check, QString* error)
{
    FeedCheck unused;
    FeedCheck& info = check ? *check : unused;
    info = {};
    const QUrl feed(source);
    if (!isAllowedUpdateUrl(feed, error))
        return {};

    const QDateTime now = QDateTime::currentDateTimeUtc();
    FeedCacheEntry cached = readFeedCache(feed);
    if (cached.retryNotBefore.isValid() && cached.retryNotBefore > now) {
        info.retryNotBefore = cached.retryNotBefore;
        setMessage(error, retryMessage(cached.retryNotBefore));
        return {};
    }

    UpdateConnection connection;
    // The stored catalog is offered only while it can still be verified; otherwise, and when the
    // stored bytes no longer verify, the catalog is fetched whole.
    bool conditional = cached.hasCatalog() && cached.hasValidators();
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray catalog;
        ResponseHead head;
        QList<std::pair<QByteArray, QByteArray>> validators;
        if (conditional && !cached.etag.isEmpty())
            validators.append({"If-None-Match", cached.etag});
        else if (conditional)
            validators.append({"If-Modified-Since", cached.lastModified});
        ++info.requests;
        const TransferOutcome outcome =
            fetchSmall(connection, feed, kCatalogLimit, validators, &catalog, &head, error);
        if (head.status == 429 || head.status == 503) {
            const qint64 wait = retryAfterSeconds(head.retryAfter, now);
            if (wait > 0) {
                // Whole seconds, as stored, rounded up.
                cached.retryNotBefore = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch() + wait + 1, Qt::UTC);
                info.retryNotBefore = cached.retryNotBefore;
                writeFeedCache(feed, cached);
            }
        }
        if (outcome != TransferOutcome::Completed)
            return {};

        info.unchanged = head.status == 304;
        SignedFiles files;
        if (info.unchanged) {
            // Verified again as stored: the trust may have moved on since, and a stored statement
            // that expired is refused like a fetched one. Then the whole catalog is fetched again.
            catalog = cached.catalog;
            if (!verifySignedCatalog(catalog, storedFiles(cached), &files, nullptr)) {
                conditional = false;
                info.unchanged = false;
                continue;
            }
        } else if (!verifySignedCatalog(catalog, networkFiles(connection, feed, &info), &files, error)) {
            return {};
        }

        Manifest manifest = acceptCatalog(feed, source, catalog, error);
        if (manifest.products.isEmpty())
            return {};
        // After a 304 the stored entry already holds all of it.
        if (!info.unchanged)
            writeFeedCache(feed, {catalog, files.signature, files.keys, files.keysSignature, head.etag,
                                  head.lastModified, {}});
        return manifest;
    }
    return {};
}
