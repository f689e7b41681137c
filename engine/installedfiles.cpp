#include "engine/installedfiles.h"

#include "engine/installlocations.h"
#include "engine/treeremoval.h"
#include "transport/filedigest.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

// The digest of a regular file, taken from `known` when it lists the file at its present size:
// an update that checked the file while building the tree need not read it again.
QString digestOf(const QFileInfo& info, const QString& relativePath, const InstalledFiles& known)
{
    const auto found = known.constFind(relativePath);
    if (found != known.cend() && !found->sha256.isEmpty() && found->size == info.size())
        return found->sha256;
    return fileSha256Hex(info.filePath());
}

// Files and links below root by relative path, never entering a linked folder.
QStringList treeEntries(const QString& root)
{
    QStringList entries;
    const QDir base(root);
    for (const QFileInfo& info : entriesBelow(root)) {
        if (info.isDir() && !isLink(info.filePath()))
            continue;
        const QString relative = base.relativeFilePath(info.filePath());
        if (!isInstallerOwnEntry(relative))
            entries.append(relative);
    }
    return entries;
}

} // namespace

bool isFreeOfLinkedFolders(const QString& root, const QString& relativePath)
{
    QString path = root;
    const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += u'/' + parts.at(i);
        const QFileInfo info(path);
        if (isLink(path) || !info.isDir())
            return false;
    }
    return true;
}

bool isInstallerOwnEntry(const QString& relativePath)
{
    return relativePath == kInstallRecordFileName || relativePath == kFileIconFolderName ||
           relativePath.startsWith(kFileIconFolderName + u'/');
}

QJsonArray listTreeFiles(const QString& root, const InstalledFiles& known)
{
    QJsonArray files;
    for (const QString& relative : treeEntries(root)) {
        const QFileInfo info(QDir(root).filePath(relative));
        QJsonObject file;
        file.insert(u"path"_s, relative);
        const bool link = isLink(info.filePath());
        file.insert(u"size"_s, link ? 0 : info.size());
        file.insert(u"sha256"_s, link ? QString() : digestOf(info, relative, known));
        files.append(file);
    }
    return files;
}

std::optional<InstalledFiles> readInstalledFiles(const QString& installDirectory)
{
    QFile record(QDir(installDirectory).filePath(kInstallRecordFileName));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonValue list = QJsonDocument::fromJson(record.readAll()).object().value("files"_L1);
    if (!list.isArray())
        return std::nullopt;
    InstalledFiles files;
    for (const QJsonValue& value : list.toArray()) {
        const QJsonObject object = value.toObject();
        const QString path = object.value("path"_L1).toString();
        if (!path.isEmpty())
            files.insert(path, {object.value("size"_L1).toInteger(), object.value("sha256"_L1).toString()});
    }
    return files;
}

bool isUnchangedInstalledFile(const QString& root, const QString& relativePath, const InstalledFile& file)
{
    if (!isFreeOfLinkedFolders(root, relativePath))
        return false;
    const QFileInfo info(QDir(root).filePath(relativePath));
    const bool link = isLink(info.filePath());
    if (file.sha256.isEmpty())
        return link;
    if (link || !info.isFile() || info.size() != file.size)
        return false;
    // A listed file that cannot be read (mode 000, say) is the release's still: nothing says the
    // user changed it, and taking it for the user's would carry it on for ever.
    const QString digest = fileSha256Hex(info.filePath());
    return digest.isEmpty() || digest.compare(file.sha256, Qt::CaseInsensitive) == 0;
}

QStringList filesOfTheUser(const QString& root, const InstalledFiles& installed)
{
    // The record is written once its files are in place and their digests known, so a listed file
    // whose content and metadata have not changed since then is the release's without reading it:
    // an update then reads none of the old tree. Anything touched later (same instant included) is
    // hashed.
    const QDateTime recordedAt = QFileInfo(QDir(root).filePath(kInstallRecordFileName)).lastModified();
    const auto untouchedSinceRecorded = [&](const QString& relative, const InstalledFile& file) {
        if (!recordedAt.isValid() || file.sha256.isEmpty() || !isFreeOfLinkedFolders(root, relative))
            return false;
        const QString path = QDir(root).filePath(relative);
        const QFileInfo info(path);
        return !isLink(path) && info.isFile() && info.size() == file.size && info.lastModified() < recordedAt &&
               info.metadataChangeTime() < recordedAt;
    };
    QStringList result;
    for (const QString& relative : treeEntries(root)) {
        const auto listed = installed.constFind(relative);
        if (listed == installed.cend() ||
            (!untouchedSinceRecorded(relative, *listed) && !isUnchangedInstalledFile(root, relative, *listed)))
            result.append(relative);
    }
    return result;
}
