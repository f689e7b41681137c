/*
 * Checks and writes the block map of a package. parseBlockMap bounds the bytes, parses them as
 * JSON and refuses them when duplicateJsonMember names a repeated member. It then hands the root
 * object to a MapReader, which fills a scratch BlockMap while recording every case-folded path and
 * every compressed byte range it accepts. Only when the parent and overlap checks also pass is the
 * scratch map moved into the caller's, so a refused map leaves the caller's map as it was.
 * blockMapJson writes the same members back, naming the block size after the map's format.
 */
#include "catalog/blockmap.h"

#include "catalog/manifest.h"
#include "catalog/pathrules.h"
#include "catalog/windowsnames.h"
#include "transport/signeddocument.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kBlockSize = qint64(kPackageBlockSize);
constexpr qsizetype kMaxEntries = 500000;
constexpr qsizetype kMaxPathLength = 1024;
// 64 GiB for one file and 256 GiB for all files together; the shifts are done on qint64, so they
// do not overflow int.
constexpr qint64 kMaxFileSize = qint64(64) << 30;
constexpr qint64 kMaxTotalSize = qint64(256) << 30;
// What Windows would make of a name of the path otherwise than the publisher meant: a device, a
// stream, a control character. Empty when every name is one Windows keeps as it is.
QString windowsPathProblem(const QString& path)
{
    // Each '/'-separated name is checked on its own, and the first name with a problem decides the
    // message.
    for (const QStringView name : QStringView(path).split(u'/')) {
        switch (windowsNameProblem(name.toString())) {
        case WindowsNameProblem::None:
        case WindowsNameProblem::TrailingDotOrSpace: // refused as outside the destination
            break;
        case WindowsNameProblem::Reserved:
            return u"the path \"%1\" uses the Windows device name \"%2\""_s.arg(path, name);
        case WindowsNameProblem::ForbiddenCharacter:
            return u"the path \"%1\" holds a character Windows does not allow in names (a control character, "
                   u"a stream separator or one of < > \" | ? *)"_s.arg(path);
        case WindowsNameProblem::TooLong:
            return u"the path \"%1\" has a name longer than 255 characters"_s.arg(path);
        }
    }
    return {};
}

// Reads one map: m_paths, m_ranges and the running totals build up over all folders and files of
// that map. A second read on the same reader would find the first map's paths already claimed.
class MapReader
{
public:
    explicit MapReader(qint64 packageSize) : m_packageSize(packageSize) {}

    bool read(const QJsonObject& root, BlockMap* map)
    {
        // Exactly one of the two names must be present. Both names are refused here; with neither,
        // jsonByteCount of an undefined value is empty, which is not equal to kBlockSize.
        const QJsonValue independent = root.value("blockSize"_L1);
        const QJsonValue chained = root.value("chainedBlockSize"_L1);
        if (!independent.isUndefined() && !chained.isUndefined())
            return fail(u"it gives two block sizes"_s);
        if (jsonByteCount(chained.isUndefined() ? independent : chained) != kBlockSize)
            return fail(u"its block size is not 64 KiB"_s);
        map->format = chained.isUndefined() ? BlockFormat::Independent : BlockFormat::Chained;
        // The map must describe exactly the package size the caller already knows; an empty
        // optional never equals it.
        if (jsonByteCount(root.value("packageSize"_L1)) != m_packageSize)
            return fail(u"it describes a package of another size"_s);
        const QJsonArray folders = root.value("folders"_L1).toArray();
        const QJsonArray files = root.value("files"_L1).toArray();
        // The count is bounded before any entry is read or claimed.
        if (folders.size() + files.size() > kMaxEntries)
            return fail(u"it lists too many entries"_s);
        map->packageSize = m_packageSize;
        for (const QJsonValue& folder : folders) {
            const QString path = folder.toString();
            if (!claimPath(path, true))
                return false;
            map->folders.append(path);
        }
        for (const QJsonValue& value : files) {
            PackageFile file;
            if (!readFile(value.toObject(), &file))
                return false;
            map->files.append(std::move(file));
        }
        // Both checks need every path and every range, so they can only run once all entries are
        // read.
        return checkParents() && checkRanges();
    }

    QString problem() const { return m_problem; }

private:
    bool fail(const QString& problem)
    {
        m_problem = problem;
        return false;
    }

