#include "engine/installtransaction.h"

#include "engine/blockupdate.h"
#include "engine/filesync.h"
#include "engine/installationlock.h"
#include "engine/installedfiles.h"
#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/packageacquisition.h"
#include "engine/packageextraction.h"
#include "engine/startmenushortcuts.h"
#include "engine/treeremoval.h"
#include "engine/uninstalltransaction.h"
#include "transport/filedigest.h"
#include "winshell/filetypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kStagingInfix = ".orvane-staging-"_L1;
const auto kBackupInfix = ".orvane-backup-"_L1;
const auto kKeptInfix = ".orvane-kept"_L1;
const auto kWorkspacePrefix = "OrvaneSuite-"_L1;
// An empty workspace untouched for this long belongs to no running job: each job fills its own or
// needs none within moments of creating it.
constexpr qint64 kAbandonedWorkspaceSeconds = 60;

std::atomic<DirectoryRenamer> directoryRenamer{nullptr};

QMutex workspaceParentMutex;
QString workspaceParentFolder; // empty: the system's temporary folder

bool renameDirectory(const QString& from, const QString& to)
{
    if (const DirectoryRenamer renamer = directoryRenamer.load())
        return renamer(from, to);
    return QDir().rename(from, to);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString newSiblingPath(const QString& installDirectory, QLatin1StringView infix)
{
    return installDirectory + infix + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// True when no component of `relative` below `base` is a link, so acting on the joined path acts
// inside base.
bool isFreeOfLinks(const QString& base, const QString& relative)
{
    QString path = base;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path = QDir(path).filePath(part);
        if (isLink(path))
            return false;
    }
    return true;
}

bool holdsExecutable(const QString& directory, const QString& executable)
{
    return !executable.isEmpty() && QFileInfo(QDir(directory).filePath(executable)).isFile();
}

// The tree inside staging that becomes the installation.
QString stagedRoot(const QString& stagingPath, const Product& product)
{
    return QDir::cleanPath(product.packageRoot.isEmpty() ? stagingPath
                                                         : QDir(stagingPath).filePath(product.packageRoot));
}

// The executable goes first: recovery takes a backup that still holds it for a whole installation,
// so a removal cut short must never leave it behind with other files gone.
void removeBackup(const QString& backup, const QString& executable)
{
    if (!executable.isEmpty() && isFreeOfLinks(backup, QFileInfo(executable).path()))
        QFile::remove(QDir(backup).filePath(executable));
    removeDirectoryTree(backup);
}

// The staging or backup siblings of an install directory: its name, the infix and a UUID.
QStringList siblingsWithInfix(const QString& installDirectory, QLatin1StringView infix)
{
    const QFileInfo info(installDirectory);
    const QString prefix = info.fileName() + infix;
    const QDir parent(info.path());
    QStringList result;
    // Compared as text rather than as a name pattern, which would read brackets in the folder's
    // name as a set of characters and miss the siblings.
    const QStringList names =
        parent.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!name.startsWith(prefix, Qt::CaseInsensitive) || isLink(parent.filePath(name)))
            continue;
        const QString suffix = name.mid(prefix.size());
        if (suffix.size() == 36 && !QUuid::fromString(suffix).isNull())
            result.append(parent.filePath(name));
    }
    return result;
}

QDateTime lastChange(const QString& path)
{
    const QFileInfo info(path);
    return qMax(info.lastModified(), info.metadataChangeTime());
}

// Held by a job for as long as it uses its workspace; the system lets it go when the job's
// process ends, a kill included.
QString workspaceLockPath(const QString& workspace)
{
    return QDir(workspace).filePath(u".orvane-job.lock"_s);
}

// Installs killed before their end leave their workspace behind. One whose job lock can be taken
// belongs to a process that has ended, and goes whole (a block update's fetched blocks with it).
// One without a lock (made before jobs held one) is cleared only when empty: a live job may be
// writing it.
void clearAbandonedWorkspaces()
{
    const QDir temp(workspaceParent());
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-kAbandonedWorkspaceSeconds);
    const QStringList names =
        temp.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (name.size() != kWorkspacePrefix.size() + 6 || !name.startsWith(kWorkspacePrefix))
            continue;
        const QString path = temp.filePath(name);
        if (isLink(path))
            continue;
        if (QFileInfo::exists(workspaceLockPath(path))) {
            QLockFile lock(workspaceLockPath(path));
            lock.setStaleLockTime(0); // only a holder that has ended lets it go
            if (lock.tryLock(0)) {
                lock.unlock();
                removeDirectoryTree(path);
            }
            continue;
        }
        // rmdir removes only an empty folder, so a job that filled it meanwhile keeps it.
        if (QFileInfo(path).lastModified() < cutoff)
            temp.rmdir(name);
    }
}

