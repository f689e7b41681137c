/*
 * Keeps the installation scope, a per-user apps folder plus a system-wide flag, in QSettings and
 * lets the user change it in a frameless modal dialog. The dialog starts from a given scope and
 * keeps its own copy of the folder, which the folder chooser replaces. runInstallationScopeDialog
 * copies that folder and the radio choice back into the caller's scope, and writes both settings,
 * only when the dialog is accepted. The wording about system-wide installs comes from
 * installationScopeTexts, chosen by whether the platform elevates every write and by which folders
 * it names. The style sheet picks widgets by the object names set here, so names and sheet change
 * together.
 */
#include "ui/scopedialog.h"

#include "engine/installlocations.h"
#include "platform/elevation.h"
#include "ui/dialogparts.h"
#include "ui/directorychooser.h"
#include "ui/modalseam.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The narrowest the dialog gets; fitWidthToOptions only ever widens it.
constexpr int kDialogWidth = 540;
// Both keys are shared by the read and write functions; renaming one leaves the stored value
// behind under the old key.
constexpr auto kRootKey = "installation/root"_L1;
constexpr auto kSystemWideKey = "installation/systemWide"_L1;

// Single-line labels keep wrapping off, so only the message, note and path labels may grow taller.
QLabel* addLabel(QVBoxLayout* layout, const QString& text, const QString& objectName, bool wrap = false)
{
    QLabel* label = addNamedLabel(layout, text, objectName);
    label->setWordWrap(wrap);
    return label;
}

// Radio buttons placed in the same parent are auto-exclusive, so no button group is needed;
// "scopeOption" is the name the style sheet keys on.
QRadioButton* addOption(QVBoxLayout* layout, const QString& text, bool checked)
{
    auto* option = new QRadioButton(text);
    option->setObjectName(u"scopeOption"_s);
    option->setChecked(checked);
    layout->addWidget(option);
    return option;
}

} // namespace

InstallationScope readInstallationScope()
{
    // A default-constructed QSettings uses the application's organization and name, so read and
    // write meet in the same store.
    const QSettings settings;
    // A stored root is cleaned as it is read: a trailing slash or a "." level would carry into
    // every install directory built on it.
    const QString root = settings.value(kRootKey, defaultInstallRoot()).toString();
    // On Windows, a stored "C:\Apps\.\Tools\" becomes "C:/Apps/Tools". An empty stored root is
    // returned as it is rather than passed through cleanPath.
    return {root.isEmpty() ? root : QDir::cleanPath(QDir::fromNativeSeparators(root)),
            settings.value(kSystemWideKey, false).toBool()};
}

// The root is stored as given; readInstallationScope cleans it again on the way back in.
void writeInstallationScope(const InstallationScope& scope)
{
    QSettings settings;
    settings.setValue(kRootKey, scope.installRoot);
    settings.setValue(kSystemWideKey, scope.systemWide);
}

// Where every target is elevated, the fixed texts are returned and systemWideAvailable keeps its
// default of true. Otherwise the given folders are shown with native separators, and an empty
// system-wide folder turns the option off.
ScopeTexts installationScopeTexts(bool elevateWritableTargets, const QString& systemWideFolder,
                                  const QString& pluginFolder)
{
    if (elevateWritableTargets)
        return {InstallationScopeDialog::tr("Install apps system-wide (requires administrator approval)"),
                InstallationScopeDialog::tr("The OBS plugin uses OBS Studio's recommended "
                                            "C:\\ProgramData\\obs-studio\\plugins location and always "
                                            "requires administrator approval."),
                InstallationScopeDialog::tr("New apps will install system-wide under Program Files.")};
    const QString apps = QDir::toNativeSeparators(systemWideFolder);
    const QString plugins = QDir::toNativeSeparators(pluginFolder);
    // Both notes end with this sentence, filled in as their last placeholder.
    const QString approval = InstallationScopeDialog::tr(
        "Administrator approval is asked for only where this account cannot write.");
    ScopeTexts texts;
    texts.systemWideOption =
        InstallationScopeDialog::tr("Install apps system-wide (administrator approval where needed)");
    // No system-wide folder: the status says so and systemWideAvailable goes false, which the
    // dialog uses to disable the option.
    if (systemWideFolder.isEmpty()) {
        texts.pluginNote =
            InstallationScopeDialog::tr("This system names no folder for system-wide apps. The OBS "
                                        "plugin uses OBS Studio's plugin folder %1. %2")
                .arg(plugins, approval);
        texts.systemWideStatus = InstallationScopeDialog::tr(
            "New apps will install system-wide, but this system names no folder for them.");
        texts.systemWideAvailable = false;
        return texts;
    }
    // The multi-argument arg fills %1, %2 and %3 in one pass, so a folder path that itself
    // contains "%2" is not substituted a second time.
    texts.pluginNote =
        InstallationScopeDialog::tr("System-wide apps go to %1, and the OBS plugin to OBS Studio's "
                                    "plugin folder %2. %3")
            .arg(apps, plugins, approval);
    texts.systemWideStatus =
        InstallationScopeDialog::tr("New apps will install system-wide under %1.").arg(apps);
    return texts;
}

