#pragma once

// The dashboard's decisions as plain functions: which state a card is in, how each state reads,
// what the summary and the hero button say, whether an installer update is announced, and the
// window's size and title-bar rules. The widgets only show what these return.

#include "catalog/manifest.h"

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
};

CardPresentation presentCardState(CardState state, const Product& product, const QString& installedVersion,
                                  bool updateBatch);

// The card's action button starts the installed application in these states; in every other
// state it installs, updates or retries.
bool actionButtonOpensProduct(CardState state);

// Whether an "Install All"/"Update All" batch queues a product in this state: an update batch
// only products with an update, an install batch only missing ones.
bool batchQueues(CardState state, bool updateBatch);

// A card's progress bar for one progress report: 0..0 (indeterminate) without a total, otherwise
// 0..1000.
struct ProgressBarRange
{
    int maximum = 0;
    int value = 0;
};

ProgressBarRange progressBarRange(qint64 received, qint64 total);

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
};

// An older release is offered only where this dashboard installs it itself: the elevated copy
// installs nothing but the catalog's current release.
ProductMenuEntries productMenuEntries(bool installed, bool hasArchives, bool installsElevated);

// The product as the archive entry describes it: its version, download, digest, size and package
// root, without a local package, so the archived package is downloaded and verified.
Product olderRelease(const Product& product, const ProductArchive& archive);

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

// The installer download's status text for a progress report.
QString installerDownloadProgressText(qint64 received, qint64 total);

// The dashboard's default and minimum window sizes.
inline constexpr QSize kDefaultWindowSize{1120, 730};
inline constexpr QSize kMinimumWindowSize{920, 640};

// The size the window opens with: a valid saved size expanded to the minimum, else the default.
QSize restoredWindowSize(const QSize& saved);

// Height of the title bar, which is also the band where a press starts dragging the window.
inline constexpr int kTitleBarHeight = 64;

// A left press at or above the title bar's lower edge (window coordinates) drags the window.
bool startsTitleBarDrag(Qt::MouseButton button, const QPoint& windowPosition);
