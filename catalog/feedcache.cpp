/*
 * Keeps one compact JSON file per feed location in the per-user cache, at a path derived from the
 * location's URL. readFeedCache decodes the stored members into a FeedCacheEntry; writeFeedCache
 * base64-encodes the byte fields and replaces the whole file. Both locate the file through
 * feedCacheFile, so a location always maps to the same file.
 */
#include "catalog/feedcache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// A longer file is cut here, fails to parse, and reads as an empty entry.
constexpr qint64 kEntryLimit = 8 * 1024 * 1024;

QByteArray bytesMember(const QJsonObject& object, QLatin1StringView key)
{
    return QByteArray::fromBase64(object.value(key).toString().toLatin1());
}

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

QString feedCacheFile(const QUrl& feed)
{
    // The first 32 hex characters of the digest of the fully encoded URL, so differently encoded
    // spellings of one location get separate files.
    const QByteArray key =
        QCryptographicHash::hash(feed.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(u"update-feeds/"_s + QString::fromLatin1(key) + u".json"_s);
}

FeedCacheEntry readFeedCache(const QUrl& feed)
{
    QFile file(feedCacheFile(feed));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Unparsable JSON gives an empty object: every field is then empty and hasCatalog() is false.
    const QJsonObject object = QJsonDocument::fromJson(file.read(kEntryLimit)).object();
    FeedCacheEntry entry;
    entry.catalog = bytesMember(object, "catalog"_L1);
    entry.signature = bytesMember(object, "signature"_L1);
    entry.keys = bytesMember(object, "keys"_L1);
    entry.keysSignature = bytesMember(object, "keysSignature"_L1);
    entry.etag = object.value("etag"_L1).toString().toLatin1();
    entry.lastModified = object.value("lastModified"_L1).toString().toLatin1();
    // An absent member gives an invalid time, which means no wait.
    entry.retryNotBefore = QDateTime::fromString(object.value("retryNotBefore"_L1).toString(), Qt::ISODate);
    return entry;
}

bool writeFeedCache(const QUrl& feed, const FeedCacheEntry& entry)
{
    const QString path = feedCacheFile(feed);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QJsonObject object{
        {u"catalog"_s, base64(entry.catalog)},
        {u"signature"_s, base64(entry.signature)},
        {u"keys"_s, base64(entry.keys)},
        {u"keysSignature"_s, base64(entry.keysSignature)},
        {u"etag"_s, QString::fromLatin1(entry.etag)},
        {u"lastModified"_s, QString::fromLatin1(entry.lastModified)},
    };
    // Left out when invalid, so reading it back gives an invalid time again.
    if (entry.retryNotBefore.isValid())
        object.insert(u"retryNotBefore"_s, entry.retryNotBefore.toUTC().toString(Qt::ISODate));
    // QSaveFile writes a temporary file and replaces the entry only on commit, so a failed write
    // leaves the previous entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}
