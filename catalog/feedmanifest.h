#pragma once

#include "catalog/manifest.h"

// Loads a catalog from the signed HTTPS update feed.
Manifest loadFeedManifest(const QString& source, QString* error = nullptr);

// What one check of a feed did.
struct FeedCheck
{
    // The host answered 304 to the conditional request, or sent the stored catalog's bytes again:
    // the stored catalog was verified again and neither its signature nor the key statement was
    // fetched.
    bool unchanged = false;
    // HTTP requests made.
    int requests = 0;
    // Set when the host asked to be left alone (Retry-After on 429 or 503), also by an earlier check
    // whose wait still runs; no request is made until then.
    QDateTime retryNotBefore;
};

// loadFeedManifest, telling what the check did. The catalog request carries the validators of
// the last good fetch of the same location; a catalog that verifies is stored for the next check.
Manifest checkFeedManifest(const QString& source, FeedCheck* check, QString* error = nullptr);

// The date window of a feed catalog: both dates valid, not yet expired, and published no later
// than five minutes ahead of `now` (a publisher's clock may run a little fast).
bool isWithinFreshnessWindow(const QDateTime& publishedAt, const QDateTime& expiresAt, const QDateTime& now);
