#include "ui/catalogsource.h"

#include "catalog/channels.h"
#include "catalog/manifestloader.h"
#include "catalog/trustedstate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kEmbeddedCatalog = ":/orvane/manifest.json"_L1;

// The chain speaks for the dashboard window, so its texts share the window's translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("InstallerWindow", text);
}

QString readyStatus(const Manifest& manifest)
{
    return (manifest.signedFeed ? tr("Signed catalog verified · %1") : tr("Offline catalog ready · %1"))
        .arg(manifest.suiteVersion);
}

} // namespace

CatalogSource::CatalogSource(const QString& commandLineSource)
    : manifestOption(commandLineSource), followedChannel(defaultChannel())
{
}

QString CatalogSource::startSource() const
{
    return manifestOption.isEmpty() ? defaultCatalogPath() : manifestOption;
}

QString CatalogSource::checkSource() const
{
    return manifestOption.isEmpty() ? channelFeedUrl(followedChannel) : manifestOption;
}

bool CatalogSource::checksFeedAtStart() const
{
    return manifestOption.isEmpty();
}

QString CatalogSource::defaultCatalogPath()
{
    const QString local = QDir(QCoreApplication::applicationDirPath()).filePath(u"manifest.json"_s);
    return QFileInfo(local).isFile() ? local : QString(kEmbeddedCatalog);
}

QStringList CatalogSource::chain(const QString& source)
{
    QStringList links{source.isEmpty() ? defaultCatalogPath() : source};
    for (const QString& fallback : {defaultCatalogPath(), QString(kEmbeddedCatalog)}) {
        if (!links.contains(fallback))
            links.append(fallback);
    }
    return links;
}

CatalogRefresh CatalogSource::refresh(const QString& source, const Manifest& shown) const
{
    const QString refusal =
        tr("The update catalog was rejected because it is older than the last trusted catalog.");
    const QStringList links = chain(source);
    // What the source asked for said, when it failed: a catalog that stands in for it says so, so
    // the user does not mistake it for the feed or the file they chose.
    QString warning;
    bool refused = false;
    QString lastError;
    for (qsizetype i = 0; i < links.size(); ++i) {
        QString error;
        Manifest loaded = loadManifest(links.at(i), &error);
        const bool loadedSome = !loaded.products.isEmpty();
        if (loadedSome && admitCatalogDate(loaded)) {
            CatalogRefresh adopted{true, std::move(loaded), warning, !warning.isEmpty()};
            if (adopted.status.isEmpty())
                adopted.status = readyStatus(adopted.manifest);
            return adopted;
        }
        if (!loadedSome)
            lastError = error;
        if (i > 0)
            continue;
        refused = loadedSome;
        // A catalog on screen stays when the feed cannot be reached or is older than trusted; only
        // a catalog from the signed feed was verified.
        if (!shown.products.isEmpty() && refused)
            return {false, {}, refusal, true};
        if (!shown.products.isEmpty() && QUrl(links.at(i)).scheme() == "https"_L1)
            return {false, {},
                    (shown.signedFeed ? tr("Secure update feed unavailable; keeping the verified catalog. %1")
                                      : tr("Secure update feed unavailable; keeping the local catalog. %1"))
                        .arg(error),
                    true};
        warning = refused ? refusal : tr("Update feed unavailable; using bundled catalog. %1").arg(error);
    }
    return {false, {}, refused ? refusal : lastError, true};
}