// An existing install directory is replaced only when nothing of the user's can be lost with it:
// it is empty, or it is identified as this product's installation the way the uninstall does. A
// link is refused whatever it points to: the swap would move the link, and what it points to is
// not known to be ours.
bool isReplaceableTarget(const Product& product, const QString& target, QString* error)
{
    const QFileInfo info(target);
    const QString shown = QDir::toNativeSeparators(target);
    if (isLink(target)) {
        setError(error, u"Cannot install into %1 because it is a link, not a folder."_s.arg(shown));
        return false;
    }
    if (!info.exists())
        return true;
    if (!info.isDir()) {
        setError(error, u"Cannot install into %1 because it is a file, not a folder."_s.arg(shown));
        return false;
    }
    // A mount point cannot be renamed aside, so the swap could never replace it.
    if (QStorageInfo(target).rootPath() == QDir::cleanPath(info.absoluteFilePath())) {
        setError(error,
                 u"Cannot install into %1 because it is a mount point. Install into a folder inside it or "
                 u"choose another folder."_s.arg(shown));
        return false;
    }
    if (QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        return true;
    if (isRemovableInstallPath(target) && isOwnInstallation(product, target))
        return true;
    setError(error, u"Cannot install into %1 because the folder holds files that are not an installation of "
                    u"%2."_s.arg(shown, product.name));
    return false;
}

// The staged root must be a real folder inside staging, and every link in it must stay inside it:
// this tree becomes the installation, and the record and icons are written into it.
bool checkStagedRoot(const QString& staging, const Product& product, QString* error)
{
    if (product.packageRoot.isEmpty())
        return true;
    if (!isFreeOfLinks(staging, product.packageRoot)) {
        setError(error, u"Package is invalid: its folder %1 is a link."_s.arg(product.packageRoot));
        return false;
    }
    const QString root = stagedRoot(staging, product);
    return !QFileInfo(root).isDir() || checkExtractedFiles(root, error);
}

// Where the user's files that the new tree cannot take are kept: a folder beside the installation,
// one subfolder per update, named by its time. Empty until something is kept in it.
class KeptFiles
{
public:
    explicit KeptFiles(const QString& installDirectory) : m_root(installDirectory + kKeptInfix) {}

    // Moves previous/relative into the kept folder; false when it could not be moved.
    bool keep(const QString& previous, const QString& relative)
    {
        if (m_folder.isEmpty() && !create())
            return false;
        const QString folder = QFileInfo(relative).path();
        return isFreeOfLinks(m_folder, folder) && QDir(m_folder).mkpath(folder) &&
               QFile::rename(QDir(previous).filePath(relative), QDir(m_folder).filePath(relative));
    }

    QString folder() const { return m_folder; }

private:
    bool create()
    {
        // A kept folder that is a link would take the user's files wherever it points.
        if (isLink(m_root) || !QDir().mkpath(m_root))
            return false;
        const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyy-MM-dd HH-mm-ss"_s);
        for (int attempt = 1; attempt < 100; ++attempt) {
            const QString name = attempt == 1 ? stamp : stamp + u" (%1)"_s.arg(attempt);
            if (QDir(m_root).mkdir(name)) {
                m_folder = QDir(m_root).filePath(name);
                return true;
            }
        }
        return false;
    }

    const QString m_root;
    QString m_folder;
};

// What became of the user's files in the previous tree.
struct CarriedFiles
{
    QString keptFolder; // where the files the new tree could not take went; empty when none
    bool complete = true; // false when a file could be neither carried nor kept
};

// Moves what the user added to the previous installation (files not in its list, or changed since)
// into the new one. A file the new tree cannot take (it holds that name, or a file where a folder
// of the path should be, or the move fails) is kept aside instead: nothing of the user's is lost
// with the backup. Only an installation with a file list tells the user's files from the package's.
CarriedFiles carryUserFiles(const QString& previous, const std::optional<InstalledFiles>& installed,
                            const QString& installDirectory)
{
    CarriedFiles result;
    if (!installed)
        return result;
    KeptFiles kept(installDirectory);
    for (const QString& relative : filesOfTheUser(previous, *installed)) {
        const QString target = QDir(installDirectory).filePath(relative);
        const QString folder = QFileInfo(relative).path();
        const bool carried = !QFileInfo(target).exists() && !isLink(target) &&
                             isFreeOfLinks(installDirectory, folder) &&
                             QDir(installDirectory).mkpath(folder) &&
                             QFile::rename(QDir(previous).filePath(relative), target);
        if (!carried && !kept.keep(previous, relative))
            result.complete = false;
    }
    result.keptFolder = kept.folder();
    return result;
}

// Carries the user's files out of a backup of the installation, then removes it. A backup that
// still holds a file of the user's stays; the next recovery carries it. Returns the folder where
// the files the new tree could not take were kept, or an empty string.
QString retireBackup(const QString& backup, const std::optional<InstalledFiles>& installed,
                     const QString& installDirectory, const QString& executable)
{
    const CarriedFiles carried = carryUserFiles(backup, installed, installDirectory);
    if (carried.complete)
        removeBackup(backup, executable);
    return carried.keptFolder;
}

// The installer's own names in a package would stand where the record and the icons go; the
// installer's versions replace them.
bool clearReservedNames(const QString& root)
{
    return removeDirectoryTreeBelow(root, kInstallRecordFileName) &&
           removeDirectoryTreeBelow(root, kFileIconFolderName);
}

// The digests of files below packageRoot, keyed by their paths in the tree that becomes the
// installation.
InstalledFiles filesBelowRoot(const InstalledFiles& files, const QString& packageRoot)
{
    if (packageRoot.isEmpty())
        return files;
    const QString prefix = QDir::cleanPath(packageRoot) + u'/';
    InstalledFiles below;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(prefix))
            below.insert(it.key().mid(prefix.size()), it.value());
    }
    return below;
}

} // namespace

