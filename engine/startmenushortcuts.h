#pragma once

// The Start Menu shortcut of an installed application, in a folder named after the suite: per
// user, or for all users when the application lives in one of the Program Files folders
// (isInsideProgramFiles, the rule its document types follow too). Neither operation
// reports errors; a missing shortcut never fails an install or an uninstall.

#include "catalog/manifest.h"

#include <QString>

// The shortcut file of the product in the per-user or the all-users Start Menu; empty when the
// scope's Programs folder is unknown.
QString startMenuShortcutPath(const Product& product, bool allUsers);

// Writes (or replaces) the shortcut to the product's executable in the install directory.
void createStartMenuShortcut(const Product& product, const QString& installDirectory);

// Deletes the product's shortcut from both scopes; the suite folders stay.
void removeStartMenuShortcuts(const Product& product);
