#pragma once

// The dashboard's decisions as plain functions: which state a card is in, how each state reads,
// what the summary and the hero button say, whether an installer update is announced, and the
// window's size and title-bar rules. The widgets only show what these return.

#include "catalog/manifest.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>

class QPoint;

// The seven states of a product card.
enum class CardState
{
    NotInstalled,
    Installed,
    UpdateAvailable,
    Queued,
    Working,
    Updated,
    Failed,
};

// What the derivation of a card's state looks at besides the product.
struct CardStateInputs
{
    bool queued = false;
    // The card's stored state is Working and a job (engine or elevated copy) is running.
    bool workingJobRunning = false;
    bool failed = false;
    bool updated = false;
    // From the installation: empty when not installed / without a readable record.
    QString installedVersion;
    QString installedSha256;
};

// First matching rule wins: queued, working, failed, updated, then the installed build.
CardState deriveCardState(const Product& product, const CardStateInputs& inputs);

// How one state is shown on its card.
struct CardPresentation
{
    QString labelObjectName;
    QString labelText;
    QString actionText;
    bool actionEnabled = true;
    // Action and "···" buttons; off while a job for the product runs.
    bool buttonsEnabled = true;
    bool changelogVisible = false;
    QString detailText;
    // Why the last job failed; empty in every other state.
    QString reason;
};

// What the last job of a product left to say on its card.
struct CardOutcome
{
    // The release whose job failed when it was not the catalog's (an older release); empty for the
    // catalog's own.
    QString failedVersion;
    // The failed job's own message.
    QString reason;
    // The release is offered before its staged rollout reaches this installation, because the
    // user checked for updates.
    bool early = false;
};

CardPresentation presentCardState(CardState state, const Product& product, const QString& installedVersion,
                                  bool updateBatch, const CardOutcome& outcome = {});

// The card's action button starts the installed application in these states; in every other
// state it installs, updates or retries.
bool actionButtonOpensProduct(CardState state);

// Whether a card in this state makes the hero button's batch an update batch: the summary counts a
// failed job as an update, and "Update All" must run what it counts.
bool countsAsUpdate(CardState state);

// Whether an "Install All"/"Update All" batch queues a product in this state: an update batch
// products with an update or a failed job, an install batch only missing ones.
bool batchQueues(CardState state, bool updateBatch);

// A card's progress bar for one progress report: 0..0 (indeterminate) without a total, otherwise
// 0..1000.
struct ProgressBarRange
{
    int maximum = 0;
    int value = 0;
};

ProgressBarRange progressBarRange(qint64 received, qint64 total);

// Whether the engine measures a stage in bytes; the others show an indeterminate (busy) bar.
bool stageIsMeasured(const QString& stage);

// Whether two catalog entries of a product name the same build: the same version text and the
// same package digest (in any letter case). A job's outcome speaks only of its build.
bool isSameRelease(const Product& shown, const Product& adopted);

// The entries of a product's "···" menu: which are enabled and which are there at all.
struct ProductMenuEntries
{
    bool openFolderEnabled = false;
    bool repairEnabled = false;
    bool olderReleasesShown = false;
    bool uninstallShown = false;
    // An uninstall cannot wait in the queue: while a job runs it is offered disabled.
    bool uninstallEnabled = false;
};

// An older release is offered only where this dashboard installs it itself: the elevated copy
// installs nothing but the catalog's current release.
ProductMenuEntries productMenuEntries(bool installed, bool hasArchives, bool installsElevated,
                                      bool jobRunning = false);

// "154.4 MB" for 161930391 bytes; "Package size unavailable" for 0 or less.
QString packageSizeText(qint64 bytes);

// The section pill and the hero button for the counted cards.
struct SuiteSummary
{
    QString pillText;
    QString heroText;
    bool heroEnabled = false;
};

// `updates` counts cards that are UpdateAvailable or Failed, `missing` those NotInstalled.
SuiteSummary summarizeSuite(bool installerUpdateAvailable, int updates, int missing, bool engineBusy);

// True when the adopted catalog announces an installer that should replace the running one: only
// a signed feed with a complete installer entry that is newer than `currentVersion`, or carries
// the same version text but a digest the running executable does not match. The executable is
// hashed only in the second case.
bool announcesInstallerUpdate(const Manifest& manifest, const QString& currentVersion,
                              const QString& runningExecutable);

// How the running installer download began: afresh, from what an earlier attempt left, or again
// after its connection dropped.
enum class DownloadResume
{
    None,
    Resumed,
    AfterDrop,
};

// The installer download's status text for a progress report.
QString installerDownloadProgressText(qint64 received, qint64 total,
                                      DownloadResume resume = DownloadResume::None);

// The dashboard's default and minimum window sizes.
inline constexpr QSize kDefaultWindowSize{1120, 730};
inline constexpr QSize kMinimumWindowSize{920, 640};

// The window's minimum size on a screen that leaves `available` room (unknown when invalid): the
// default minimum, shrunk to the room where the screen is smaller, so that the whole window (its
// status line, its close button) stays on the screen and maximising can fill it.
QSize minimumWindowSize(const QSize& available = {});

// The size the window opens with: a valid saved size, else the default; never larger than the
// available room of its screen (when known) and never below the minimum for that room.
QSize restoredWindowSize(const QSize& saved, const QSize& available = {});

// The window's place on a screen: its size restored as above and centred in the available room.
QRect restoredWindowGeometry(const QSize& saved, const QRect& available);

// Where a dialog of `wanted` size goes: no larger than the room, centred on its parent's frame (or
// the room without a parent) and moved inside the room. An invalid room leaves size and place as
// wanted, centred on the parent.
QRect fittedDialogGeometry(const QSize& wanted, const QRect& parentFrame, const QRect& room);

// Where a title-bar drag may take the window's top-left corner: the title bar stays below the top
// of the available room and at least a grip of it stays on the screen on every side.
QPoint reachableWindowPosition(const QPoint& wanted, const QSize& size, const QRect& available);

// Height of the title bar, which is also the band where a press starts dragging the window.
inline constexpr int kTitleBarHeight = 64;

// A left press at or above the title bar's lower edge (window coordinates) drags the window.
bool startsTitleBarDrag(Qt::MouseButton button, const QPoint& windowPosition);
