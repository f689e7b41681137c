/*
 * Checks and writes the delta index of a release, and reads and writes the delta references a
 * catalog lists. parseDeltaIndex requires the index to name the expected fromSha256 and data-file
 * size. It reads each entry with readFile and refuses paths that repeat apart from letter case, as
 * well as overlapping byte ranges. Only after all checks pass does it move the result into *index.
 * readDeltaReferences is lenient: it keeps only the references whose isValid accepts them and
 * drops the rest without a message.
 */
#include "catalog/deltaindex.h"

#include "catalog/blockmap.h"
#include "catalog/manifest.h"
#include "transport/deltacodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMaxFiles = 500000;
constexpr qint64 kMaxDataSize = qint64(64) << 30;

QString hex(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex());
}

bool readFile(const QJsonObject& object, qint64 dataSize, FileDelta* file, QString* problem)
{
    // Every field is read before any is checked, so the order of the checks below decides which
    // problem is reported.
    file->path = object.value("path"_L1).toString();
    if (!isPackageEntryPath(file->path)) {
        *problem = u"the path \"%1\" would be placed outside the destination folder"_s.arg(file->path);
        return false;
    }
    const std::optional<qint64> baseSize = jsonByteCount(object.value("baseSize"_L1));
    const std::optional<qint64> size = jsonByteCount(object.value("size"_L1));
    const std::optional<qint64> offset = jsonByteCount(object.value("offset"_L1));
    const std::optional<qint64> length = jsonByteCount(object.value("length"_L1));
    file->baseSha256 = jsonSha256(object.value("baseSha256"_L1));
    file->sha256 = jsonSha256(object.value("sha256"_L1));
    file->deltaSha256 = jsonSha256(object.value("deltaSha256"_L1));
    // The larger of the two sizes is compared, so both the base size and the new size must be
    // within kMaxDeltaFileSize.
    if (!baseSize || !size || qint64(kMaxDeltaFileSize) < std::max(*baseSize, *size)) {
        *problem = u"the size of \"%1\" is out of range"_s.arg(file->path);
        return false;
    }
    if (file->baseSha256.isEmpty() || file->sha256.isEmpty() || file->deltaSha256.isEmpty()) {
        *problem = u"a digest of \"%1\" is invalid"_s.arg(file->path);
        return false;
    }
    // Each delta must hold at least a full header. The subtraction avoids overflow: with a
    // dataSize of 1000 and a length of 100, offsets 0 to 900 pass.
    if (!offset || !length || *length < qint64(kDeltaHeaderSize) || *offset > dataSize - *length) {
        *problem = u"the delta of \"%1\" lies outside the data file"_s.arg(file->path);
        return false;
    }
    file->baseSize = *baseSize;
    file->size = *size;
    file->offset = *offset;
    file->length = *length;
    return true;
}

// A size as the catalog states it, fractions rounded down; one no 64-bit count holds is none.
qint64 referenceSize(const QJsonValue& value)
{
    const double number = value.toDouble();
    return number >= 0 && number < 9223372036854775808.0 ? qint64(number) : -1;
}

} // namespace

