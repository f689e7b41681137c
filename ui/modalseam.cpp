#include "ui/modalseam.h"

#include <QApplication>
#include <QDialog>
#include <deque>

namespace {

// GUI thread only, like the dialogs themselves.
std::deque<ModalDriver>& queuedAnswers()
{
    static std::deque<ModalDriver> answers;
    return answers;
}

} // namespace

int execModal(QDialog& dialog)
{
    auto& answers = queuedAnswers();
    if (answers.empty())
        return dialog.exec();

    const ModalDriver driver = std::move(answers.front());
    answers.pop_front();
    dialog.setResult(QDialog::Rejected);
    dialog.show();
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
    return static_cast<int>(queuedAnswers().size());
}

void clearModalAnswers()
{
    queuedAnswers().clear();
}
