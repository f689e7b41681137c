#pragma once

// Where each product lives on disk and what is installed there. The functions take the
// installation settings as arguments and keep no state, so callers on any thread and the
// dashboard's probes share them.

#include "catalog/manifest.h"
#include "catalog/pathrules.h"

#include <QLatin1StringView>
#include <QString>

// LOCALAPPDATA joined with "Orvane Suite", or the writable application data location joined
// with it when LOCALAPPDATA is empty: the default of the installation/root setting.
QString defaultInstallRoot();

// OBS Studio's plug-in folder: "obs-studio/plugins" in ProgramData, or in the generic data
// location when that variable is empty. Empty when neither exists.
QString obsPluginFolder();

// The folder system-wide apps go to: "Orvane Suite" in the ProgramFiles folder; empty without that
// variable.
QString systemWideAppsFolder();

// The absolute install directory of the product for the given settings. The OBS plug-in lives in
// OBS Studio's plug-in folder whatever the settings say. Empty when no safe location exists: an
// installFolder that fails isContainedRelativePath (absolute, climbing out with "..", or a name
// Windows would rewrite), an empty root, or a system-wide install without the ProgramFiles variable.
QString installDirectory(const Product& product, const QString& installRoot, bool systemWide);

// The install record's file name inside an installation, written by the install transaction.
inline constexpr QLatin1StringView kInstallRecordFileName{".orvane-install.json"};

// The folder inside an installation that holds the document-type icons written at install time.
inline constexpr QLatin1StringView kFileIconFolderName{".orvane-file-icons"};

// Where archived packages of the product are kept beside its install directory.
QString archiveFolder(const QString& installDirectory, const QString& productId);

// The installed version text; empty means not installed (the executable is missing). Falls back
// from the install record to VERSION.txt to "Unknown version".
QString installedVersion(const Product& product, const QString& installDirectory);

// The lower-case package digest from the install record; empty without a readable record.
QString installedPackageSha256(const QString& installDirectory);

// True when the path is one of the machine's Program Files directories or lies below one.
bool isInsideProgramFiles(const QString& path);
