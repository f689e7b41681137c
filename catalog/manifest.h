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
    QString source;
    bool signedFeed = false;
};

bool isSha256Hex(const QString& text);

Manifest parseManifest(const QByteArray& bytes, QString* error = nullptr);
