#pragma once

// Builds a whole release from built product folders: one package per product, the catalog that
// describes them with every location, size and digest filled in, and its detached signature.
//
// The release description is a JSON object (paths relative to the description's folder):
//   "suiteVersion", "channel"   catalog texts
//   "validityDays"              the catalog expires this many days after "publishedAt"
//   "publishedAt"               optional ISO 8601 date-time; now when absent
//   "baseUrl", "updateHost",    optional: where the release is served (see releasesite.h)
//   "platformFolder"
//   "signingKey"                the private key that signs the catalog, unless the command line or
//                               the environment gives one (see signingkeysource.h)
//   "products"                  array: the catalog's product fields ("id", "name", "tagline",
//                               "description", "accent", "glyph", "icon", "kind", "installFolder",
//                               "executable", "packageRoot", "archiveLimit", "version"), "folder"
//                               (the built files of the installation) and "changelog" (object with
//                               "entries" and optionally "fromVersion")
//   "exclude"                   optional: patterns of files left out of every package (excludes.h)
//   "installer"                 optional: "version", "setup" (the Setup program) and "application"
//                               (the installer executable it installs)
//
// The output folder, copied as it is to the base URL, holds the catalog and its signature at
// kReleaseCatalogPath and the packages and the Setup program beside it.

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>

#include "tools/orvane-publish/releasesite.h"

// The catalog's place in a release of the default site.
inline constexpr char kReleaseCatalogPath[] = "windows-x64/manifest.json";

struct ReleaseRequest
{
    QString descriptionPath;
    QString outputFolder;
    // A previous catalog, in a folder laid out like the output; its releases become archives.
    QString previousCatalog;
    // Bytes of product files packed so far, of all.
    std::function<void(qint64 done, qint64 total)> progress;
    // Settings of the command line, above the description's.
    ReleaseSiteSettings site;
    // "--signing-key": a path, or "-" for standard input (see signingkeysource.h).
    QString signingKey;
    // "--keys": a folder with the key statement and rotation files to place beside the catalog.
    QString keysFolder;
    // "--exclude" patterns, added to the description's "exclude" and, unless dropped with
    // "--no-default-excludes", to kDefaultExcludes (excludes.h).
    QStringList excludes;
    bool defaultExcludes = true;
    // "--carry": ids of products of the previous catalog that the description leaves out, carried
    // over unchanged (any other product left out is refused).
    QStringList carry;
    // "--dry-run": checks the description and the products, and reports what would change against the
    // previous release through `report`, one line each, without writing anything (no key is needed).
    bool dryRun = false;
    std::function<void(const QString& line)> report;
};

// Where a release of the default site is served when its description names no base URL.
QUrl defaultReleaseBaseUrl();

// The catalog's URL for a release served at `base`.
QUrl releaseFeedUrl(const QUrl& base);

// Where the file a catalog `url` names (absolute, or relative to the catalog) lies in a release
// folder `root` served at `base`; empty when the URL is not inside the folder.
QString releaseFilePath(const QUrl& base, const QString& root, const QString& url);

// Writes the release into the output folder, which must not exist or be empty. Nothing is left in
// it unless the whole release was written: the release is made in a folder beside it, renamed at
// the end. *error names the file or the product that stopped it.
bool publishRelease(const ReleaseRequest& request, QString* error = nullptr);
