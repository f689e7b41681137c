#pragma once

// The last good fetch of each feed location, kept in the per-user cache so that the next check
// can ask the host whether anything changed (If-None-Match / If-Modified-Since) and, when nothing
// did, verify the stored bytes again instead of fetching the signature and key statement. It also
// keeps how long the host asked to be left alone (Retry-After). Nothing here is trusted as it is
// read: a stored catalog passes the same signature, key statement and date checks as a fetched one.

#include <QByteArray>
#include <QDateTime>
#include <QString>

class QUrl;

struct FeedCacheEntry
{
    // Exactly the bytes verified: the catalog, its signature, and the key statement with its
    // signature (empty when the feed had none).
    QByteArray catalog;
    QByteArray signature;
    QByteArray keys;
    QByteArray keysSignature;
    // The catalog answer's validators.
    QByteArray etag;
    QByteArray lastModified;
    // No request to this location before this time (UTC); invalid when the host asked for no wait.
    QDateTime retryNotBefore;

    bool hasCatalog() const { return !catalog.isEmpty() && !signature.isEmpty(); }
    bool hasValidators() const { return !etag.isEmpty() || !lastModified.isEmpty(); }
};

// The entry of a feed location; empty when none, or an unreadable one, is stored.
FeedCacheEntry readFeedCache(const QUrl& feed);

// Replaces the entry through an atomic save; false when it cannot be written.
bool writeFeedCache(const QUrl& feed, const FeedCacheEntry& entry);

// The file that holds a feed location's entry.
QString feedCacheFile(const QUrl& feed);
