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
