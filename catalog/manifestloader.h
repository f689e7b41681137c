#pragma once

#include "catalog/manifest.h"

// Loads a catalog from a resource path, a file path or an HTTPS feed URL.
Manifest loadManifest(const QString& source, QString* error = nullptr);
