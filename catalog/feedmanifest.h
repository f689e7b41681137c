#pragma once

#include "catalog/manifest.h"

// Loads a catalog from the signed HTTPS update feed.
Manifest loadFeedManifest(const QString& source, QString* error = nullptr);

// The date window of a feed catalog: both dates valid, not yet expired, and published no later
// than five minutes ahead of `now` (a publisher's clock may run a little fast).
bool isWithinFreshnessWindow(const QDateTime& publishedAt, const QDateTime& expiresAt, const QDateTime& now);
