#pragma once

// The release fixtures the publishing tests share: two built products (the encoder and the OBS
// plug-in), their catalog entries and a release description of both.

#include "tests/engine/enginetestenvironment.h"
#include "tools/orvane-publish/release.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <functional>

using namespace Qt::Literals::StringLiterals;

inline const QString kFixtures = QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/"_s;
inline const QString kAnchor = kFixtures + u"test-update-public-key.json"_s;

inline QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * seed + i / 997) & 0xff);
    return bytes;
}

// The encoder's files: nested folders, an empty folder and file, a name beyond ASCII, and a file
// spanning several reads.
inline TreeSnapshot encoderTree()
{
    return {
        {u"Orvane Encoder.exe"_s, "MZ encoder"},
        {u"VERSION.txt"_s, "1.2.0\n"},
        {u"presets/Vertical 9x16.json"_s, "{}"},
        {u"presets/empty.json"_s, QByteArray()},
        {u"locale/Résumé.txt"_s, "é"},
        {u"cache/"_s, QByteArray()},
        {u"lib/codec.dll"_s, pattern(700 * 1024, 31)},
    };
}

inline TreeSnapshot pluginTree()
{
    return {
        {u"bin/64bit/orvane-motion.dll"_s, "MZ plug-in"},
        {u"data/locale/en-US.ini"_s, "Title=Orvane Motion\n"},
    };
}

inline QJsonObject productEntry(const QString& id, const QString& folder, const QString& version)
{
    if (id == u"motion-obs"_s)
        return {{u"id"_s, id},
                {u"name"_s, u"Orvane Motion Plugin for OBS"_s},
                {u"kind"_s, u"obs-plugin"_s},
                {u"installFolder"_s, u"orvane-motion"_s},
                {u"executable"_s, u"bin/64bit/orvane-motion.dll"_s},
                {u"packageRoot"_s, u"orvane-motion"_s},
                {u"version"_s, version},
                {u"folder"_s, folder},
                {u"changelog"_s, QJsonObject{{u"entries"_s, QJsonArray{u"Scenes keep their timing."_s}}}}};
    return {{u"id"_s, id},
            {u"name"_s, u"Orvane Encoder"_s},
            {u"kind"_s, u"application"_s},
            {u"installFolder"_s, u"Orvane Encoder"_s},
            {u"executable"_s, u"Orvane Encoder.exe"_s},
            {u"accent"_s, u"#7457ff"_s},
            {u"archiveLimit"_s, 2},
            {u"version"_s, version},
            {u"folder"_s, folder},
            {u"changelog"_s, QJsonObject{{u"entries"_s, QJsonArray{u"Faster queues."_s}}}}};
}

inline QJsonObject description(const QString& version, const QString& encoderFolder = u"trees/encoder"_s,
                               const QString& pluginFolder = u"trees/plugin"_s)
{
    return {{u"suiteVersion"_s, version},
            {u"channel"_s, u"Alpha"_s},
            {u"validityDays"_s, 30},
            {u"publishedAt"_s, QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate)},
            {u"signingKey"_s, kFixtures + u"test-signing-key.pem"_s},
            {u"products"_s, QJsonArray{productEntry(u"encoder"_s, encoderFolder, version),
                                       productEntry(u"motion-obs"_s, pluginFolder, version)}}};
}

// Changes the product at `index` of a description's or a catalog's "products".
inline void changeProduct(QJsonObject& root, qsizetype index, const std::function<void(QJsonObject&)>& change)
{
    QJsonArray products = root.value(u"products"_s).toArray();
    QJsonObject product = products.at(index).toObject();
    change(product);
    products.replace(index, product);
    root.insert(u"products"_s, products);
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The release of `description`, written to "description.json" in the folder `work`, into `output`
// there, on top of the `previous` catalog when one is given.
inline ReleaseRequest releaseRequest(const QString& work, const QJsonObject& description,
                                     const QString& output, const QString& previous = {})
{
    ReleaseRequest request;
    request.descriptionPath = QDir(work).filePath(u"description.json"_s);
    request.outputFolder = QDir(work).filePath(output);
    request.previousCatalog = previous;
    QFile file(request.descriptionPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(description).toJson());
    return request;
}

// Runs the release in this process and gives its error, empty on success.
inline QString releaseError(const ReleaseRequest& request)
{
    QString error;
    if (!publishRelease(request, &error) && error.isEmpty())
        return u"failed without a message"_s;
    return error;
}

// Every file of a folder by relative path, so two releases can be compared.
inline QMap<QString, QByteArray> filesOf(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}
