#pragma once

#include <functional>

class QAction;
class QDialog;
class QMenu;
class QPoint;
class QString;

// Every modal dialog and message box of the dashboard runs through execModal. Tests queue the
// answers to the next ones before the code under test asks, so no test waits on a timer to press
// a button. A queued answer meets the dialog built and shown, exactly as a person would.
using ModalDriver = std::function<void(QDialog&)>;

// Runs the dialog modally, or hands it to the next queued answer; returns what exec() returns.
int execModal(QDialog& dialog);

// Test seam: the next modal dialog ends with this result (QDialog::Accepted, a
// QMessageBox::StandardButton, ...).
void answerNextModal(int result);
// Test seam: the next modal dialog is given to the driver, which may inspect it and press its
// buttons; a dialog the driver leaves open is rejected.
void answerNextModal(ModalDriver driver);
// The answers (dialogs and menus) queued and not yet asked for; tests expect none left over.
int pendingModalAnswers();
void clearModalAnswers();

// Menus run modally the same way: execMenu pops the menu up, or hands it to the next queued answer,
// which returns the action it chose (null: the menu was dismissed).
using MenuDriver = std::function<QAction*(QMenu&)>;

QAction* execMenu(QMenu& menu, const QPoint& globalPosition);
void answerNextMenu(MenuDriver driver);
// Test seam: the next menu triggers its enabled action with this text, or is dismissed when it has none.
void answerNextMenu(const QString& actionText);
