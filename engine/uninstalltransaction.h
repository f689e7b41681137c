#pragma once

#include "catalog/manifest.h"
#include "engine/operationresult.h"

#include <QString>

class InstallJobContext;

// The body of an uninstall job: once the install directory is known to be this product's
// installation, removes what the install put there (every file, for an installation recorded
// without a file list), keeps what the user added, then removes the product's shortcut and
// document types. The record goes last, so an uninstall cut short leaves an installation that is
// still recognised.
OperationResult runUninstall(InstallJobContext& job, Product product, const QString& installDirectory);

// True when the directory holds this product's install record, or, only when it has no readable
// record, the product's executable.
bool isOwnInstallation(const Product& product, const QString& installDirectory);

// The path rules an installation must pass before it may be deleted: at least 12 characters in
// its cleaned absolute form, and not a file-system root.
bool isRemovableInstallPath(const QString& installDirectory);

// Removes the product's archive folder beside the install directory, never through a link.
void removeArchiveFolder(const QString& installDirectory, const QString& productId);
