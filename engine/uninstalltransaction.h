#pragma once

#include "catalog/manifest.h"
#include "engine/operationresult.h"

#include <QString>

class InstallJobContext;

// The body of an uninstall job: deletes the install directory once it is known to be this
// product's installation, then removes the product's shortcut and document types.
OperationResult runUninstall(InstallJobContext& job, Product product, const QString& installDirectory);

// True when the directory holds this product's install record, or, only when it has no readable
// record, the product's executable.
bool isOwnInstallation(const Product& product, const QString& installDirectory);

// The path rules an installation must pass before it may be deleted: at least 12 characters in
// its absolute form, and not a file-system root.
bool isRemovableInstallPath(const QString& installDirectory);