QString workspaceParent()
{
    const QMutexLocker locker(&workspaceParentMutex);
    return workspaceParentFolder.isEmpty() ? QDir::tempPath() : workspaceParentFolder;
}

void setWorkspaceParent(const QString& folder)
{
    const QMutexLocker locker(&workspaceParentMutex);
    workspaceParentFolder = folder;
}

void setDirectoryRenamer(DirectoryRenamer renamer)
{
    directoryRenamer.store(renamer);
}

void removeAbandonedStaging(const QString& installDirectory)
{
    const QString target = QDir::cleanPath(installDirectory);
    InstallationLock lock(target);
    if (!lock.acquire())
        return; // the staging belongs to the job that holds the installation
    for (const QString& staging : siblingsWithInfix(target, kStagingInfix))
        removeDirectoryTree(staging);
}

QString recoverInterruptedInstall(const QString& installDirectory, const QString& executable)
{
    clearAbandonedWorkspaces();
    for (const QString& staging : siblingsWithInfix(installDirectory, kStagingInfix))
        removeDirectoryTree(staging);

    QStringList backups = siblingsWithInfix(installDirectory, kBackupInfix);
    if (backups.isEmpty())
        return QString();

    if (!QFileInfo::exists(installDirectory)) {
        // Killed between the two renames of a swap: the backup is the installation. A backup
        // without the executable is one whose removal had begun after a swap that succeeded.
        QStringList complete;
        for (const QString& backup : std::as_const(backups)) {
            if (holdsExecutable(backup, executable))
                complete.append(backup);
        }
        if (complete.isEmpty())
            return QString();
        const QString newest =
            *std::max_element(complete.cbegin(), complete.cend(), [](const QString& a, const QString& b) {
                return lastChange(a) < lastChange(b);
            });
        if (!renameDirectory(newest, installDirectory))
            return QString();
        syncDirectoryEntries(QFileInfo(installDirectory).path());
        backups.removeOne(newest);
    }
    // Backups beside a complete installation are leftovers of a swap that had succeeded. The files
    // the user had added are carried over first, as that swap would have done had it not stopped.
    if (!holdsExecutable(installDirectory, executable))
        return QString();
    QString keptFolder;
    for (const QString& backup : std::as_const(backups)) {
        if (const QString kept =
                retireBackup(backup, readInstalledFiles(backup), installDirectory, executable);
            !kept.isEmpty())
            keptFolder = kept;
    }
    return keptFolder;
}

