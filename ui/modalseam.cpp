/*
 * Runs each dialog and menu modally, unless a test has queued an answer, which then takes the next
 * one asked for. Dialog answers and menu answers wait in two separate first-in-first-out queues
 * that live for the whole program. A queued answer meets the real widget, shown but not blocking,
 * and acts on it.
 */
#include "ui/modalseam.h"

#include "ui/dashboardwidgets.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <deque>

namespace {

// GUI thread only, like the dialogs themselves.
std::deque<ModalDriver>& queuedAnswers()
{
    static std::deque<ModalDriver> answers;
    return answers;
}

std::deque<MenuDriver>& queuedMenuAnswers()
{
    static std::deque<MenuDriver> answers;
    return answers;
}

} // namespace

int execModal(QDialog& dialog)
{
    // Every dialog fits the screen it opens on, small screens too.
    fitDialogToScreen(dialog);
    auto& answers = queuedAnswers();
    if (answers.empty())
        return dialog.exec();

    const ModalDriver driver = std::move(answers.front());
    answers.pop_front();
    // Preset so that a dialog closed without a result of its own returns Rejected.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    // Lets the shown dialog lay out and paint before the driver inspects it.
    QApplication::processEvents();
    driver(dialog);
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void answerNextModal(int result)
{
    queuedAnswers().push_back([result](QDialog& dialog) { dialog.done(result); });
}

void answerNextModal(ModalDriver driver)
{
    queuedAnswers().push_back(std::move(driver));
}

int pendingModalAnswers()
{
    // Counts both queues, so a leftover menu answer also shows up here.
    return static_cast<int>(queuedAnswers().size() + queuedMenuAnswers().size());
}

void clearModalAnswers()
{
    queuedAnswers().clear();
    queuedMenuAnswers().clear();
}

QAction* execMenu(QMenu& menu, const QPoint& globalPosition)
{
    auto& answers = queuedMenuAnswers();
    if (answers.empty())
        return menu.exec(globalPosition);

    const MenuDriver driver = std::move(answers.front());
    answers.pop_front();
    // popup() does not block, so the driver runs while the menu is open.
    menu.popup(globalPosition);
    QApplication::processEvents();
    QAction* chosen = driver(menu);
    menu.hide();
    // Triggered as a click would, so connections on the action run too.
    if (chosen)
        chosen->trigger();
    return chosen;
}

void answerNextMenu(MenuDriver driver)
{
    queuedMenuAnswers().push_back(std::move(driver));
}

void answerNextMenu(const QString& actionText)
{
    answerNextMenu([actionText](QMenu& menu) -> QAction* {
        const auto actions = menu.actions();
        for (QAction* action : actions) {
            // The first enabled action with the exact text wins; a disabled match is skipped.
            if (action->text() == actionText && action->isEnabled())
                return action;
        }
        return nullptr;
    });
}
