// The installation scope dialog: its widget tree, the folder button following the per-user option,
// Apply and Cancel (a folder chosen then cancelled included), the settings and the status texts.
#include "engine/installlocations.h"
#include "ui/directorychooser.h"
#include "ui/installerwindow.h"
#include "ui/modalseam.h"
#include "ui/scopedialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The folder in use before each dialog opens. In applyAndCancel it must still be the root
// afterwards unless a new folder is applied, and it is the folder the chooser is asked to start
// at.
const QString kOldRoot = u"/home/ada/Orvane Suite"_s;

// Returns the option at index among the children named scopeOption, in the order findChildren
// gives them. In these tests 0 is the current-user option and 1 the system-wide one. Any count
// other than two yields nullptr.
QRadioButton* option(QDialog& dialog, int index)
{
    const QList<QRadioButton*> options = dialog.findChildren<QRadioButton*>(u"scopeOption"_s);
    return options.size() == 2 ? options.at(index) : nullptr;
}

// Looks a widget up by object name under the dialog, giving nullptr when no child of that type has
// the name.
template <typename T>
T* child(QDialog& dialog, const QString& name)
{
    return dialog.findChild<T*>(name);
}

// QVERIFY returns only from this helper, so a missing widget records the failure and the caller
// carries on. The press lands 8 pixels from the left edge at half height, which is inside any
// widget wider than 8 pixels.
void click(QWidget* widget)
{
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(8, widget->height() / 2));
}

} // namespace

class TestScopeDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void buildsTheDialog_data();
    void buildsTheDialog();
    void folderButtonFollowsTheOption();
    void applyAndCancel_data();
    void applyAndCancel();
    void status_data();
    void status();
    void scopeTexts_data();
    void scopeTexts();
    void settingsDefaults();
    void folderChooser_data();
    void folderChooser();
};

void TestScopeDialog::folderChooser_data()
{
    // current is the dialog's folder and start the folder the chooser should open at. Both are
    // relative to a temporary directory in which only apps exists.
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("start");
    QTest::newRow("existing folder") << u"apps"_s << u"apps"_s;
    // The default folder is not made yet, so the chooser steps up one level to apps.
    QTest::newRow("default not made yet") << u"apps/Orvane Suite"_s << u"apps"_s;
    // Three missing levels are climbed before an existing folder is met.
    QTest::newRow("deeper") << u"apps/a/b/c"_s << u"apps"_s;
    // The trailing separator must not count as a level of its own, so the result is still apps and
    // not apps/missing.
    QTest::newRow("with a trailing separator") << u"apps/missing/"_s << u"apps"_s;
}

// The chooser opens at the nearest existing folder of the current choice, readable under the
// window's light text colour, and with its last row of buttons inside it.
void TestScopeDialog::folderChooser()
{
    QFETCH(QString, current);
    QFETCH(QString, start);
    // Removed with everything under it when the case ends, so rows never see each other's folders.
    QTemporaryDir temp;
    QVERIFY(QDir(temp.path()).mkpath(u"apps"_s));
    QWidget window;
    // The dialog and the chooser it opens inherit the installer's sheet through this parent, and
    // that sheet sets the colours checked below.
    window.setStyleSheet(InstallerWindow::styleSheetText());
    // A current-user scope, so the folder button is enabled and can be clicked.
    InstallationScopeDialog dialog({temp.filePath(current), false}, &window);
    QString opened;
    // Runs when the chooser is shown modally. Cleanup fails the case if this answer is never used.
    answerNextModal([&](QDialog& shown) {
        auto* chooser = qobject_cast<QFileDialog*>(&shown);
        QVERIFY(chooser);
        opened = chooser->directory().absolutePath();
        const QList<QAbstractItemView*> views = chooser->findChildren<QAbstractItemView*>();
        QVERIFY(!views.isEmpty());
        for (QAbstractItemView* view : views) {
            // Headers draw their sections from the sheet, not from the view's base colour.
            if (!view->isVisible() || view->inherits("QHeaderView"))
                continue;
            const QPalette palette = view->palette();
            // Lightness runs from 0 to 1, so text must differ from its background by more than
            // half the range: 0.9 on 0.2 passes, 0.6 on 0.3 fails.
            const qreal text = palette.color(QPalette::Text).lightnessF();
            const qreal base = palette.color(QPalette::Base).lightnessF();
            QVERIFY2(qAbs(text - base) > 0.5, qPrintable(view->objectName()));
        }
        const QRect inside = chooser->rect();
        for (QDialogButtonBox* box : chooser->findChildren<QDialogButtonBox*>()) {
            // Each button box's rectangle, mapped into chooser coordinates, must lie wholly within
            // the chooser, so no row of buttons is clipped.
            const QRect shownBox(box->mapTo(chooser, QPoint()), box->size());
            QVERIFY(inside.contains(shownBox));
        }
        // Rejecting is a cancelled chooser, so the dialog's folder must be left as it was, which
        // the last check confirms.
        shown.reject();
    });
    // Opens the chooser. The answer above records its directory and closes it before the click
    // returns.
    click(child<QPushButton>(dialog, u"scopeLocation"_s));
    // Both sides are made absolute, so the comparison does not depend on how the temporary path is
    // spelt.
    QCOMPARE(opened, QDir(temp.filePath(start)).absolutePath());
    QCOMPARE(dialog.installRoot(), temp.filePath(current));
}

