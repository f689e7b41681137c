#pragma once

#include <QString>
#include <functional>

class QWidget;

// The platform's directory chooser, modal like every dialog of the dashboard. Tests queue the
// answers to the next ones, as with the modal seam, so no test waits on a native dialog.
using DirectoryChoiceDriver =
    std::function<QString(QWidget* parent, const QString& caption, const QString& startDirectory)>;

// Asks for an existing directory, showing directories only; empty when the chooser was cancelled.
// The chooser opens at the nearest existing folder of startDirectory and, where it is drawn by the
// toolkit, in the dashboard's dark look. It runs through the modal seam.
QString chooseExistingDirectory(QWidget* parent, const QString& caption, const QString& startDirectory);

// The folder itself when it exists, else its nearest existing parent; the home folder when none does.
QString nearestExistingDirectory(const QString& path);

// The path itself when something exists there, else its nearest existing parent, whatever it is;
// empty when nothing up to the root exists.
QString nearestExistingPath(const QString& path);

// The chooser's own style sheet, so it does not take the window's light text onto the platform's
// light views.
QString directoryChooserStyleSheet();

// Test seam: the next chooser answers with this directory (empty: cancelled) ...
void answerNextDirectoryChoice(const QString& directory);
// ... or is given to the driver, which may look at what it was asked and answers.
void answerNextDirectoryChoice(DirectoryChoiceDriver driver);
// The answers queued and not yet asked for; tests expect none left over.
int pendingDirectoryChoices();
void clearDirectoryChoices();
