// Renders the About, installer update and installation scope dialogs into PNG files for the documentation,
// through the dialogs' own code: the modal seam hands each dialog, built and shown, to a grab
// instead of a person.
#include "app/startup.h"
#include "ui/aboutdialog.h"
#include "ui/installerupdatedialog.h"
#include "ui/modalseam.h"
#include "ui/scopedialog.h"
#include "ui/screenshot.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    applyApplicationIdentity();
    QApplication::setFont(QFont(loadApplicationFonts(), 10));
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: orvane-dialog-shots ABOUT.png UPDATE.png UPDATE-VERSION SCOPE.png\n");
        return 1;
    }

    bool saved = true;
    const auto grabInto = [&saved](const QString& path) {
        return [&saved, path](QDialog& dialog) {
            saved = saveWidgetScreenshot(dialog, path) && saved;
        };
    };
    answerNextModal(grabInto(arguments.at(1)));
    runAboutDialog(nullptr);
    answerNextModal(grabInto(arguments.at(2)));
    showInstallerUpdateDialog(nullptr, arguments.at(3));
    // A fixed example folder and the texts of the Windows program the pictures show, so the
    // picture does not change with the machine that makes it.
    InstallationScope scope{u"C:/Users/Ada/AppData/Local/Orvane Suite"_s, false};
    answerNextModal(grabInto(arguments.at(4)));
    runInstallationScopeDialog(&scope, nullptr, installationScopeTexts(true, QString(), QString()));
    return saved ? 0 : 1;
}