void TestScopeDialog::initTestCase()
{
    // Standard locations point at test folders while this is on.
    QStandardPaths::setTestModeEnabled(true);
    // The default QSettings constructor used throughout takes its store from these two names, so
    // every case reads and writes the same one.
    QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
    QCoreApplication::setApplicationName(u"tst_scopedialog"_s);
    // A system with a folder for system-wide apps, so that the option can be chosen.
    qputenv("ProgramFiles", "/srv/Programs");
}

void TestScopeDialog::init()
{
    // Each case starts from empty settings, so settingsDefaults sees the fallback values whatever
    // ran before it.
    QSettings().clear();
}

void TestScopeDialog::cleanup()
{
    // Checked before clearing, so an answer that was queued but never used fails the case that
    // queued it. Clearing then keeps it from reaching the next case.
    QCOMPARE(pendingModalAnswers(), 0);
    QCOMPARE(pendingDirectoryChoices(), 0);
    clearModalAnswers();
    clearDirectoryChoices();
    QSettings().clear();
}

void TestScopeDialog::buildsTheDialog_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::newRow("current user") << false;
    QTest::newRow("system-wide") << true;
}

void TestScopeDialog::buildsTheDialog()
{
    QFETCH(bool, systemWide);
    QWidget window;
    // Built with a parent and never shown. The checks read the tree as constructed.
    InstallationScopeDialog dialog({kOldRoot, systemWide}, &window);

    QCOMPARE(dialog.objectName(), u"scopeDialog"_s);
    QCOMPARE(dialog.windowTitle(), u"Installation scope"_s);
    // Masks just these two flags, so other flags may be set as well.
    QCOMPARE(dialog.windowFlags() & (Qt::Dialog | Qt::FramelessWindowHint),
             Qt::Dialog | Qt::FramelessWindowHint);
    QVERIFY(dialog.isModal());
    // 540 wide, or wider where the font would otherwise cut an option's text.
    QCOMPARE(dialog.minimumWidth(), dialog.maximumWidth());
    QVERIFY(dialog.minimumWidth() >= 540);
    const QMargins margins = dialog.layout()->contentsMargins();
    // Each option's preferred width must fit between the layout's side margins, which is where the
    // width may grow past 540.
    for (int index : {0, 1})
        QVERIFY(option(dialog, index)->sizeHint().width() <=
                dialog.minimumWidth() - margins.left() - margins.right());
    QCOMPARE(dialog.parentWidget(), &window);
    // The sheet is set on the dialog itself.
    QCOMPARE(dialog.styleSheet(), installationScopeStyleSheet());

    QCOMPARE(child<QLabel>(dialog, u"scopeEyebrow"_s)->text(), u"INSTALLATION SETTINGS"_s);
    QCOMPARE(child<QLabel>(dialog, u"scopeTitle"_s)->text(), u"Choose installation scope"_s);
    QVERIFY(child<QLabel>(dialog, u"scopeMessage"_s)->wordWrap());
    // This system's texts, naming its own plug-in folder.
    const ScopeTexts texts = installationScopeTexts();
    QCOMPARE(child<QLabel>(dialog, u"scopeNote"_s)->text(), texts.pluginNote);
    QVERIFY(texts.pluginNote.contains(QDir::toNativeSeparators(obsPluginFolder())));
    QCOMPARE(option(dialog, 0)->text(), u"Install apps for the current user"_s);
    QCOMPARE(option(dialog, 1)->text(), texts.systemWideOption);
    // Exactly one option is checked, matching the scope passed in.
    QCOMPARE(option(dialog, 0)->isChecked(), !systemWide);
    QCOMPARE(option(dialog, 1)->isChecked(), systemWide);
    QCOMPARE(child<QPushButton>(dialog, u"scopeLocation"_s)->text(), u"Choose current-user apps folder…"_s);
    // The folder matters only for current-user installs, so the button is enabled only then.
    QCOMPARE(child<QPushButton>(dialog, u"scopeLocation"_s)->isEnabled(), !systemWide);
    QCOMPARE(child<QLabel>(dialog, u"scopePath"_s)->text(), QDir::toNativeSeparators(kOldRoot));
    QCOMPARE(child<QPushButton>(dialog, u"scopeCancel"_s)->text(), u"Cancel"_s);
    // Apply is the default button, so Enter applies.
    QVERIFY(child<QPushButton>(dialog, u"scopeApply"_s)->isDefault());

    // The keyboard focus rules come after all others, in the lilac of the palette.
    const QStringList rules = installationScopeStyleSheet().split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(rules.last().contains(":focus"_L1) && rules.last().contains("#a895ff"_L1));
    QVERIFY(rules.first().startsWith("QDialog#scopeDialog {"_L1));
}

