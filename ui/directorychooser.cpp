#include "ui/directorychooser.h"

#include <QFileDialog>
#include <deque>

namespace {

// GUI thread only, like the choosers themselves.
std::deque<DirectoryChoiceDriver>& queuedChoices()
{
    static std::deque<DirectoryChoiceDriver> choices;
    return choices;
}

} // namespace

QString chooseExistingDirectory(QWidget* parent, const QString& caption, const QString& startDirectory)
{
    auto& choices = queuedChoices();
    if (choices.empty())
        return QFileDialog::getExistingDirectory(parent, caption, startDirectory, QFileDialog::ShowDirsOnly);
    const DirectoryChoiceDriver driver = std::move(choices.front());
    choices.pop_front();
    return driver(parent, caption, startDirectory);
}

void answerNextDirectoryChoice(const QString& directory)
{
    queuedChoices().push_back([directory](QWidget*, const QString&, const QString&) { return directory; });
}

void answerNextDirectoryChoice(DirectoryChoiceDriver driver)
{
    queuedChoices().push_back(std::move(driver));
}

int pendingDirectoryChoices()
{
    return static_cast<int>(queuedChoices().size());
}

void clearDirectoryChoices()
{
    queuedChoices().clear();
}
