#pragma once

// Where the dashboard's catalog comes from, as one chain: the source asked for, then the catalog
// beside the program, then the embedded one. Each link is loaded and must pass the anti-rollback
// rule; the first that does is adopted, unless the source asked for failed while a catalog is shown
// and the failure is one that keeps it (an unreachable feed, an older catalog). The window adopts
// what this returns and paints it.

#include "catalog/manifest.h"

#include <QString>
#include <QStringList>

// What one refresh came to.
struct CatalogRefresh
{
    // True when `manifest` replaces the catalog shown; false keeps the shown one.
    bool adopt = false;
    Manifest manifest;
    // The status line's text and whether it reports an error.
    QString status;
    bool error = false;
};

class CatalogSource
{
public:
    // `commandLineSource` is the --manifest value; empty uses the local or embedded catalog at
    // start and the signed feed on a check.
    explicit CatalogSource(const QString& commandLineSource);

    // The source read when the window opens, and the one a check for updates reads.
    QString startSource() const;
    QString checkSource() const;
    // The release channel whose feed a check reads when no --manifest source was given.
    QString channel() const { return followedChannel; }
    void setChannel(const QString& channel) { followedChannel = channel; }
    // A check runs by itself shortly after start only without a --manifest source.
    bool checksFeedAtStart() const;

    // The links tried for a source, in order, without repeats.
    static QStringList chain(const QString& source);
    // "manifest.json" beside the program when it exists, otherwise the embedded catalog.
    static QString defaultCatalogPath();

    // Loads along the chain. `shown` is the catalog on screen (no products before the first
    // refresh). Signed catalogs that are adopted have their date stored by the anti-rollback rule.
    CatalogRefresh refresh(const QString& source, const Manifest& shown) const;

private:
    QString manifestOption;
    QString followedChannel;
};