void TestScopeDialog::folderButtonFollowsTheOption()
{
    // Starts system-wide and without a parent.
    InstallationScopeDialog dialog({kOldRoot, true});
    QPushButton* location = child<QPushButton>(dialog, u"scopeLocation"_s);
    QVERIFY(!location->isEnabled());
    // Set in code rather than clicked, so the button must follow any change of the checked option,
    // not only a click.
    option(dialog, 0)->setChecked(true);
    QVERIFY(location->isEnabled());
    option(dialog, 1)->setChecked(true);
    QVERIFY(!location->isEnabled());
}

void TestScopeDialog::applyAndCancel_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<int>("pick");       // option clicked: -1 none, else its index
    QTest::addColumn<bool>("choose");    // the folder button is pressed ...
    QTest::addColumn<QString>("chosen"); // ... and the chooser answers this (empty: cancelled)
    QTest::addColumn<QString>("close");  // "apply", "cancel" or "escape"
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QString>("root");         // the window's folder afterwards
    QTest::addColumn<bool>("systemWideAfter"); // the window's scope afterwards
    QTest::addColumn<bool>("stored");          // settings written

    // Starts as current user, then the system-wide option is clicked and applied. The scope
    // becomes system-wide, the folder stays the old root, and both keys are stored.
    QTest::newRow("apply system-wide")
        << false << 1 << false << QString() << u"apply"_s << true << kOldRoot << true << true;
    QTest::newRow("apply a folder, trailing separator dropped")
        << false << -1 << true << u"/data/apps/"_s << u"apply"_s << true << u"/data/apps"_s << false << true;
    // Starts system-wide, then the current-user option is clicked. The chooser returns
    // /data//x/./apps, which is cleaned to /data/x/apps and applied with the current-user scope.
    QTest::newRow("folder cleaned") << true << 0 << true << u"/data//x/./apps"_s << u"apply"_s << true
                                    << u"/data/x/apps"_s << false << true;
    // An empty answer is a cancelled chooser. The old root stays, and Apply still stores the
    // unchanged scope.
    QTest::newRow("chooser cancelled")
        << false << -1 << true << QString() << u"apply"_s << true << kOldRoot << false << true;
    // Cancel undoes the folder chosen in the dialog: the folder in use before it opened stays.
    QTest::newRow("folder chosen, then cancelled") << false << -1 << true << u"/data/apps"_s << u"cancel"_s
                                                   << false << kOldRoot << false << false;
    QTest::newRow("folder chosen, then escape") << false << -1 << true << u"/data/apps"_s << u"escape"_s
                                                << false << kOldRoot << false << false;
    // Rows closed by Cancel or Escape store nothing and leave the scope as it was passed in.
    QTest::newRow("system-wide picked, then escape")
        << false << 1 << false << QString() << u"escape"_s << false << kOldRoot << false << false;
    QTest::newRow("current user picked, then cancel")
        << true << 0 << false << QString() << u"cancel"_s << false << kOldRoot << true << false;
}

