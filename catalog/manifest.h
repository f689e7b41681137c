#pragma once

#include "catalog/deltaindex.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

struct InstallerRelease
{
    QString version;
    QString url;
    QString sha256;
    QString applicationSha256;
    qint64 size = 0;

    bool isValid() const;
};

// The block map of a package (the catalog's "blockMap" object), from which an installed product
// is updated block by block. All empty when the catalog names none or names it incompletely.
struct BlockMapReference
{
    QString url;
    QString sha256;
    qint64 size = 0;

    bool isValid() const { return !url.isEmpty() && sha256.size() == 64 && size > 0; }
};

// Deltas from one earlier release (the catalog's "deltas" entries): the index of the changed files
// and the data file with their deltas (catalog/deltaindex.h).
struct DeltaReference
{
    QString fromVersion;
    QString fromSha256; // the earlier release's package digest
    QString url;        // of the index
    QString sha256;
    qint64 size = 0;
    QString dataUrl;
    qint64 dataSize = 0;

    bool isValid() const
    {
        return !url.isEmpty() && !dataUrl.isEmpty() && fromSha256.size() == 64 && sha256.size() == 64 &&
               size > 0 && size <= kMaxDeltaIndexSize && dataSize > 0;
    }
};

struct ProductArchive
{
    QString version;
    QString url;
    QString sha256;
    qint64 size = 0;
    QString packageRoot;
    BlockMapReference blockMap;
};

struct ProductChangelog
{
    QString fromVersion;
    QString version;
    QStringList entries;
};

// A staged rollout of a product's release: the share of installations it is offered to; the
// others keep being offered `previous`, the version of one of the product's archives.
struct ProductRollout
{
    bool present = false;
    double percent = 100;
    // "active", "paused" (the share stays, nobody takes it early) or "halted" (share 0).
    QString state;
    QString previous;

    bool isActive() const { return state == QLatin1String("active"); }
};

struct Product
{
    QString id;
    QString name;
    QString tagline;
    QString description;
    QString version;
    QColor accent;
    QString glyph;
    QString icon;
    QString package;
    QString url;
    QString sha256;
    qint64 size = 0;
    QString installFolder;
    QString executable;
    QString packageRoot;
    QString kind;
    int archiveLimit = 3;
    QList<ProductArchive> archives;
    ProductChangelog changelog;
    BlockMapReference blockMap;
    ProductRollout rollout;
    QList<DeltaReference> deltas;
};

// A Manifest without products is the failure value of every catalog load.
struct Manifest
{
    int schema = 0;
    QString suiteVersion;
    QString channel;
    QDateTime publishedAt;
    QDateTime expiresAt;
    InstallerRelease installer;
    InstallerRelease bootstrap;
    QList<Product> products;
    // The release channel the catalog belongs to ("feedChannel"); empty names the default channel.
    QString feedChannel;
    // The channels the publisher lists ("channels"), for the settings to offer.
    QStringList channels;
    QString source;
    bool signedFeed = false;
};

// 64 ASCII hexadecimal characters, in either case.
bool isSha256Hex(const QString& text);

// The product as one of its archive entries describes it: that version, download, digest, size,
// package root and block map, without a local package, so the archived package is downloaded
// and verified.
Product archivedRelease(const Product& product, const ProductArchive& archive);

Manifest parseManifest(const QByteArray& bytes, QString* error = nullptr);
