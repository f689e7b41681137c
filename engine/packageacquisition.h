#pragma once

#include "catalog/manifest.h"

#include <QString>

class InstallJobContext;

// The byte cap of a package download: the signed size plus one, or 2 GiB when no size is given.
qint64 packageDownloadLimit(qint64 catalogSize);

// Where the catalog's local package file is looked for: its path, a relative one resolved against
// packageDirectory; empty when the catalog names none.
QString localPackagePath(const Product& product, const QString& packageDirectory);

// The product's zip package for an install job: the catalog's local file when it exists (a
// relative path resolved against packageDirectory), else a download from the update host into
// workDirectory as "<id>.zip". Reports download progress through the job and honours its
// cancellation flag. Returns the package path, or an empty string with *error set. The package's
// digest is not checked here.
QString acquirePackage(InstallJobContext& job, const Product& product, const QString& packageDirectory,
                       const QString& workDirectory, QString* error = nullptr);
