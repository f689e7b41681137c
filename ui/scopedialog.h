#pragma once

// The installation scope dialog: per-user or system-wide installs, and the per-user apps folder.
// The window keeps the scope in its members; runInstallationScopeDialog updates them and the
// settings, and the window rebuilds its cards and shows installationScopeStatus on Apply.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QRadioButton;

struct InstallationScope
{
    QString installRoot; // the per-user apps folder, forward slashes
    bool systemWide = false;
};

// The settings installation/root (default: defaultInstallRoot) and installation/systemWide
// (default false).
InstallationScope readInstallationScope();
void writeInstallationScope(const InstallationScope& scope);

// What the dialog and the status line say of system-wide installs and the OBS plug-in.
struct ScopeTexts
{
    QString systemWideOption;
    QString pluginNote;
    QString systemWideStatus; // the status line after applying system-wide installs
    // False where this system names no folder for system-wide apps: the option would only fail.
    bool systemWideAvailable = true;
};

// Where every system-wide install and the plug-in take the administrator prompt (Windows:
// elevateWritableTargets), the texts of that system, naming Program Files and ProgramData.
// Elsewhere the folders given (forward slashes), and approval only where a folder needs it.
ScopeTexts installationScopeTexts(bool elevateWritableTargets, const QString& systemWideFolder,
                                  const QString& pluginFolder);
// The texts for this system and its folders.
ScopeTexts installationScopeTexts();

// The status line's confirmation after Apply.
QString installationScopeStatus(const InstallationScope& scope);

// The dialog's style sheet, one rule a line.
QString installationScopeStyleSheet();

class InstallationScopeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InstallationScopeDialog(const InstallationScope& scope, QWidget* parent = nullptr,
                                     const ScopeTexts& texts = installationScopeTexts());

    // The folder shown, including one just picked in the folder chooser.
    QString installRoot() const;
    bool systemWideChecked() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void chooseFolder();
    void fitWidthToOptions();

    QString root;
    QRadioButton* currentUserOption = nullptr;
    QRadioButton* systemWideOption = nullptr;
    QPushButton* locationButton = nullptr;
    QLabel* pathLabel = nullptr;
};

// Runs the dialog modally (execModal). On Apply the scope takes the folder and the choice made in
// it and both settings are written; Cancel leaves the scope as it was. True when applied.
bool runInstallationScopeDialog(InstallationScope* scope, QWidget* parent,
                                const ScopeTexts& texts = installationScopeTexts());
