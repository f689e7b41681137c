#include "ui/elevatedinstall.h"

#include "catalog/manifest.h"
#include "engine/installtransaction.h"
#include "platform/elevation.h"
#include "platform/widestrings.h"
#include "transport/updateendpoint.h"
#include "ui/directorychooser.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <string>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// How long closing the dashboard waits for a killed launcher.
constexpr int kShutdownWaitMs = 5000;

} // namespace

bool isWritableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable() && info.isExecutable();
}

bool canWriteInstallDirectory(const QString& installDirectory, const FolderProbe& isWritable)
{
    if (installDirectory.isEmpty())
        return false;
    // The install puts its lock, staging and backup folders beside the target, so the folder that
    // holds it (or will, once made) must be writable, and the target itself where it exists.
    const QString target = QDir::cleanPath(QFileInfo(installDirectory).absoluteFilePath());
    const QString folder = nearestExistingPath(QFileInfo(target).path());
    return !folder.isEmpty() && isWritable(folder) && (!QFileInfo::exists(target) || isWritable(target));
}

bool needsElevatedInstall(const Product& product, bool systemWide, bool elevateWritableTargets,
                          bool targetWritable)
{
    const bool candidate = systemWide || product.kind == "obs-plugin"_L1;
    return candidate && (elevateWritableTargets || !targetWritable);
}

QString elevatedCatalogSource(const QString& adoptedSource)
{
    if (adoptedSource.isEmpty())
        return defaultManifestUrl();
    const QString scheme = QUrl(adoptedSource, QUrl::TolerantMode).scheme();
    if (adoptedSource.startsWith(u':') || scheme == "https"_L1 || scheme == "http"_L1)
        return adoptedSource;
    return QFileInfo(adoptedSource).absoluteFilePath();
}

QStringList elevatedInstallArguments(const Product& product, const QString& installDirectory,
                                     const QString& catalogSource)
{
    return {u"--install-product"_s, product.id,
            u"--target"_s,          installDirectory,
            u"--manifest"_s,        catalogSource,
            u"--package-sha256"_s,  product.sha256,
            u"--package-size"_s,    QString::number(product.size),
            u"--report-reason"_s};
}

QString elevatedArgumentString(const QStringList& arguments)
{
    return QString::fromStdWString(windowsCommandLine(toWideList(arguments)));
}

QString elevatedReasonPath(const QString& installDirectory)
{
    const QByteArray target = QDir::cleanPath(QFileInfo(installDirectory).absoluteFilePath()).toUtf8();
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex().left(16));
    return QDir(QDir::tempPath()).filePath(u"orvane-elevated-%1.txt"_s.arg(name));
}

void writeElevatedReason(const QString& installDirectory, const QString& message)
{
    // The name is known in advance in a folder anyone may write, and the writer may run as an
    // administrator: whatever stands there goes, and the file is made anew, never opened through a
    // link another user planted (a save file would write where the link points).
    const QString path = elevatedReasonPath(installDirectory);
    QFile::remove(path);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        file.write(message.toUtf8());
}

ElevatedOutcome elevatedInstallOutcome(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (exitStatus == QProcess::NormalExit && exitCode == 0)
        return {true,
                QCoreApplication::translate("ElevatedInstallJob", "System-wide installation completed.")};
    if (exitStatus == QProcess::NormalExit && exitCode == kElevatedReleaseRefusedExitCode)
        return {false, QCoreApplication::translate(
                           "ElevatedInstallJob",
                           "System-wide installation was refused: the catalog it received was older than the "
                           "last trusted catalog or offered another release than the one shown.")};
    return {false, QCoreApplication::translate("ElevatedInstallJob",
                                               "System-wide installation was cancelled or failed.")};
}

ElevatedInstallJob::ElevatedInstallJob(QObject* parent) : QObject(parent) {}

ElevatedInstallJob::~ElevatedInstallJob()
{
    cancel();
}

void ElevatedInstallJob::cancel()
{
    if (!pending)
        return;
    pending = false;
    jobProductId.clear();
    if (!process)
        return;
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kShutdownWaitMs);
    }
    process->deleteLater();
    process = nullptr;
    // A copy ended half way leaves its staging folder beside the target, and maybe its reason.
    removeAbandonedStaging(jobInstallDirectory);
    QFile::remove(elevatedReasonPath(jobInstallDirectory));
}

bool ElevatedInstallJob::start(const Product& product, const QString& installDirectory,
                               const QString& catalogSource)
{
    if (pending)
        return false;
    pending = true;
    jobProductId = product.id;
    jobInstallDirectory = installDirectory;
    // File times may be coarse: a reason written in the same second as the start still counts.
    jobStarted = QDateTime::currentDateTimeUtc().addSecs(-2);

    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    const ElevationCommand command =
        elevationCommand(QDir::toNativeSeparators(program).toStdWString(),
                         toWideList(elevatedInstallArguments(product, installDirectory,
                                                             elevatedCatalogSource(catalogSource))));
    if (command.program.empty()) {
        finishLater(false,
                    tr("Installing into %1 needs administrator approval, but pkexec, which asks for it, "
                       "is not installed.")
                        .arg(QDir::toNativeSeparators(installDirectory)));
        return true;
    }

    process = new QProcess(this);
    // Nothing the launcher or the copy prints is shown; only the exit code counts.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        ElevatedOutcome outcome = elevatedInstallOutcome(exitCode, exitStatus);
        // The copy's own reason, when this job's copy left one; a refused prompt leaves none.
        QFile reason(elevatedReasonPath(jobInstallDirectory));
        if (!outcome.success && reason.open(QIODevice::ReadOnly) &&
            QFileInfo(reason).lastModified() >= jobStarted) {
            const QString text = QString::fromUtf8(reason.read(4096)).trimmed();
            if (!text.isEmpty())
                outcome.message = tr("System-wide installation failed: %1").arg(text);
        }
        reason.close();
        reason.remove();
        finish(outcome.success, outcome.message);
    });
    // A launcher that never started reports no finished signal of its own; other errors do.
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finishLater(false,
                        tr("System-wide installation could not be started: %1").arg(process->errorString()));
    });
    process->start(QString::fromStdWString(command.program), toStringList(command.arguments));
    return true;
}

bool ElevatedInstallJob::isPending() const
{
    return pending;
}

QString ElevatedInstallJob::pendingProductId() const
{
    return jobProductId;
}

bool ElevatedInstallJob::isNeededFor(const Product& product, bool systemWide,
                                     const QString& installDirectory) const
{
    const bool elevateWritable = elevatesWritableTargets();
    return needsElevatedInstall(product, systemWide, elevateWritable,
                                !elevateWritable && canWriteInstallDirectory(installDirectory, folderProbe));
}

void ElevatedInstallJob::setExecutable(const QString& path)
{
    executable = path;
}

void ElevatedInstallJob::setFolderProbe(FolderProbe probe)
{
    folderProbe = std::move(probe);
}

void ElevatedInstallJob::finishLater(bool success, const QString& message)
{
    // The caller of start() marks the card working after start() returns; the outcome must come later.
    QMetaObject::invokeMethod(
        this, [this, success, message] { finish(success, message); }, Qt::QueuedConnection);
}

void ElevatedInstallJob::finish(bool success, const QString& message)
{
    if (!pending)
        return;
    pending = false;
    const QString productId = std::exchange(jobProductId, QString());
    if (process) {
        process->disconnect(this);
        process->deleteLater();
        process = nullptr;
    }
    Q_EMIT finished(productId, success, message);
}
