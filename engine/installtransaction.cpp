#include "engine/installtransaction.h"

#include "engine/backgroundwriteback.h"
#include "engine/filesync.h"
#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/packageacquisition.h"
#include "engine/packageextraction.h"
#include "engine/startmenushortcuts.h"
#include "transport/filedigest.h"
#include "winshell/filetypes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kStagingInfix = ".orvane-staging-"_L1;
const auto kBackupInfix = ".orvane-backup-"_L1;

std::atomic<DirectoryRenamer> directoryRenamer{nullptr};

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

// Removes a directory tree if it is there.
void removeTree(const QString& path)
{
    QDir directory(path);
    if (directory.exists())
        directory.removeRecursively();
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
    if (!executable.isEmpty())
        QFile::remove(QDir(backup).filePath(executable));
    removeTree(backup);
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
        if (!name.startsWith(prefix, Qt::CaseInsensitive))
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

} // namespace

void setDirectoryRenamer(DirectoryRenamer renamer)
{
    directoryRenamer.store(renamer);
}

void recoverInterruptedInstall(const QString& installDirectory, const QString& executable)
{
    for (const QString& staging : siblingsWithInfix(installDirectory, kStagingInfix))
        removeTree(staging);

    QStringList backups = siblingsWithInfix(installDirectory, kBackupInfix);
    if (backups.isEmpty())
        return;

    if (!QFileInfo::exists(installDirectory)) {
        // Killed between the two renames of a swap: the backup is the installation. A backup
        // without the executable is one whose removal had begun after a swap that succeeded.
        QStringList complete;
        for (const QString& backup : std::as_const(backups)) {
            if (holdsExecutable(backup, executable))
                complete.append(backup);
        }
        if (complete.isEmpty())
            return;
        const QString newest =
            *std::max_element(complete.cbegin(), complete.cend(), [](const QString& a, const QString& b) {
                return lastChange(a) < lastChange(b);
            });
        if (!renameDirectory(newest, installDirectory))
            return;
        syncDirectoryEntries(QFileInfo(installDirectory).path());
        backups.removeOne(newest);
    }
    // Backups beside a complete installation are leftovers of a swap that had succeeded.
    if (!holdsExecutable(installDirectory, executable))
        return;
    for (const QString& backup : std::as_const(backups))
        removeBackup(backup, executable);
}

bool activateStaging(const QString& stagingPath, const Product& product, const QString& installDirectory,
                     QString* error)
{
    const QString source = stagedRoot(stagingPath, product);
    const QString parent = QFileInfo(installDirectory).path();
    const QString backup = newSiblingPath(installDirectory, kBackupInfix);
    const bool hadPrevious = QFileInfo::exists(installDirectory);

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
        setError(error, u"Could not activate the new installation. The previous version was restored."_s);
        return false;
    }
    // The swap must be durable before the backup goes.
    syncDirectoryEntries(parent);

    if (!product.packageRoot.isEmpty())
        removeTree(stagingPath);
    if (hadPrevious)
        removeBackup(backup, product.executable);
    removeTree(archiveFolder(installDirectory, product.id));
    return true;
}

bool writeInstallRecord(const Product& product, const QString& installDirectory)
{
    QJsonObject record;
    record.insert(u"product"_s, product.id);
    record.insert(u"name"_s, product.name);
    record.insert(u"version"_s, product.version);
    record.insert(u"sha256"_s, product.sha256);
    record.insert(u"installedAt"_s, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));

    QSaveFile file(QDir(installDirectory).filePath(kInstallRecordFileName));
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
    recoverInterruptedInstall(target, product.executable);

    QTemporaryDir workspace(QDir::tempPath() + u"/OrvaneSuite-XXXXXX"_s);
    if (!workspace.isValid())
        return OperationResult::failure(u"Could not create the temporary workspace."_s);

    job.reportStage(product.id, u"download"_s, u"Preparing %1"_s.arg(product.name));
    QString error;
    const QString package = acquirePackage(job, product, packageDirectory, workspace.path(), &error);
    if (package.isEmpty())
        return OperationResult::failure(error);
    if (job.isCancelled())
        return OperationResult::failure(u"Installation cancelled."_s);

    job.reportStage(product.id, u"verify"_s, u"Verifying secure package"_s);
    if (!verifyFileSha256(package, product.sha256, &error))
        return OperationResult::failure(error);

    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent))
        return OperationResult::failure(u"Cannot create install directory: %1"_s.arg(parent));

    const QString staging = newSiblingPath(target, kStagingInfix);
    if ((QFileInfo::exists(staging) && !QDir(staging).removeRecursively()) || !QDir().mkdir(staging))
        return OperationResult::failure(u"Cannot create staging directory: %1"_s.arg(staging));
    const auto failRemovingStaging = [&staging](const QString& message) {
        removeTree(staging);
        return OperationResult::failure(message);
    };

    job.reportStage(product.id, u"extract"_s, u"Installing application files"_s);
    bool extracted = false;
    {
        // The new tree goes to disk while it is written rather than all at once before the swap.
        const BackgroundWriteback writeback(staging);
        extracted = extractPackage(package, staging, &job.cancelled, &error);
    }
    if (!extracted)
        return failRemovingStaging(error);
    if (job.isCancelled())
        return failRemovingStaging(u"Installation cancelled."_s);

    if (!holdsExecutable(stagedRoot(staging, product), product.executable))
        return failRemovingStaging(u"Package is incomplete; missing %1"_s.arg(product.executable));

    job.reportStage(product.id, u"activate"_s, u"Finalizing %1"_s.arg(product.name));
    if (!activateStaging(staging, product, target, &error))
        return failRemovingStaging(error);

    // A missing record is tolerated: the installation reads its version from VERSION.txt then.
    writeInstallRecord(product, target);

    if (product.kind == "application"_L1) {
        createStartMenuShortcut(product, target);
        if (!registerFileTypes(product, target, &error)) {
            return OperationResult::failure(
                u"%1 was installed, but its file types could not be registered: %2"_s.arg(product.name,
                                                                                          error));
        }
    }

    job.reportProgress(product.id, 1, 1);
    return OperationResult::done(u"%1 %2 is ready."_s.arg(product.name, product.version));
}
