/*
 * Implements the dashboard's decisions as plain functions over products, installation facts and
 * screen geometry. deriveCardState picks a card's state by ordered precedence. presentCardState
 * turns that state, the product and the last job's outcome into label, button and detail texts.
 * The batch helpers decide what the hero button counts and queues. The installer check compares
 * versions and, only for an equal version, hashes the running executable. The geometry helpers
 * bound sizes and positions to a screen's available room, treating an invalid or empty room as
 * unknown.
 */
#include "ui/dashboardrules.h"

#include "catalog/version.h"
#include "transport/filedigest.h"

#include <QCoreApplication>
#include <QPoint>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The rules speak for the dashboard window, so their texts share its translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("InstallerWindow", text);
}

QString versionAndSize(const Product& product)
{
    return tr("Version %1 · %2").arg(product.version, packageSizeText(product.size));
}

// Installed and Updated share the button: applications open, the plug-in has nothing to open.
void setOpenAction(CardPresentation& presentation, const Product& product)
{
    // Only the exact kind "application" gets an enabled Open; every other kind shows a disabled
    // "Installed".
    if (product.kind == "application"_L1) {
        presentation.actionText = tr("Open");
        presentation.actionEnabled = true;
    } else {
        presentation.actionText = tr("Installed");
        presentation.actionEnabled = false;
    }
}

} // namespace

CardState deriveCardState(const Product& product, const CardStateInputs& inputs)
{
    // Job flags are tested before the installation record, so a queued, running, failed or
    // just-updated product keeps that state whatever is on disk; moving the version checks first
    // would, for example, show a queued product as Installed.
    if (inputs.queued)
        return CardState::Queued;
    if (inputs.workingJobRunning)
        return CardState::Working;
    if (inputs.failed)
        return CardState::Failed;
    if (inputs.updated)
        return CardState::Updated;
    if (inputs.installedVersion.isEmpty())
        return CardState::NotInstalled;
    // A release newer than the catalog's (another channel's, or a halted rollout's) is kept: the
    // catalog's is installed only when asked for in the product menu, never as an update.
    if (hasHigherVersionNumber(inputs.installedVersion, product.version))
        return CardState::Installed;
    // An equal version counts as installed only when the catalog carries a digest and the stored
    // digest equals its lower-case form, so a stored digest with capitals never matches. For
    // example, installed "2.1" with digest "ab…" against catalog "2.1" with "AB…" is Installed; a
    // different or empty catalog digest falls through to UpdateAvailable.
    if (inputs.installedVersion == product.version && !product.sha256.isEmpty() &&
        inputs.installedSha256 == product.sha256.toLower())
        return CardState::Installed;
    return CardState::UpdateAvailable;
}

CardPresentation presentCardState(CardState state, const Product& product, const QString& installedVersion,
                                  bool updateBatch, const CardOutcome& outcome)
{
    CardPresentation presentation;
    switch (state) {
    case CardState::NotInstalled:
        presentation.labelObjectName = u"stateMissing"_s;
        presentation.labelText = tr("Not installed");
        presentation.actionText = tr("Install");
        presentation.detailText = versionAndSize(product);
        break;
    case CardState::Installed:
        presentation.labelObjectName = u"stateReady"_s;
        presentation.labelText = tr("●  Installed");
        setOpenAction(presentation, product);
        // An installed version above the catalog's can only come from the hasHigherVersionNumber
        // rule in deriveCardState, so the detail names both versions instead of the catalog's
        // size.
        presentation.detailText = hasHigherVersionNumber(installedVersion, product.version)
                                      ? tr("Installed %1 · newer than this channel's %2")
                                            .arg(installedVersion, product.version)
                                      : versionAndSize(product);
        break;
    case CardState::UpdateAvailable:
        presentation.labelObjectName = u"stateUpdate"_s;
        presentation.labelText = tr("↑  Update available");
        presentation.actionText = tr("Update");
        presentation.changelogVisible = !product.changelog.entries.isEmpty();
        // Equal versions reach UpdateAvailable only through a digest mismatch, so the text speaks
        // of a newer build rather than a version step.
        presentation.detailText = installedVersion == product.version
                                      ? tr("A newer %1 build is available").arg(product.version)
                                      : tr("Installed %1  →  %2").arg(installedVersion, product.version);
        break;
    case CardState::Queued:
        presentation.labelObjectName = u"stateQueued"_s;
        presentation.labelText = tr("○  Queued to update");
        presentation.actionText = tr("Queued");
        presentation.actionEnabled = false;
        presentation.detailText = tr("Waiting for %1").arg(product.version);
        break;
    case CardState::Working:
        presentation.labelObjectName = u"stateUpdate"_s;
        // updateBatch changes only the wording; the buttons are off either way.
        presentation.labelText = updateBatch ? tr("●  Currently updating") : tr("Installing…");
        presentation.actionText = tr("Working");
        presentation.buttonsEnabled = false;
        presentation.detailText = versionAndSize(product);
        break;
    case CardState::Updated:
        presentation.labelObjectName = u"stateReady"_s;
        presentation.labelText = tr("✓  Successfully updated");
        setOpenAction(presentation, product);
        // The version the job installed, which an older release makes differ from the catalog's.
        presentation.detailText =
            tr("Version %1").arg(installedVersion.isEmpty() ? product.version : installedVersion);
        break;
    case CardState::Failed:
        presentation.labelObjectName = u"stateFailed"_s;
        presentation.labelText = tr("×  Failed to update");
        presentation.actionText = tr("Retry");
        presentation.detailText =
            tr("Update to %1 failed")
                .arg(outcome.failedVersion.isEmpty() ? product.version : outcome.failedVersion);
        presentation.reason = outcome.reason;
        break;
    }
    // A release ahead of its staged rollout says why this installation is offered it.
    if (outcome.early && (state == CardState::NotInstalled || state == CardState::UpdateAvailable))
        presentation.detailText += tr(" · early, as you checked for updates");
    return presentation;
}