void TestScopeDialog::applyAndCancel()
{
    QFETCH(bool, systemWide);
    QFETCH(int, pick);
    QFETCH(bool, choose);
    QFETCH(QString, chosen);
    QFETCH(QString, close);
    QFETCH(bool, applied);
    QFETCH(QString, root);
    QFETCH(bool, systemWideAfter);
    QFETCH(bool, stored);

    QString caption;
    QString start;
    // The directory answer is queued only when the folder button will be pressed, since cleanup
    // requires that none be left over.
    if (choose) {
        // Records the caption and start folder the dialog asks with, and returns chosen, where an
        // empty string is a cancelled chooser.
        answerNextDirectoryChoice([&](QWidget*, const QString& askedCaption, const QString& startDirectory) {
            caption = askedCaption;
            start = startDirectory;
            return chosen;
        });
    }
    // Drives the dialog in the order a person would: option, then folder, then close.
    answerNextModal([&](QDialog& dialog) {
        if (pick >= 0)
            click(option(dialog, pick));
        if (choose)
            click(child<QPushButton>(dialog, u"scopeLocation"_s));
        // After a folder is chosen, the path label shows it cleaned and with native separators;
        // for example /data/apps/ is shown as /data/apps.
        if (!chosen.isEmpty())
            QCOMPARE(child<QLabel>(dialog, u"scopePath"_s)->text(),
                     QDir::toNativeSeparators(QDir::cleanPath(chosen)));
        if (close == "apply"_L1)
            click(child<QPushButton>(dialog, u"scopeApply"_s));
        else if (close == "cancel"_L1)
            click(child<QPushButton>(dialog, u"scopeCancel"_s));
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
    });

    // Runs the dialog, which edits scope in place only when applied, and returns whether it was
    // applied.
    InstallationScope scope{kOldRoot, systemWide};
    QCOMPARE(runInstallationScopeDialog(&scope, nullptr), applied);
    QCOMPARE(scope.installRoot, root);
    QCOMPARE(scope.systemWide, systemWideAfter);
    if (choose) {
        QCOMPARE(caption, u"Choose Orvane apps location"_s);
        // The directory answer is handed the root in use as it stands, even though that folder
        // need not exist here.
        QCOMPARE(start, kOldRoot);
    }

    const QSettings settings;
    // Both keys are written together or not at all.
    QCOMPARE(settings.contains(u"installation/root"_s), stored);
    QCOMPARE(settings.contains(u"installation/systemWide"_s), stored);
    if (stored) {
        QCOMPARE(settings.value(u"installation/root"_s).toString(), root);
        QCOMPARE(settings.value(u"installation/systemWide"_s).toBool(), systemWideAfter);
        // What was written reads back through readInstallationScope as the same scope.
        QCOMPARE(readInstallationScope().installRoot, root);
        QCOMPARE(readInstallationScope().systemWide, systemWideAfter);
    }
}

void TestScopeDialog::status_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<QString>("text");

    // The current-user text has no closing full stop, while the system-wide one ends with one.
    QTest::newRow("current user") << false
                                  << u"New apps will install to "_s +
                                         QDir::toNativeSeparators(u"/data/apps"_s);
    // Also when a folder is set: it is written, but not what the status tells.
    QTest::newRow("system-wide") << true
                                 << u"New apps will install system-wide under "_s +
                                        QDir::toNativeSeparators(u"/srv/Programs/Orvane Suite"_s) + u'.';
}

// Outside Windows: the folder system-wide installs go to on this system.
void TestScopeDialog::status()
{
    QFETCH(bool, systemWide);
    QFETCH(QString, text);
    // ProgramFiles is /srv/Programs for the whole test.
    QCOMPARE(installationScopeStatus({u"/data/apps"_s, systemWide}), text);
}