// Queries the platform on every call; both the dialog's default argument and
// installationScopeStatus use it.
ScopeTexts installationScopeTexts()
{
    return installationScopeTexts(elevatesWritableTargets(), systemWideAppsFolder(), obsPluginFolder());
}

// A per-user scope names its root in native form, so "C:/Apps" reads "C:\Apps" on Windows.
QString installationScopeStatus(const InstallationScope& scope)
{
    if (scope.systemWide)
        return installationScopeTexts().systemWideStatus;
    return InstallationScopeDialog::tr("New apps will install to %1")
        .arg(QDir::toNativeSeparators(scope.installRoot));
}

// The QDialog#scopeDialog rule is the dialog's visible frame, and paintEvent draws it; the other
// selectors match the object names given in the constructor.
QString installationScopeStyleSheet()
{
    // The last rules make keyboard focus visible by colour alone, so nothing moves.
    return uR"(QDialog#scopeDialog { background: #1d1c20; border: 1px solid #494550; border-radius: 14px; }
#scopeEyebrow { color: #a895ff; font-size: 10px; font-weight: 800; letter-spacing: 1.5px; }
#scopeTitle { color: #f4f3f8; font-size: 22px; font-weight: 700; }
#scopeMessage { color: #c0bcc7; font-size: 12px; }
QRadioButton#scopeOption { color: #e7e3ec; background: #27242b; border: 1px solid #3a353f; border-radius: 9px; padding: 13px; spacing: 10px; font-weight: 600; }
QRadioButton#scopeOption:hover { border-color: #62558e; background: #2c2832; }
QRadioButton#scopeOption:checked { border-color: #7757ff; background: #30294a; }
QRadioButton#scopeOption:disabled { color: #696471; background: #242228; border-color: #38343e; }
QRadioButton#scopeOption::indicator { width: 16px; height: 16px; }
QRadioButton#scopeOption::indicator:unchecked { border: 2px solid #8a8590; border-radius: 8px; background: #1d1c20; width: 12px; height: 12px; }
QRadioButton#scopeOption::indicator:checked { border: 2px solid #a895ff; border-radius: 8px; background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #a895ff, stop: 0.5 #a895ff, stop: 0.6 #30294a, stop: 1 #30294a); width: 12px; height: 12px; }
#scopeNote { color: #aaa6b3; background: #27242b; border: 1px solid #3a353f; border-radius: 8px; padding: 10px; font-size: 11px; }
#scopePath { color: #77727f; font-size: 10px; padding-left: 2px; }
#scopeLocation { color: #d8d1ff; background: #292633; border: 1px solid #554a87; border-radius: 8px; min-height: 32px; padding: 0 12px; font-weight: 700; }
#scopeLocation:hover { background: #373149; }
#scopeLocation:disabled { color: #696471; background: #242228; border-color: #38343e; }
#scopeCancel, #scopeApply { min-height: 34px; border-radius: 8px; padding: 0 16px; font-weight: 700; }
#scopeCancel { color: #d1cdd7; background: transparent; border: 1px solid #494550; }
#scopeCancel:hover { background: #302e35; color: white; }
#scopeApply { color: #17151a; background: #f1eff6; border: 0; }
#scopeApply:hover { background: white; }
QRadioButton#scopeOption:focus, #scopeLocation:focus, #scopeCancel:focus { border-color: #a895ff; }
#scopeApply:focus { background: #a895ff; }
)"_s;
}

