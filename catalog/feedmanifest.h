#pragma once

#include "catalog/manifest.h"

// Loads a catalog from the signed HTTPS update feed.
Manifest loadFeedManifest(const QString& source, QString* error = nullptr);