void TestScopeDialog::scopeTexts_data()
{
    // elevateWritableTargets set gives the fixed texts of the first two rows. Unset, it gives
    // texts that name the folders.
    QTest::addColumn<bool>("elevateWritableTargets");
    QTest::addColumn<QString>("systemWideFolder");
    QTest::addColumn<QString>("pluginFolder");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("available");

    const QString windowsOption = u"Install apps system-wide (requires administrator approval)"_s;
    const QString windowsNote =
        uR"(The OBS plugin uses OBS Studio's recommended C:\ProgramData\obs-studio\plugins location and always requires administrator approval.)"_s;
    const QString windowsStatus = u"New apps will install system-wide under Program Files."_s;
    QTest::newRow("Windows") << true << u"C:/Program Files/Orvane Suite"_s
                             << u"C:/ProgramData/obs-studio/plugins"_s << windowsOption << windowsNote
                             << windowsStatus << true;
    // Other drives for both folders, showing that these texts do not change with the folders.
    QTest::newRow("Windows, folders elsewhere")
        << true << u"D:/Apps/Orvane Suite"_s << u"E:/Data/obs-studio/plugins"_s << windowsOption
        << windowsNote << windowsStatus << true;

    const QString option = u"Install apps system-wide (administrator approval where needed)"_s;
    const QString approval = u"Administrator approval is asked for only where this account cannot write."_s;
    // Expected paths pass through native separators, as the dialog shows them, so the rows hold on
    // any host.
    const QString apps = QDir::toNativeSeparators(u"/opt/Orvane Suite"_s);
    const QString plugins = QDir::toNativeSeparators(u"/home/ada/.local/share/obs-studio/plugins"_s);
    QTest::newRow("elsewhere")
        << false << u"/opt/Orvane Suite"_s << u"/home/ada/.local/share/obs-studio/plugins"_s << option
        << u"System-wide apps go to %1, and the OBS plugin to OBS Studio's plugin folder %2. %3"_s.arg(
               apps, plugins, approval)
        << u"New apps will install system-wide under %1."_s.arg(apps) << true;
    // An empty system-wide folder changes the note and the status and makes the option
    // unavailable.
    QTest::newRow("elsewhere, no system-wide folder")
        << false << QString() << u"/home/ada/.local/share/obs-studio/plugins"_s << option
        << u"This system names no folder for system-wide apps. The OBS plugin uses OBS Studio's plugin "
           u"folder "
           u"%1. %2"_s.arg(plugins, approval)
        << u"New apps will install system-wide, but this system names no folder for them."_s << false;
}

void TestScopeDialog::scopeTexts()
{
    QFETCH(bool, elevateWritableTargets);
    QFETCH(QString, systemWideFolder);
    QFETCH(QString, pluginFolder);
    QFETCH(QString, option);
    QFETCH(QString, note);
    QFETCH(QString, status);
    QFETCH(bool, available);
    // Explicit folders, so the texts do not depend on the host.
    const ScopeTexts texts = installationScopeTexts(elevateWritableTargets, systemWideFolder, pluginFolder);
    QCOMPARE(texts.systemWideOption, option);
    QCOMPARE(texts.pluginNote, note);
    QCOMPARE(texts.systemWideStatus, status);
    QCOMPARE(texts.systemWideAvailable, available);
    // An option that would only fail cannot be chosen; one already chosen can still be left.
    for (const bool systemWide : {false, true}) {
        // For example, in the row without a system-wide folder, the option is disabled for a
        // current-user scope but enabled when the scope is already system-wide.
        InstallationScopeDialog dialog({u"/tmp/apps"_s, systemWide}, nullptr, texts);
        const QRadioButton* const systemWideRadio =
            dialog.findChildren<QRadioButton*>(u"scopeOption"_s).value(1);
        QVERIFY(systemWideRadio);
        QCOMPARE(systemWideRadio->text(), texts.systemWideOption);
        QCOMPARE(systemWideRadio->isEnabled(), available || systemWide);
    }
}

void TestScopeDialog::settingsDefaults()
{
    // Settings were cleared in init, so this reads the fallback values.
    const InstallationScope scope = readInstallationScope();
    QCOMPARE(scope.installRoot, defaultInstallRoot());
    QVERIFY(!scope.systemWide);
}

QTEST_MAIN(TestScopeDialog)
#include "tst_scopedialog.moc"