bool actionButtonOpensProduct(CardState state)
{
    return state == CardState::Installed || state == CardState::Updated;
}

bool countsAsUpdate(CardState state)
{
    return state == CardState::UpdateAvailable || state == CardState::Failed;
}

bool batchQueues(CardState state, bool updateBatch)
{
    return updateBatch ? countsAsUpdate(state) : state == CardState::NotInstalled;
}

ProgressBarRange progressBarRange(qint64 received, qint64 total)
{
    // A total of 0 or less gives 0..0, the range at which a Qt progress bar shows busy.
    if (total <= 0)
        return {};
    // A report beyond its total still fills the bar, never more.
    const qint64 permille = std::clamp<qint64>(received, 0, total) * 1000 / total;
    return {1000, int(permille)};
}

bool stageIsMeasured(const QString& stage)
{
    return stage == "download"_L1;
}

bool isSameRelease(const Product& shown, const Product& adopted)
{
    // The version is compared as exact text, so "1.0" and "1.0.0" are different releases.
    return shown.version == adopted.version && shown.sha256.compare(adopted.sha256, Qt::CaseInsensitive) == 0;
}

ProductMenuEntries productMenuEntries(bool installed, bool hasArchives, bool installsElevated,
                                      bool jobRunning)
{
    // Aggregate order is openFolder, repair, olderReleases, uninstallShown, uninstallEnabled;
    // reordering the struct's fields silently changes what each value means.
    return {installed, installed, hasArchives && !installsElevated, installed, installed && !jobRunning};
}

QString packageSizeText(qint64 bytes)
{
    if (bytes <= 0)
        return tr("Package size unavailable");
    // One MB here is 1048576 bytes.
    return tr("%1 MB").arg(QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1));
}

SuiteSummary summarizeSuite(bool installerUpdateAvailable, int updates, int missing, bool engineBusy)
{
    // Failed cards are counted in `updates`, so the hero says "Update All" when any update or
    // failure exists and "Install All" only when every actionable card is missing; updates 0 with
    // missing 2 gives pill "2 available" and "Install All".
    const int actionable = updates + missing;
    SuiteSummary summary;
    if (installerUpdateAvailable)
        summary.pillText = actionable > 0 ? tr("Installer + %1 app update(s)").arg(actionable)
                                          : tr("Installer update available");
    else
        summary.pillText = actionable > 0 ? tr("%1 available").arg(actionable) : tr("All apps are current");
    if (actionable > 0)
        summary.heroText = updates > 0 ? tr("Update All") : tr("Install All");
    else
        summary.heroText = tr("Everything is up to date");
    // Work pending still leaves the hero disabled while the engine is busy.
    summary.heroEnabled = actionable > 0 && !engineBusy;
    return summary;
}

