#include "engine/uninstalltransaction.h"

#include "engine/installationlock.h"
#include "engine/installedfiles.h"
#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/startmenushortcuts.h"
#include "engine/treeremoval.h"
#include "platform/widestrings.h"
#include "winshell/filetypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMinimumRemovablePathLength = 12;

namespace fs = std::filesystem;

// Tries `path` again, never following a link, and tells the first entry that stays and the
// system's reason, or nothing when everything went this time.
std::optional<std::pair<QString, QString>> removalProblem(const QString& path)
{
    const fs::path top = toFileSystemPath(path);
    std::error_code error;
    std::vector<fs::path> folders;
    if (fs::is_directory(fs::symlink_status(top, error))) {
        for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
            std::error_code status;
            if (it->is_directory(status) && !it->is_symlink(status)) {
                folders.push_back(it->path());
                continue;
            }
            std::error_code removal;
            if (!fs::remove(it->path(), removal) && removal)
                return std::pair(QString::fromStdU16String(it->path().u16string()),
                                 QString::fromLocal8Bit(removal.message()));
        }
    }
    folders.push_back(top); // deepest first below
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code removal;
        if (!fs::remove(*folder, removal) && removal && removal != std::errc::no_such_file_or_directory)
            return std::pair(QString::fromStdU16String(folder->u16string()),
                             QString::fromLocal8Bit(removal.message()));
    }
    return std::nullopt;
}

// Names the entry that stayed and why, in the system's words: a file in use, a read-only or
// immutable file and a read-only drive each need something else of the user.
OperationResult couldNotRemove(const Product& product, const QString& path)
{
    const std::optional<std::pair<QString, QString>> problem = removalProblem(path);
    if (!problem) {
        return OperationResult::failure(
            u"Could not remove %1. Close the application and OBS Studio, then try again."_s.arg(
                product.name));
    }
    return OperationResult::failure(u"Could not remove %1 while uninstalling %2: %3."_s.arg(
        QDir::toNativeSeparators(QDir::cleanPath(problem->first)), product.name, problem->second));
}

constexpr auto kEntryFilter = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// Removes every listed file that is still as installed, then the installer's own folder. The
// files the user added or changed stay. Empty when everything that should go went, otherwise the
// first path that stayed.
QString removeInstalledFiles(const QString& directory, const InstalledFiles& installed)
{
    QString failed;
    const auto remove = [&](const QString& relative) {
        if (!removeDirectoryTreeBelow(directory, relative) && failed.isEmpty())
            failed = QDir(directory).filePath(relative);
    };
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        if (isUnchangedInstalledFile(directory, it.key(), it.value()))
            remove(it.key());
    }
    remove(kFileIconFolderName);

    // Folders left empty go, deepest first; folders holding the user's files stay.
    QStringList folders;
    for (const QFileInfo& entry : entriesBelow(directory)) {
        if (entry.isDir() && !isLink(entry.filePath()))
            folders.append(entry.filePath());
    }
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : std::as_const(folders))
        QDir().rmdir(folder);
    return failed;
}

// Today's rule for an installation recorded without a file list: everything in it goes. Empty, or
// the first path that stayed.
QString removeEverything(const QString& directory)
{
    QString failed;
    for (const QString& name : QDir(directory).entryList(kEntryFilter)) {
        if (name != kInstallRecordFileName && !removeDirectoryTreeBelow(directory, name) && failed.isEmpty())
            failed = QDir(directory).filePath(name);
    }
    return failed;
}

// The folder that keeps the user's files stays recognised as the product's, with nothing of the
// package listed, so the next install takes it over and carries those files into the new tree.
void keepRecordOfUserFiles(const QString& directory)
{
    const QString path = QDir(directory).filePath(kInstallRecordFileName);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    record.insert(u"files"_s, QJsonArray());
    record.remove(u"version"_s);
    record.remove(u"sha256"_s);
    // A record that is a link would take the rewrite wherever it points.
    if (isLink(path) && !QFile::remove(path))
        return;
    QSaveFile save(path);
    if (save.open(QIODevice::WriteOnly)) {
        save.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
        save.commit();
    }
}

} // namespace