bool activateStaging(const QString& stagingPath, const Product& product, const QString& installDirectory,
                     QString* error, QString* keptFolder)
{
    const QString source = stagedRoot(stagingPath, product);
    const QString parent = QFileInfo(installDirectory).path();
    const QString backup = newSiblingPath(installDirectory, kBackupInfix);
    const bool hadPrevious = QFileInfo::exists(installDirectory);
    const std::optional<InstalledFiles> previousFiles =
        hadPrevious ? readInstalledFiles(installDirectory) : std::nullopt;

    // The new tree must be on disk before the old one is given up.
    syncTreeToDisk(source);

    if (hadPrevious && !renameDirectory(installDirectory, backup)) {
        setError(
            error,
            u"Could not replace the existing installation. Close %1 and OBS Studio, then try again."_s.arg(
                QFileInfo(installDirectory).fileName()));
        return false;
    }

    if (!renameDirectory(source, installDirectory)) {
        if (hadPrevious) {
            renameDirectory(backup, installDirectory);
            syncDirectoryEntries(parent);
        }
        setError(error, hadPrevious
                            ? u"Could not activate the new installation. The previous version was restored."_s
                            : u"Could not activate the new installation."_s);
        return false;
    }
    // The swap must be durable before the backup goes.
    syncDirectoryEntries(parent);

    if (!product.packageRoot.isEmpty())
        removeDirectoryTree(stagingPath);
    if (hadPrevious) {
        const QString kept = retireBackup(backup, previousFiles, installDirectory, product.executable);
        if (keptFolder)
            *keptFolder = kept;
    }
    removeArchiveFolder(installDirectory, product.id);
    return true;
}