bool announcesInstallerUpdate(const Manifest& manifest, const QString& currentVersion,
                              const QString& runningExecutable)
{
    const InstallerRelease& installer = manifest.installer;
    // An unsigned catalog or an incomplete installer entry never announces, whatever its version.
    if (!manifest.signedFeed || !installer.isValid())
        return false;
    if (isNewerVersion(installer.version, currentVersion))
        return true;
    // Versions are compared after trimming, so "1.4.0 " and "1.4.0" go on to the digest check; a
    // different text that is not newer (an older feed) announces nothing.
    if (installer.version.trimmed() != currentVersion.trimmed())
        return false;
    // The same version rebuilt: only the running executable's digest tells the two apart.
    const QString expected =
        installer.applicationSha256.size() == 64 ? installer.applicationSha256 : installer.sha256;
    // Announces whenever verifyFileSha256 does not report a match.
    return !verifyFileSha256(runningExecutable, expected);
}

QString installerDownloadProgressText(qint64 received, qint64 total, DownloadResume resume)
{
    const bool known = total >= 1;
    // A total below 1 shows no percentage; 30 of 120 bytes reads "25%".
    const qint64 percent = known ? received * 100 / total : 0;
    switch (resume) {
    case DownloadResume::Resumed:
        return known ? tr("Resuming the installer update download · %1%").arg(percent)
                     : tr("Resuming the installer update download…");
    case DownloadResume::AfterDrop:
        return known ? tr("Connection lost; resuming the installer update download · %1%").arg(percent)
                     : tr("Connection lost; resuming the installer update download…");
    case DownloadResume::None:
        break;
    }
    return known ? tr("Downloading installer update · %1%").arg(percent)
                 : tr("Downloading installer update…");
}

QSize minimumWindowSize(const QSize& available)
{
    // An unknown room gives the full minimum; a room of 800x900 gives 800x640.
    if (!available.isValid() || available.isEmpty())
        return kMinimumWindowSize;
    return kMinimumWindowSize.boundedTo(available);
}

QSize restoredWindowSize(const QSize& saved, const QSize& available)
{
    // Example: a saved 1600x1000 on a 1280x800 room becomes 1280x800; on an 800x600 room both the
    // bound and the minimum are 800x600.
    QSize size = saved.isValid() ? saved : kDefaultWindowSize;
    // A size saved on a larger screen, or an absurd one, would put the window's controls out of reach.
    if (available.isValid() && !available.isEmpty())
        size = size.boundedTo(available);
    return size.expandedTo(minimumWindowSize(available));
}

QRect fittedDialogGeometry(const QSize& wanted, const QRect& parentFrame, const QRect& room)
{
    const bool roomKnown = room.isValid() && !room.isEmpty();
    // The size is bounded before placing, so the clamps below always have a lower bound not above
    // the upper one.
    QRect geometry(QPoint(), roomKnown ? wanted.boundedTo(room.size()) : wanted);
    geometry.moveCenter(parentFrame.isValid() ? parentFrame.center() : room.center());
    if (roomKnown) {
        // QRect::right() is left + width - 1, hence the +1: the upper bound puts the right edge
        // exactly on the room's right edge.
        geometry.moveLeft(std::clamp(geometry.left(), room.left(), room.right() + 1 - geometry.width()));
        geometry.moveTop(std::clamp(geometry.top(), room.top(), room.bottom() + 1 - geometry.height()));
    }
    return geometry;
}

QRect restoredWindowGeometry(const QSize& saved, const QRect& available)
{
    QRect geometry(QPoint(), restoredWindowSize(saved, available.size()));
    geometry.moveCenter(available.center());
    // A screen smaller than the minimum size: the title bar stays in reach, the rest runs off.
    geometry.moveTopLeft(
        QPoint(std::max(geometry.left(), available.left()), std::max(geometry.top(), available.top())));
    return geometry;
}

QPoint reachableWindowPosition(const QPoint& wanted, const QSize& size, const QRect& available)
{
    if (!available.isValid())
        return wanted;
    // Enough of the title bar to take hold of it again.
    constexpr int kGrip = 120;
    // The window may slide left until only kGrip pixels remain visible and right until its left
    // edge is kGrip from the room's right edge: for a room 0..1919 and width 1120, x stays within
    // -1000..1800.
    const int x = std::clamp(wanted.x(), available.left() - size.width() + kGrip,
                             std::max(available.left(), available.right() + 1 - kGrip));
    // The top stays at or below the room's top and the full title bar above its bottom: a room
    // 0..1079 gives y within 0..1016.
    const int y = std::clamp(wanted.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - kTitleBarHeight));
    return {x, y};
}

bool startsTitleBarDrag(Qt::MouseButton button, const QPoint& windowPosition)
{
    // The comparison is inclusive, so a press on row 64 itself still drags.
    return button == Qt::LeftButton && windowPosition.y() <= kTitleBarHeight;
}