    // Besides refusing a bad path, records in m_paths whether it is a folder, which checkParents
    // needs. An overlong path is reported cut to its first 60 characters.
    bool claimPath(const QString& path, bool folder)
    {
        if (path.size() > kMaxPathLength)
            return fail(
                u"the path \"%1...\" is longer than %2 characters"_s.arg(path.left(60)).arg(kMaxPathLength));
        if (!isPackageEntryPath(path))
            return fail(u"the path \"%1\" would be placed outside the destination folder"_s.arg(path));
        if (const QString problem = windowsPathProblem(path); !problem.isEmpty())
            return fail(problem);
        // Windows folders ignore letter case, so two names that differ only in case are one file.
        if (m_paths.contains(path.toCaseFolded()))
            return fail(u"the path \"%1\" appears twice"_s.arg(path));
        m_paths.insert(path.toCaseFolded(), folder);
        return true;
    }

    // A file must not stand where another entry needs a folder.
    bool checkParents()
    {
        // Walks each key's ancestors. For the key "a/b/c.txt" it looks up "a/b", then "a". The
        // lookups use case-folded keys, so a parent that differs only in case still counts.
        for (auto it = m_paths.cbegin(); it != m_paths.cend(); ++it) {
            QString parent = it.key();
            // The loop stops when lastIndexOf returns -1 or 0, so no empty parent is ever looked
            // up.
            for (qsizetype slash = parent.lastIndexOf(u'/'); slash > 0; slash = parent.lastIndexOf(u'/')) {
                parent.truncate(slash);
                const auto found = m_paths.constFind(parent);
                if (found != m_paths.cend() && !found.value())
                    return fail(u"the file \"%1\" stands where a folder is needed"_s.arg(parent));
            }
        }
        return true;
    }

    bool readFile(const QJsonObject& object, PackageFile* file)
    {
        file->path = object.value("path"_L1).toString();
        if (!claimPath(file->path, false))
            return false;
        const std::optional<qint64> size = jsonByteCount(object.value("size"_L1));
        if (!size || *size > kMaxFileSize)
            return fail(u"the size of \"%1\" is out of range"_s.arg(file->path));
        // The total is checked after each file, so it stays below 256 GiB plus one file of at most
        // 64 GiB and cannot overflow.
        m_totalSize += *size;
        if (m_totalSize > kMaxTotalSize)
            return fail(u"its files are too large together"_s);
        file->size = *size;
        file->sha256 = jsonSha256(object.value("sha256"_L1));
        if (file->sha256.isEmpty())
            return fail(u"the digest of \"%1\" is invalid"_s.arg(file->path));
        const QJsonArray blocks = object.value("blocks"_L1).toArray();
        // Example with 64 KiB (65,536-byte) blocks: a 65,537-byte file needs (65537 + 65535) /
        // 65536 = 2 blocks, and an empty file needs none.
        if (blocks.size() != (file->size + kBlockSize - 1) / kBlockSize)
            return fail(u"\"%1\" does not have one block per 64 KiB"_s.arg(file->path));
        m_blockCount += blocks.size();
        if (m_blockCount > m_packageSize) // every block takes at least one byte of the package
            return fail(u"it lists more blocks than the package can hold"_s);
        file->blocks.reserve(blocks.size());
        for (qsizetype index = 0; index < blocks.size(); ++index) {
            const QJsonArray fields = blocks.at(index).toArray();
            const QString which = u"block %1 of \"%2\""_s.arg(index + 1).arg(file->path);
            PackageBlock block;
            // toArray turns a non-array into an empty array, so the element's own type is tested
            // as well.
            if (!blocks.at(index).isArray() || fields.size() != 3)
                return fail(u"%1 is not a list of a digest, an offset and a length"_s.arg(which));
            block.sha256 = jsonSha256(fields.at(0));
            if (block.sha256.isEmpty())
                return fail(u"the digest of %1 is not 64 hexadecimal characters"_s.arg(which));
            const std::optional<qint64> offset = jsonByteCount(fields.at(1));
            if (!offset)
                return fail(u"the offset of %1 is not a whole number from 0 to 2^53"_s.arg(which));
            const std::optional<qint64> length = jsonByteCount(fields.at(2));
            if (!length || *length < 1 || *length > qint64(kMaxCompressedBlockSize))
                return fail(u"the length of %1 is not a whole number from 1 to %2"_s.arg(which).arg(
                    kMaxCompressedBlockSize));
            // Written as a subtraction so that offset + length cannot overflow. Example: in a
            // 100-byte package with length 10, offsets 0 to 90 pass and 91 fails.
            if (*offset > m_packageSize - *length)
                return fail(u"a block of \"%1\" lies outside the package"_s.arg(file->path));
            block.offset = *offset;
            block.length = *length;
            // Half-open range [offset, offset + length): blocks that merely touch do not overlap.
            m_ranges.append({block.offset, block.offset + block.length});
            file->blocks.append(block);
        }
        return true;
    }