bool writeInstallRecord(const Product& product, const QString& installDirectory,
                        const InstalledFiles& knownDigests)
{
    QJsonObject record;
    record.insert(u"product"_s, product.id);
    record.insert(u"name"_s, product.name);
    record.insert(u"version"_s, product.version);
    record.insert(u"sha256"_s, product.sha256);
    record.insert(u"installedAt"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // What the uninstall may remove and what a repair leaves to the user.
    record.insert(u"files"_s, listTreeFiles(installDirectory, knownDigests));

    // A record path that a package made a link would take the record wherever the link points.
    const QString path = QDir(installDirectory).filePath(kInstallRecordFileName);
    if (isLink(path) && !QFile::remove(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(record).toJson(QJsonDocument::Indented));
    return file.commit();
}

OperationResult runInstall(InstallJobContext& job, Product product, const QString& packageDirectory,
                           const QString& installDirectory)
{
    // Sibling names are built by appending to the directory name: no trailing slash.
    const QString target = QDir::cleanPath(installDirectory);
    QString error;
    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent))
        return OperationResult::failure(u"Cannot create install directory: %1"_s.arg(parent));
    InstallationLock lock(target);
    if (!lock.acquire())
        return OperationResult::failure(lock.busyMessage(product.name));
    // Checked before the recovery: a refused target is left exactly as it was. A missing one may
    // then be restored from a backup, which is ours.
    if (!isReplaceableTarget(product, target, &error))
        return OperationResult::failure(error);
    QString keptFolder = recoverInterruptedInstall(target, product.executable);

    QDir().mkpath(workspaceParent());
    QTemporaryDir workspace(workspaceParent() + u'/' + kWorkspacePrefix + u"XXXXXX"_s);
    if (!workspace.isValid())
        return OperationResult::failure(u"Could not create the temporary workspace."_s);
    workspace.setAutoRemove(false);
    const auto removeWorkspace = qScopeGuard([&workspace] { removeDirectoryTree(workspace.path()); });
    // Released before the guard above removes the workspace.
    QLockFile workspaceLock(workspaceLockPath(workspace.path()));
    workspaceLock.setStaleLockTime(0);
    workspaceLock.tryLock(0);

    job.reportStage(product.id, u"download"_s, u"Preparing %1"_s.arg(product.name));
    const QString staging = newSiblingPath(target, kStagingInfix);
    const auto failRemovingStaging = [&staging](const QString& message) {
        removeDirectoryTree(staging);
        return OperationResult::failure(message);
    };

    // An installed product is updated from the blocks it lacks where it can be; otherwise, and
    // for a first install, the full package is fetched, verified and extracted.
    const BlockUpdate blockUpdate =
        updateFromBlocks(job, product, packageDirectory, target, workspace.path(), staging);
    if (blockUpdate.result == BlockUpdate::Result::Cancelled)
        return failRemovingStaging(u"Installation cancelled."_s);
    // Digests of the staged files taken while they were written, so the record reads none back.
    InstalledFiles stagedFiles = blockUpdate.stagedFiles;
    if (blockUpdate.result != BlockUpdate::Result::Built) {
        if (blockUpdate.result == BlockUpdate::Result::FallBack)
            job.reportStage(product.id, u"download"_s, fullPackageStageText(blockUpdate));
        const QString package = acquirePackage(job, product, packageDirectory, workspace.path(), &error);
        if (package.isEmpty())
            return OperationResult::failure(error);
        if (job.isCancelled())
            return OperationResult::failure(u"Installation cancelled."_s);

        // The package is verified in the pass that extracts it where the installer extracts it
        // itself, and before the outside program runs elsewhere; nothing of it reaches the
        // installation unless it is the release's.
        job.reportStage(product.id, u"verify"_s, u"Verifying secure package"_s);
        if (!checkSha256Text(product.sha256, &error))
            return OperationResult::failure(error);

        if (!removeDirectoryTree(staging) || !QDir().mkdir(staging))
            return OperationResult::failure(u"Cannot create staging directory: %1"_s.arg(staging));

        job.reportStage(product.id, u"extract"_s, u"Installing application files"_s);
        ExtractionDigests digests;
        digests.expectedPackageSha256 = product.sha256;
        if (!extractPackage(package, staging, &job.cancelled, &error, &digests))
            return failRemovingStaging(error);
        stagedFiles = filesBelowRoot(digests.files, product.packageRoot);
    }
    if (job.isCancelled())
        return failRemovingStaging(u"Installation cancelled."_s);

    if (!checkStagedRoot(staging, product, &error))
        return failRemovingStaging(error);
    const QString root = stagedRoot(staging, product);
    if (!holdsExecutable(root, product.executable))
        return failRemovingStaging(u"Package is incomplete; missing %1"_s.arg(product.executable));
    if (!clearReservedNames(root))
        return failRemovingStaging(u"Cannot create staging directory: %1"_s.arg(staging));
    // Recorded before the swap, so the new tree is never in place without its record: without its
    // file list a later uninstall or update could not tell the user's files from the product's.
    if (!writeInstallRecord(product, root, stagedFiles))
        return failRemovingStaging(u"Could not write the install record of %1."_s.arg(product.name));

    job.reportStage(product.id, u"activate"_s, u"Finalizing %1"_s.arg(product.name));
    QString keptNow;
    if (!activateStaging(staging, product, target, &error, &keptNow))
        return failRemovingStaging(error);
    if (!keptNow.isEmpty())
        keptFolder = keptNow;

    if (product.kind == "application"_L1) {
        createStartMenuShortcut(product, target);
        if (!registerFileTypes(product, target, &error)) {
            return OperationResult::failure(
                u"%1 was installed, but its file types could not be registered: %2"_s.arg(product.name,
                                                                                          error));
        }
    }

    job.reportProgress(product.id, 1, 1);
    QString ready = u"%1 %2 is ready."_s.arg(product.name, product.version);
    if (!keptFolder.isEmpty())
        ready += u" Files you added or changed that the new release replaces were kept in %1."_s.arg(
            QDir::toNativeSeparators(keptFolder));
    if (blockUpdate.result == BlockUpdate::Result::Built)
        return OperationResult::done(ready + u' ' + fetchedSummary(blockUpdate));
    return OperationResult::done(ready);
}