// The root member starts as the scope's folder and is the only copy that chooseFolder changes.
InstallationScopeDialog::InstallationScopeDialog(const InstallationScope& scope, QWidget* parent,
                                                 const ScopeTexts& texts)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), root(scope.installRoot)
{
    // Must stay "scopeDialog" for the sheet's frame rule to apply.
    setObjectName(u"scopeDialog"_s);
    setWindowTitle(tr("Installation scope"));
    setModal(true);
    // The sheet's rounded border is the dialog's outline; what lies outside it stays see-through.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 24);
    layout->setSpacing(12);
    addLabel(layout, tr("INSTALLATION SETTINGS"), u"scopeEyebrow"_s);
    addLabel(layout, tr("Choose installation scope"), u"scopeTitle"_s);
    addLabel(layout,
             tr("Choose where Orvane applications will be installed. This setting applies to new "
                "installations and updates."),
             u"scopeMessage"_s, true);
    layout->addSpacing(4);
    // One exclusive group through their common parent.
    currentUserOption = addOption(layout, tr("Install apps for the current user"), !scope.systemWide);
    systemWideOption = addOption(layout, texts.systemWideOption, scope.systemWide);
    // A system-wide choice that is already stored stays enabled even where no folder is named, so
    // it still shows as checked and can be switched away from.
    systemWideOption->setEnabled(texts.systemWideAvailable || scope.systemWide);
    addLabel(layout, texts.pluginNote, u"scopeNote"_s, true);

    locationButton = new QPushButton(tr("Choose current-user apps folder…"));
    locationButton->setObjectName(u"scopeLocation"_s);
    // The folder only matters for per-user installs, so the button follows the current-user
    // option, both now and through the toggled connection below.
    locationButton->setEnabled(currentUserOption->isChecked());
    layout->addWidget(locationButton, 0, Qt::AlignLeft);
    connect(currentUserOption, &QRadioButton::toggled, locationButton, &QPushButton::setEnabled);
    connect(locationButton, &QPushButton::clicked, this, &InstallationScopeDialog::chooseFolder);

    // Shows the working root; chooseFolder refreshes it after each pick.
    pathLabel = addLabel(layout, QDir::toNativeSeparators(root), u"scopePath"_s, true);
    layout->addSpacing(6);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* cancel = addNamedButton(buttons, tr("Cancel"), u"scopeCancel"_s);
    QPushButton* apply = addNamedButton(buttons, tr("Apply"), u"scopeApply"_s);
    // Enter applies when no other default button has focus.
    apply->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    layout->addLayout(buttons);

    // The sheet goes on before the width is fitted, because the options' size hints include its
    // padding, border and indicator sizes.
    setStyleSheet(installationScopeStyleSheet());
    fitWidthToOptions();
}

void InstallationScopeDialog::fitWidthToOptions()
{
    // The options never wrap: where the font runs wider than the release font, the dialog grows
    // rather than cut their text.
    ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    // For example, a widest option hint of 600 plus margins of 28 and 28 gives 656, which is used;
    // a hint of 400 gives 456, so 540 stays.
    const int optionWidth =
        std::max(currentUserOption->sizeHint().width(), systemWideOption->sizeHint().width());
    setFixedWidth(std::max(kDialogWidth, optionWidth + margins.left() + margins.right()));
}

QString InstallationScopeDialog::installRoot() const
{
    // The working copy, which is either the scope's folder or the last folder picked.
    return root;
}

bool InstallationScopeDialog::systemWideChecked() const
{
    // Read after the modal run, while the stack dialog still exists.
    return systemWideOption->isChecked();
}

void InstallationScopeDialog::paintEvent(QPaintEvent*)
{
    // A dialog draws no style-sheet box of its own once its background is translucent.
    QStyleOption option;
    // Drawing PE_Widget with the dialog's own option lets the style-sheet style paint the
    // background, border and rounded corners from the QDialog#scopeDialog rule.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void InstallationScopeDialog::chooseFolder()
{
    // The chooser opens at the current root; an empty result means it was dismissed, and the root
    // stays as it was.
    const QString chosen = chooseExistingDirectory(this, tr("Choose Orvane apps location"), root);
    if (chosen.isEmpty())
        return;
    // Cleaned the same way a stored root is read, so the label and the saved setting agree.
    root = QDir::cleanPath(chosen);
    pathLabel->setText(QDir::toNativeSeparators(root));
}

bool runInstallationScopeDialog(InstallationScope* scope, QWidget* parent, const ScopeTexts& texts)
{
    // scope must point to a valid scope: it is read here and written on Apply. The dialog lives on
    // the stack only for this call.
    InstallationScopeDialog dialog(*scope, parent, texts);
    // Cancel undoes everything chosen in the dialog, the folder too.
    if (execModal(dialog) != QDialog::Accepted)
        return false;
    // The folder is copied even when system-wide is checked, so the per-user folder persists for a
    // later switch back.
    scope->installRoot = dialog.installRoot();
    scope->systemWide = dialog.systemWideChecked();
    writeInstallationScope(*scope);
    return true;
}
