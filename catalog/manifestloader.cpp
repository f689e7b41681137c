/*
 * Loads a catalog from one of three kinds of source: an http or https URL goes to the feed loader,
 * another scheme on a relative, non-resource path is refused, and everything else is opened as a
 * file and parsed. After a successful parse it records the source and, for catalogs read from
 * disk, moves each product's relative package path under the catalog file's folder.
 */
#include "catalog/manifestloader.h"

#include "catalog/feedmanifest.h"
#include "catalog/pathrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

QString urlScheme(const QString& text)
{
    return QUrl(text, QUrl::TolerantMode).scheme();
}

bool isRelativePath(const QString& path)
{
    return QDir::isRelativePath(path) && !hasDriveLetter(path);
}

bool isResourcePath(const QString& path)
{
    return path.startsWith(u':');
}

} // namespace

Manifest loadManifest(const QString& source, QString* error)
{
    const QString scheme = urlScheme(source);
    if (scheme == "https"_L1 || scheme == "http"_L1)
        return loadFeedManifest(source, error);

    // "C:/x" parses with the scheme "c", but its drive letter makes it non-relative, so it reaches
    // the file branch instead of being refused.
    if (!scheme.isEmpty() && isRelativePath(source) && !isResourcePath(source)) {
        if (error)
            *error = u"Unsupported manifest source: %1"_s.arg(source);
        return Manifest();
    }

    // An empty name is refused here so the file engine does not log about it.
    QFile file(source);
    if (source.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = u"Could not open manifest: %1"_s.arg(source);
        return Manifest();
    }

    Manifest manifest = parseManifest(file.readAll(), error);
    // An empty product list is the failure value, returned without a source.
    if (manifest.products.isEmpty())
        return manifest;
    manifest.source = source;

    // Resource catalogs keep relative packages; their users resolve them against the program's folder.
    if (isResourcePath(source))
        return manifest;
    QString folder = QFileInfo(source).absolutePath();
    if (!folder.endsWith(u'/'))
        folder.append(u'/');
    for (Product& product : manifest.products) {
        // With the source "/data/cat.json", the package "pkg/a.zip" becomes "/data/pkg/a.zip";
        // absolute paths and URLs stay as they are.
        if (!product.package.isEmpty() && isRelativePath(product.package) &&
            urlScheme(product.package).isEmpty())
            product.package.prepend(folder);
    }
    return manifest;
}