    bool checkRanges()
    {
        // Pairs sort by start. When no neighbouring pair overlaps, each start lies at or after
        // every earlier end, so checking neighbours is enough. Example: [0,10) then [10,20) pass,
        // and [0,10) then [9,12) fail.
        std::sort(m_ranges.begin(), m_ranges.end());
        for (qsizetype i = 1; i < m_ranges.size(); ++i) {
            if (m_ranges.at(i).first < m_ranges.at(i - 1).second)
                return fail(u"two blocks overlap in the package"_s);
        }
        return true;
    }

    const qint64 m_packageSize;
    QHash<QString, bool> m_paths; // case-folded path -> is a folder
    // The compressed ranges of all blocks of all files, checked together by checkRanges.
    QList<std::pair<qint64, qint64>> m_ranges;
    qint64 m_totalSize = 0;
    qint64 m_blockCount = 0;
    QString m_problem;
};

} // namespace

// Accepts only JSON numbers, so the string "10" is refused. Converting to qint64 and back refuses
// fractions: 1.5 becomes 1, which differs. The 2^53 bound keeps the conversion in range.
std::optional<qint64> jsonByteCount(const QJsonValue& value)
{
    // Integers a JSON number holds exactly.
    constexpr double kMaxExactInteger = 9007199254740992.0;
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > kMaxExactInteger || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

QByteArray jsonSha256(const QJsonValue& value)
{
    // A value that is not a string gives empty text, which fails the length test.
    const QString text = value.toString();
    if (text.size() != 64 || !isSha256Hex(text))
        return {};
    return QByteArray::fromHex(text.toLatin1());
}

bool isPackageEntryPath(const QString& path)
{
    // Comparing with cleanPath refuses doubled slashes, "." and ".." segments and a trailing
    // slash, because cleanPath removes each of them.
    return path.size() <= kMaxPathLength && !path.contains(u'\\') && isContainedRelativePath(path) &&
           QDir::cleanPath(path) == path && !path.startsWith("./"_L1);
}

// Each block is written as [digest, offset, length], the order readFile expects; the numbers go
// out as JSON doubles, which hold them exactly up to 2^53.
QByteArray blockMapJson(const BlockMap& map)
{
    QJsonArray files;
    for (const PackageFile& file : map.files) {
        QJsonArray blocks;
        for (const PackageBlock& block : file.blocks)
            blocks.append(QJsonArray{QString::fromLatin1(block.sha256.toHex()), block.offset, block.length});
        files.append(QJsonObject{{u"path"_s, file.path},
                                 {u"size"_s, file.size},
                                 {u"sha256"_s, QString::fromLatin1(file.sha256.toHex())},
                                 {u"blocks"_s, blocks}});
    }
    const QJsonObject root{
        {map.format == BlockFormat::Chained ? u"chainedBlockSize"_s : u"blockSize"_s, kBlockSize},
        {u"packageSize"_s, map.packageSize},
        {u"folders"_s, QJsonArray::fromStringList(map.folders)},
        {u"files"_s, files}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool parseBlockMap(const QByteArray& bytes, qint64 packageSize, BlockMap* map, QString* error)
{
    const auto fail = [error](const QString& problem) {
        if (error)
            *error = u"The block map is invalid: %1."_s.arg(problem);
        return false;
    };
    // With no map to fill, the parse returns false without setting *error.
    if (!map)
        return false;
    if (bytes.size() > kMaxBlockMapSize || packageSize <= 0)
        return fail(u"it is too large"_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(u"it is not a JSON object"_s);
    // QJsonObject cannot hold a member twice, so repeated members can only be found in the raw
    // bytes.
    if (const std::optional<QString> twice = duplicateJsonMember(bytes))
        return fail(u"the member \"%1\" appears twice in one object"_s.arg(*twice));
    BlockMap read;
    MapReader reader(packageSize);
    if (!reader.read(document.object(), &read))
        return fail(reader.problem());
    *map = std::move(read);
    return true;
}