bool isRemovableInstallPath(const QString& installDirectory)
{
    // Decided on the cleaned path: "/.." and a relative path climbing to the root are the root.
    const QString absolute = QDir::cleanPath(QFileInfo(installDirectory).absoluteFilePath());
    if (absolute.size() < kMinimumRemovablePathLength || absolute.split(u'/').contains(".."_L1))
        return false;
    // A root is its own parent.
    return !QFileInfo(absolute).isRoot() && QFileInfo(absolute).path() != absolute;
}

bool isOwnInstallation(const Product& product, const QString& installDirectory)
{
    const QDir directory(installDirectory);
    QFile record(directory.filePath(kInstallRecordFileName));
    if (record.open(QIODevice::ReadOnly)) {
        const QJsonValue recorded = QJsonDocument::fromJson(record.readAll()).object().value("product"_L1);
        return recorded.isString() && recorded.toString() == product.id && !product.id.isEmpty();
    }
    return !product.executable.isEmpty() && QFileInfo(directory.filePath(product.executable)).isFile();
}

void removeArchiveFolder(const QString& installDirectory, const QString& productId)
{
    if (!productId.isEmpty())
        removeDirectoryTreeBelow(QFileInfo(installDirectory).path(), u".orvane-archives/"_s + productId);
}

OperationResult runUninstall(InstallJobContext& job, Product product, const QString& installDirectory)
{
    job.reportStage(product.id, u"uninstall"_s, u"Removing %1"_s.arg(product.name));

    const QString directory = QDir::cleanPath(installDirectory);
    const auto refused = [] {
        return OperationResult::failure(
            u"Uninstall refused because the installation could not be safely identified."_s);
    };
    // The path rule comes first: the lock file is made beside the directory.
    if (!isRemovableInstallPath(directory))
        return refused();
    InstallationLock lock(directory);
    if (!lock.acquire())
        return OperationResult::failure(lock.busyMessage(product.name));
    if (!isOwnInstallation(product, directory))
        return refused();

    if (isLink(directory)) {
        // Only the link goes; the installation it points to stays where it is.
        const QString pointedTo = QFileInfo(directory).symLinkTarget();
        if (!removeDirectoryTree(directory))
            return couldNotRemove(product, directory);
        job.reportProgress(product.id, 1, 1);
        return OperationResult::done(
            u"Removed the link %1. %2 stays installed in %3, where it pointed."_s.arg(
                QDir::toNativeSeparators(directory), product.name, QDir::toNativeSeparators(pointedTo)));
    }

    const std::optional<InstalledFiles> installed = readInstalledFiles(directory);
    // The record stays until the rest is gone: an uninstall cut short still leaves an installation
    // it recognises.
    if (const QString stayed =
            installed ? removeInstalledFiles(directory, *installed) : removeEverything(directory);
        !stayed.isEmpty())
        return couldNotRemove(product, stayed);
    QString message = u"%1 was uninstalled."_s.arg(product.name);
    const qsizetype kept = installed ? filesOfTheUser(directory, {}).size() : 0;
    if (kept == 0) {
        if (!removeDirectoryTree(directory))
            return couldNotRemove(product, directory);
    } else {
        keepRecordOfUserFiles(directory);
        const QString shown = QDir::toNativeSeparators(directory);
        message = kept == 1
                      ? u"%1 was uninstalled. 1 file you added was kept in %2."_s.arg(product.name, shown)
                      : u"%1 was uninstalled. %2 files you added were kept in %3."_s.arg(
                            product.name, QString::number(kept), shown);
    }
    removeArchiveFolder(directory, product.id);

    if (product.kind == "application"_L1) {
        removeStartMenuShortcuts(product);
        unregisterFileTypes(product, directory);
    }

    job.reportProgress(product.id, 1, 1);
    return OperationResult::done(message);
}