QByteArray deltaIndexJson(const DeltaIndex& index)
{
    QJsonArray files;
    for (const FileDelta& file : index.files) {
        files.append(QJsonObject{{u"path"_s, file.path},
                                 {u"baseSize"_s, file.baseSize},
                                 {u"baseSha256"_s, hex(file.baseSha256)},
                                 {u"size"_s, file.size},
                                 {u"sha256"_s, hex(file.sha256)},
                                 {u"offset"_s, file.offset},
                                 {u"length"_s, file.length},
                                 {u"deltaSha256"_s, hex(file.deltaSha256)}});
    }
    const QJsonObject root{
        {u"fromSha256"_s, index.fromSha256}, {u"dataSize"_s, index.dataSize}, {u"files"_s, files}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool parseDeltaIndex(const QByteArray& bytes, const QString& fromSha256, qint64 dataSize, DeltaIndex* index,
                     QString* error)
{
    const auto fail = [error](const QString& problem) {
        if (error)
            *error = u"The delta index is invalid: %1."_s.arg(problem);
        return false;
    };
    if (!index)
        return false;
    // dataSize must lie between 1 byte and 64 GiB, which also bounds every offset and length
    // readFile accepts.
    if (bytes.size() > kMaxDeltaIndexSize || dataSize <= 0 || dataSize > kMaxDataSize)
        return fail(u"it is too large"_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(u"it is not a JSON object"_s);
    const QJsonObject root = document.object();
    // Both digests are compared in lower case, and the expected digest must itself pass
    // isSha256Hex.
    if (root.value("fromSha256"_L1).toString().toLower() != fromSha256.toLower() || !isSha256Hex(fromSha256))
        return fail(u"it is for another release"_s);
    if (jsonByteCount(root.value("dataSize"_L1)) != dataSize)
        return fail(u"it describes a data file of another size"_s);
    const QJsonArray files = root.value("files"_L1).toArray();
    if (files.size() > kMaxFiles)
        return fail(u"it lists too many files"_s);
    DeltaIndex read;
    // Stored in lower case, so deltaIndexJson writes it that way whatever case the caller passed.
    read.fromSha256 = fromSha256.toLower();
    read.dataSize = dataSize;
    QSet<QString> paths;
    QList<std::pair<qint64, qint64>> ranges;
    for (const QJsonValue& value : files) {
        FileDelta file;
        QString problem;
        if (!readFile(value.toObject(), dataSize, &file, &problem))
            return fail(problem);
        // Paths are compared case-folded, so "App.exe" and "app.exe" count as one file.
        if (paths.contains(file.path.toCaseFolded()))
            return fail(u"the path \"%1\" appears twice"_s.arg(file.path));
        paths.insert(file.path.toCaseFolded());
        ranges.append({file.offset, file.offset + file.length});
        read.files.append(std::move(file));
    }
    // As with blocks, sorting by start means checking neighbouring ranges is enough. Example:
    // [0,50) then [50,80) pass, and [0,50) then [40,60) fail.
    std::sort(ranges.begin(), ranges.end());
    for (qsizetype i = 1; i < ranges.size(); ++i) {
        if (ranges.at(i).first < ranges.at(i - 1).second)
            return fail(u"two deltas overlap in the data file"_s);
    }
    *index = std::move(read);
    return true;
}

QList<DeltaReference> readDeltaReferences(const QJsonArray& array)
{
    QList<DeltaReference> references;
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        DeltaReference reference;
        reference.fromVersion = object.value("fromVersion"_L1).toString();
        // Digests are lower-cased on reading, so deltaReferencesJson writes them in lower case.
        reference.fromSha256 = object.value("fromSha256"_L1).toString().toLower();
        reference.url = object.value("url"_L1).toString();
        reference.sha256 = object.value("sha256"_L1).toString().toLower();
        reference.size = referenceSize(object.value("size"_L1));
        reference.dataUrl = object.value("dataUrl"_L1).toString();
        reference.dataSize = referenceSize(object.value("dataSize"_L1));
        if (reference.isValid())
            references.append(reference);
    }
    return references;
}

QJsonArray deltaReferencesJson(const QList<DeltaReference>& references)
{
    QJsonArray array;
    for (const DeltaReference& reference : references) {
        array.append(QJsonObject{{u"fromVersion"_s, reference.fromVersion},
                                 {u"fromSha256"_s, reference.fromSha256},
                                 {u"url"_s, reference.url},
                                 {u"sha256"_s, reference.sha256},
                                 {u"size"_s, reference.size},
                                 {u"dataUrl"_s, reference.dataUrl},
                                 {u"dataSize"_s, reference.dataSize}});
    }
    return array;
}
