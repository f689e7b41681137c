/*
 * Lets the dashboard ask for an existing folder, either through a dark-styled platform file dialog
 * run by execModal or, when tests have queued answers, by handing the request to the oldest queued
 * driver. The queue is shared by every function here and is first in, first out: each
 * answerNextDirectoryChoice call adds one answer, and each chooser call uses one. The two path
 * helpers walk a path upwards to the nearest part that exists.
 */
#include "ui/directorychooser.h"

#include "ui/modalseam.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace {

// GUI thread only, like the choosers themselves.
std::deque<DirectoryChoiceDriver>& queuedChoices()
{
    // Function-local static, made on first use; the answer queue for every chooser and seam call.
    static std::deque<DirectoryChoiceDriver> choices;
    return choices;
}

} // namespace

QString chooseExistingDirectory(QWidget* parent, const QString& caption, const QString& startDirectory)
{
    auto& choices = queuedChoices();
    // A real dialog opens only when no test answer is waiting.
    if (choices.empty()) {
        QFileDialog dialog(parent, caption, nearestExistingDirectory(startDirectory));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setStyleSheet(directoryChooserStyleSheet());
        // Room for the views and the last row of buttons.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(720, 480)));
        // Any result other than Accepted returns an empty string, and value(0) also gives an empty
        // string when nothing was selected.
        if (execModal(dialog) != QDialog::Accepted)
            return QString();
        return dialog.selectedFiles().value(0);
    }
    // The driver is taken off the queue before it runs, so a driver that opens another chooser
    // gets the next answer instead of itself.
    const DirectoryChoiceDriver driver = std::move(choices.front());
    choices.pop_front();
    return driver(parent, caption, startDirectory);
}

QString nearestExistingDirectory(const QString& path)
{
    // For example "/home/u/missing/sub" tries "/home/u/missing", then "/home/u", which is
    // returned. An empty path, or a relative one whose parent becomes ".", ends at the home
    // folder.
    QString candidate = QDir::cleanPath(QDir::fromNativeSeparators(path));
    while (!candidate.isEmpty()) {
        if (QFileInfo(candidate).isDir())
            return candidate;
        const QString parent = QFileInfo(candidate).path();
        // The root is its own parent ("/" gives "/"), so the walk stops there.
        if (parent == candidate || parent == "."_L1)
            break;
        candidate = parent;
    }
    return QDir::homePath();
}

QString nearestExistingPath(const QString& path)
{
    QString candidate = path;
    // Unlike nearestExistingDirectory, the path is not cleaned, and a file counts as found.
    while (!QFileInfo::exists(candidate)) {
        const QString parent = QFileInfo(candidate).path();
        if (parent == candidate)
            return QString();
        candidate = parent;
    }
    return candidate;
}

QString directoryChooserStyleSheet()
{
    // Every rule is scoped under QFileDialog, so the sheet styles only this dialog's own widgets.
    return uR"(QFileDialog { background: #1d1c20; }
QFileDialog QWidget { color: #f4f3f8; }
QFileDialog QLabel { background: transparent; }
QFileDialog QListView, QFileDialog QTreeView, QFileDialog QLineEdit, QFileDialog QComboBox { background: #171619; color: #f4f3f8; border: 1px solid #3b3840; border-radius: 6px; selection-background-color: #7457e8; selection-color: white; }
QFileDialog QComboBox QAbstractItemView { background: #27252b; color: #f4f3f8; }
QFileDialog QHeaderView { background: #27252b; }
QFileDialog QHeaderView::section { background: #27252b; color: #c0bcc7; border: 0; padding: 4px 6px; }
QFileDialog QPushButton { background: #302d35; color: #f4f3f8; border: 1px solid #494550; border-radius: 8px; min-width: 82px; min-height: 30px; padding: 0 10px; }
QFileDialog QPushButton:hover { background: #413d48; }
QFileDialog QPushButton:focus { border-color: #a895ff; }
QFileDialog QToolButton { background: #302d35; border: 1px solid #494550; border-radius: 6px; padding: 3px; }
QFileDialog QToolButton:disabled { background: #242228; }
)"_s;
}

void answerNextDirectoryChoice(const QString& directory)
{
    // The directory is captured by value; an empty one makes the chooser answer as if cancelled.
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
