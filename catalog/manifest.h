#pragma once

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

struct ProductArchive
{
    QString version;
    QString url;
    QString sha256;
    qint64 size = 0;
    QString packageRoot;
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
