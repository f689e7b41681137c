#include "engine/uninstalltransaction.h"

#include "engine/installjobcontext.h"
#include "engine/installlocations.h"
#include "engine/startmenushortcuts.h"
#include "engine/treeremoval.h"
#include "winshell/filetypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype kMinimumRemovablePathLength = 12;

} // namespace

bool isRemovableInstallPath(const QString& installDirectory)
{
    const QString absolute = QFileInfo(installDirectory).absoluteFilePath();
    if (absolute.size() < kMinimumRemovablePathLength)
        return false;
    // A root is its own parent.
    return !QFileInfo(absolute).isRoot() && QDir::cleanPath(absolute + u"/.."_s) != QDir::cleanPath(absolute);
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

OperationResult runUninstall(InstallJobContext& job, Product product, const QString& installDirectory)
{
    job.reportStage(product.id, u"uninstall"_s, u"Removing %1"_s.arg(product.name));

    if (!isRemovableInstallPath(installDirectory) || !isOwnInstallation(product, installDirectory))
        return OperationResult::failure(
            u"Uninstall refused because the installation could not be safely identified."_s);

    // An install directory that is a link loses the link; the folder it points to stays.
    if (!removeDirectoryTree(installDirectory)) {
        return OperationResult::failure(
            u"Could not remove %1. Close the application and OBS Studio, then try again."_s.arg(
                product.name));
    }
    removeDirectoryTree(archiveFolder(installDirectory, product.id));

    if (product.kind == "application"_L1) {
        removeStartMenuShortcuts(product);
        unregisterFileTypes(product, installDirectory);
    }

    job.reportProgress(product.id, 1, 1);
    return OperationResult::done(u"%1 was uninstalled."_s.arg(product.name));
}
