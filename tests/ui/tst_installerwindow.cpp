// The dashboard window offscreen: its widgets, frameless behaviour, close question, catalog
// refresh against the loopback update host and the installer update offer.
#include "catalog/trustedstate.h"
#include "selfupdate/selfupdater_p.h"
#include "tests/support/signedfeed.h"
#include "tests/support/slowpackage.h"
#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"
#include "ui/directorychooser.h"
#include "ui/installerwindow.h"
#include "ui/modalseam.h"

#include <QAccessible>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// The version the tests give the application in initTestCase; the bundled catalog's texts in these
// tests expect it, while the feed below announces the newer 2026 - v0.8.19-alpha, so its products
// read as updates.
const QString kVersion = u"2026 - v0.8.18-alpha"_s;
// A Qt resource path: a window built from it shows the bundled catalog of three products, and a
// window whose chosen source fails to load reports this path as its manifest's source.
const QString kEmbedded = u":/orvane/manifest.json"_s;
// The route the loopback server answers for the signed feed; publish() serves the feed's detached
// signature at this same path with ".sig" appended.
const QString kFeedPath = u"/orvane-suite/windows-x64/manifest.json"_s;
// Where the feed's installer entry points; tests count requests for this path to tell whether the
// Setup update was downloaded at all.
const QString kSetupPath = u"/orvane-suite/installer/setup.exe"_s;
// The settings key holding the publishedAt of the newest adopted feed; rollback tests seed it, per
// user or machine-wide, to make a published feed look older than what was trusted before.
const QString kLatestKey = u"updates/latestPublishedAt"_s;
// 100000 bytes of 'S'; the feed's installer entry carries their digest and size, so serving
// exactly these bytes at kSetupPath passes verification.
const QByteArray kSetupBody = QByteArray(100000, 'S');

// An absolute URL on the loopback server; passed to the window's constructor or to refreshCatalog,
// it makes the window fetch and verify the feed.
QString feedUrl()
{
    return TestUpdateServer::url(kFeedPath).toString();
}

// Lowercase hex, since toHex yields lowercase; cardsShowTheirInstallations uppercases one digest
// to show a record still matches the catalog regardless of case.
QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One feed entry; its digest is taken of the id's own bytes, so these entries are listed and
// compared in these tests but not installed, and their version is one release above kVersion.
QJsonObject feedProduct(const QString& id)
{
    return QJsonObject{
        {u"id"_s, id},
        {u"name"_s, u"Orvane %1"_s.arg(id)},
        {u"version"_s, u"2026 - v0.8.19-alpha"_s},
        {u"installFolder"_s, id},
        {u"executable"_s, id + u".exe"_s},
        {u"url"_s, TestUpdateServer::url(u"/orvane-suite/%1.zip"_s.arg(id)).toString()},
        {u"sha256"_s, sha256Of(id.toUtf8())},
        {u"size"_s, 1234},
        {u"kind"_s, u"application"_s},
    };
}

// A signed feed catalog published at the given time; with an installer version it announces
// that installer, served from kSetupPath.
QJsonObject feed(const QDateTime& publishedAt, const QString& installerVersion = {})
{
    // Schema 2 with an expiry thirty days ahead keeps the feed valid whenever the test runs; two
    // products mean an adopted feed shows two cards against the bundled catalog's three.
    QJsonObject root{
        {u"schema"_s, 2},
        {u"suiteVersion"_s, u"2026 - v0.8.19-alpha"_s},
        {u"channel"_s, u"Beta"_s},
        {u"publishedAt"_s, publishedAt.toString(Qt::ISODate)},
        {u"expiresAt"_s, QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)},
        {u"products"_s, QJsonArray{feedProduct(u"encoder"_s), feedProduct(u"motion-editor"_s)}},
    };
    // With an empty version the installer key is left out entirely, which is how
    // catalogFromAFile-style and plain feed tests get no installer offer.
    if (!installerVersion.isEmpty())
        root.insert(u"installer"_s, QJsonObject{{u"version"_s, installerVersion},
                                                {u"url"_s, TestUpdateServer::url(kSetupPath).toString()},
                                                {u"sha256"_s, sha256Of(kSetupBody)},
                                                {u"size"_s, kSetupBody.size()}});
    // Returned unsigned: publish() serialises it and signs those exact bytes, so any later change
    // to the object needs a new publish().
    return root;
}

// An hour back keeps publishedAt in the past; with whole seconds, the one-second offset in
// rollbackProtection is a real difference and the stored ISO text equals
// published.toString(Qt::ISODate) exactly.
QDateTime anHourAgo()
{
    // Whole seconds, as the catalog carries them.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, Qt::UTC);
}

// findChild searches the whole tree and returns the first match or nullptr; callers dereference
// the result, so a renamed widget shows up as a crash rather than a failed check.
template <typename T = QWidget>
T* child(const QWidget& window, const QString& objectName)
{
    return window.findChild<T*>(objectName);
}

// The text of the status bar's message label, the one line the window uses for every notice and
// error.
QString statusText(const InstallerWindow& window)
{
    return child<QLabel>(window, u"globalStatus"_s)->text();
}

// An error is recognised only by this exact style sheet; setStatus with false clears the style
// sheet to empty, as statusLine checks.
bool statusIsError(const InstallerWindow& window)
{
    return child<QLabel>(window, u"globalStatus"_s)->styleSheet() == "color:#ff7188;"_L1;
}

// Runs what is already scheduled with zero delay (the installer offer among it).
QPushButton* titleBarButton(const InstallerWindow& window, const QString& toolTip)
{
    // The title bar's three small buttons share the object name "windowButton", so they are told
    // apart by tool tip; nullptr when no tool tip matches.
    for (QPushButton* button : window.findChildren<QPushButton*>(u"windowButton"_s)) {
        if (button->toolTip() == toolTip)
            return button;
    }
    return nullptr;
}

// QTRY_VERIFY spins the event loop until this callback has set the flag, giving the zero-delay
// work the window queued earlier, such as the installer offer, its turn first.
void runZeroDelayTimers()
{
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    QTRY_VERIFY(ran);
}

// What a screen reader announces for a widget.
QString accessibleText(QWidget* widget, QAccessible::Text which)
{
    // Widgets without an accessible interface give an empty string rather than a crash.
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(which) : QString();
}

// The focus chain as a keyboard user meets it, from the first Tab stop until it comes round again,
// each stop named as a screen reader announces it.
QStringList tabStops(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    // The first key press leaves whatever widget held the focus, so the list begins with the stop
    // after it; the walk ends when the focus returns to that first stop or vanishes.
    QStringList stops;
    QWidget* first = nullptr;
    // Forty presses bound the walk, so a chain that never closes ends the loop instead of hanging
    // the test.
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == first)
            break;
        if (!first)
            first = focused;
        stops.append(accessibleText(focused, QAccessible::Name));
    }
    return stops;
}

// The event carries both the widget-local and the global position and is delivered synchronously,
// so the window's position can be compared right after each call; buttons is the held state after
// the event.
void sendMouse(QWidget& window, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(position), QPointF(window.mapToGlobal(position)), button, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &event);
}

} // namespace

class InstallerWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every store the window touches is redirected into the temporary folder before any window
    // exists: standard paths in test mode, the settings file and the folder variables below.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_temp.isValid());
        QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
        QCoreApplication::setApplicationName(u"Orvane Suite"_s);
        QCoreApplication::setApplicationVersion(kVersion);
        // User-scope settings live in a file under the temporary folder, so QSettings().clear() in
        // init only ever touches that file.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_temp.filePath(u"settings"_s));
        // The application folders point into the temporary folder; install() and the location
        // tests rely on LOCALAPPDATA resolving to m_temp's "LOCALAPPDATA" entry.
        for (const char* name : {"LOCALAPPDATA", "ProgramData", "ProgramFiles"})
            qputenv(name, QFile::encodeName(m_temp.filePath(QString::fromLatin1(name))));
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        // The per-user cache of partial downloads.
        qputenv("HOME", QFile::encodeName(m_temp.filePath(u"home"_s)));
        // Ten milliseconds between resume attempts keeps the interrupted download in
        // offerDropsThePartialFileOfAnotherRelease quick.
        setResumeBackoff(std::chrono::milliseconds(10));
        // The machine-wide store of trusted dates too.
        qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(m_temp.filePath(u"registry"_s)));
        qunsetenv("ORVANE_REGISTRY_MACHINE_DIR");

        // The loopback server's certificate has to be accepted before the server is started and
        // any request is made.
        QVERIFY(trustTestCertificateAuthority());
        m_server = std::make_unique<TestUpdateServer>();
        QVERIFY(m_server->isListening());
        // Feed, signature and Setup requests from the application are routed to this server, so
        // the URLs in the feed never leave the machine.
        m_server->useAsApplicationProxy();
        // The private key that signs every published feed; the installer is expected to trust its
        // public half, while refusedKeyStatementSaysWhy uses a freshly made key instead.
        QFile key(QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
        m_key = key.readAll();
    }

    // Each test starts with no routes, empty user settings, an empty machine-wide trusted date and
    // no installations.
    void init()
    {
        m_server->reset();
        QSettings().clear();
        // The machine-wide date lives outside QSettings, so clear() does not reach it; resetting
        // it keeps a date stored by one test from refusing the next test's feed.
        QVERIFY(storeTrustedValue(TrustScope::Machine, kLatestKey, QString()));
        // Every test starts with nothing installed.
        QVERIFY(QDir(m_temp.filePath(u"LOCALAPPDATA"_s)).removeRecursively());
    }

    // Every queued dialog answer must have been used: a leftover means a dialog the test expected
    // never opened. Clearing afterwards keeps a stray answer from reaching the next test.
    void cleanup()
    {
        QCOMPARE(pendingModalAnswers(), 0);
        clearModalAnswers();
    }

    // Checks what a freshly built window looks like, from the bundled catalog, before it is shown.
    void widgetTreeAndStyle()
    {
        InstallerWindow window(kEmbedded);
        QCOMPARE(window.windowTitle(), u"Orvane Suite"_s);
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        // With no saved size the window takes its default; savedSize covers restoring and clamping
        // a stored one.
        QCOMPARE(window.size(), QSize(1120, 730));
        QCOMPARE(window.minimumSize(), QSize(920, 640));

        for (const char* name :
             {"surface",         "titleBar",      "brand",       "channelPill",  "closeButton",
              "scroll",          "page",          "hero",        "eyebrow",      "headline",
              "subhead",         "primaryButton", "heroVersion", "sectionTitle", "updateSummary",
              "secondaryButton", "textButton",    "statusBar",   "onlineDot",    "globalStatus",
              "buildLabel"})
            QVERIFY2(child(window, QString::fromLatin1(name)), name);
        // Three: the location, About and Minimize buttons; Close has its own object name and is
        // checked separately.
        QCOMPARE(window.findChildren<QPushButton*>(u"windowButton"_s).size(), 3);
        QCOMPARE(child<QLabel>(window, u"buildLabel"_s)->text(), u"Installer "_s + kVersion);
        QVERIFY(child(window, u"secondaryButton"_s)->isHidden());
        QCOMPARE(child<QPushButton>(window, u"textButton"_s)->text(), u"↻  Check for updates"_s);
        QCOMPARE(child<QPushButton>(window, u"closeButton"_s)->accessibleName(), u"Close"_s);

        // One rule per line: selector, a space, declarations in braces, each ending in a semicolon.
        QCOMPARE(window.styleSheet(), InstallerWindow::styleSheetText());
        // A selector without braces, a space, "{ ", one or more declarations each as text then ";
        // ", then "}". For example "* { color: #f4f3f8; }" matches with selector "*" and the one
        // declaration "color: #f4f3f8; ".
        const QRegularExpression rule(u"^[^{}]+ \\{ ([^;{}]+; )+\\}$"_s);
        const QStringList lines = window.styleSheet().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), u"* { color: #f4f3f8; }"_s);
        for (const QString& line : lines)
            QVERIFY2(rule.match(line).hasMatch(), qPrintable(line));

        // The embedded catalog, nothing installed.
        QCOMPARE(window.findChildren<QFrame*>(u"productCard"_s).size(), 3);
        QCOMPARE(statusText(window), u"Offline catalog ready · "_s + kVersion);
        QVERIFY(!statusIsError(window));
        QCOMPARE(child<QLabel>(window, u"heroVersion"_s)->text(), u"Alpha channel · "_s + kVersion);
        QCOMPARE(child<QLabel>(window, u"updateSummary"_s)->text(), u"3 available"_s);
        QCOMPARE(child<QPushButton>(window, u"primaryButton"_s)->text(), u"Install All"_s);
        QVERIFY(child(window, u"primaryButton"_s)->isEnabled());
        // A bundled catalog is not a verified feed, so no trusted date is recorded for it.
        QVERIFY(!QSettings().contains(kLatestKey));
    }

    void cardsShowTheirInstallations()
    {
        // Checks each card's state against the install records on disk and its labels, buttons and
        // colours for an update.
        InstallerWindow window(kEmbedded);
        const Manifest& manifest = window.currentManifest();
        const Product* encoder = window.productById(u"encoder"_s);
        const Product* motion = window.productById(u"motion-editor"_s);
        QVERIFY(encoder && motion);
        // Lookup by id is case-sensitive: "Encoder" does not find "encoder".
        QVERIFY(!window.productById(u"Encoder"_s));
        // The encoder installed from this catalog, the editor from an older release.
        install(*encoder, encoder->version, encoder->sha256.toUpper());
        install(*motion, u"2026 - v0.8.17-alpha"_s, motion->sha256);
        // install() only writes files; the cards read the install records when they are rebuilt.
        window.rebuildProductCards();

        QCOMPARE(window.cardStateFor(*encoder), CardState::Installed);
        QCOMPARE(window.cardStateFor(*motion), CardState::UpdateAvailable);
        // The third catalog product was not installed, so it stays not installed.
        QCOMPARE(window.cardStateFor(manifest.products.at(2)), CardState::NotInstalled);
        // The cards replaced by the rebuild are hidden until their deferred deletion.
        QFrame* motionCard = nullptr;
        // The last visible card whose accessible name matches wins; the hidden cards left by the
        // rebuild are skipped.
        for (QFrame* card : window.findChildren<QFrame*>(u"productCard"_s)) {
            if (!card->isHidden() && card->accessibleName() == motion->name)
                motionCard = card;
        }
        QVERIFY(motionCard);
        QCOMPARE(motionCard->findChild<QLabel*>(u"stateUpdate"_s)->text(), u"↑  Update available"_s);
        QCOMPARE(motionCard->findChild<QLabel*>(u"productVersion"_s)->text(),
                 u"Installed 2026 - v0.8.17-alpha  →  "_s + kVersion);
        QCOMPARE(motionCard->findChild<QPushButton*>(u"actionButton"_s)->text(), u"Update"_s);
        QVERIFY(!motionCard->findChild<QPushButton*>(u"changelogLink"_s)->isHidden());
        // Two: the editor's update and the third product's install; the encoder is current.
        QCOMPARE(child<QLabel>(window, u"updateSummary"_s)->text(), u"2 available"_s);
        QCOMPARE(child<QPushButton>(window, u"primaryButton"_s)->text(), u"Update All"_s);

        // The state label's colour follows its new object name once re-polished.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* state = motionCard->findChild<QLabel*>(u"stateUpdate"_s);
        QCOMPARE(state->palette().color(QPalette::WindowText), QColor(u"#d3caff"_s));
        // Reinstalled at the catalog's version, then only this card is refreshed: the same label
        // object is renamed and re-polished, not replaced.
        install(*motion, motion->version, motion->sha256);
        window.updateCardState(*motion);
        QCOMPARE(state->objectName(), u"stateReady"_s);
        QCOMPARE(state->palette().color(QPalette::WindowText), QColor(u"#58d7b2"_s));

        // A product the catalog does not list has no card; updateCardState has to return without
        // touching any card, so the test passes by not crashing.
        Product gone;
        gone.id = u"not-in-catalog"_s;
        window.updateCardState(gone);
    }

    void statusLine()
    {
        // Checks the error and normal looks of the status line, plain-text rendering and how a
        // long message is laid out.
        InstallerWindow window(kEmbedded);
        window.setStatus(u"Broken"_s, true);
        QCOMPARE(statusText(window), u"Broken"_s);
        QVERIFY(statusIsError(window));
        // The dot turns to the error colour with the text, and back.
        QCOMPARE(child(window, u"onlineDot"_s)->styleSheet(), u"color:#ff7188;"_s);
        // Messages may carry text from the network: never markup.
        window.setStatus(u"<img src=\"/etc/passwd\"><b>Fine</b>"_s, false);
        // Plain text shows the markup literally, so no image is loaded and no bold is applied.
        QCOMPARE(child<QLabel>(window, u"globalStatus"_s)->textFormat(), Qt::PlainText);
        // A non-error message clears both style sheets back to empty.
        QCOMPARE(child<QLabel>(window, u"globalStatus"_s)->styleSheet(), QString());
        QCOMPARE(child(window, u"onlineDot"_s)->styleSheet(), QString());

        // A message longer than the status bar keeps clear of the build label, and whole as text.
        const QString longMessage = u"SHA-256 verification failed "_s + QString(300, u'0');
        window.setStatus(longMessage, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QWidget* status = child(window, u"globalStatus"_s);
        // Retried because the layout settles only after the window is shown.
        QTRY_VERIFY(status->geometry().right() < child(window, u"buildLabel"_s)->geometry().left());
        QCOMPARE(statusText(window), longMessage);
        QCOMPARE(status->toolTip(), longMessage);
    }

    void aboutButtonOpensTheAboutDialog()
    {
        // The queued callback receives the dialog the click opens and records its title; cleanup
        // then checks the answer was consumed.
        InstallerWindow window(kEmbedded);
        QString title;
        answerNextModal([&title](QDialog& dialog) { title = dialog.windowTitle(); });
        titleBarButton(window, u"About Orvane Suite"_s)->click();
        QCOMPARE(title, u"About Orvane Suite"_s);
    }

    // Tab walks the title bar, the hero, the section header and then each card's actions in reading
    // order; Shift+Tab walks back. Every stop shows its focus and is run by Enter and by Space.
    void keyboardReachesEveryAction()
    {
        // Checks the Tab order both ways and that Enter, Return and Space each run a focused
        // button.
        InstallerWindow window(kEmbedded);
        window.show();
        // Keyboard focus only moves inside an active window, so the walk waits for activation.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QStringList expected{u"Installation location"_s, u"About Orvane Suite"_s, u"Minimize"_s, u"Close"_s,
                             u"Install All"_s,           u"Check for updates"_s};
        // Each card adds two stops: its action button, named "Install" plus the product's name
        // since nothing is installed, and its menu button.
        for (const Product& product : window.currentManifest().products)
            expected << u"Install "_s + product.name << u"More actions for "_s + product.name;
        const QStringList forward = tabStops(Qt::Key_Tab);
        QCOMPARE(forward.join(u" | "_s), expected.join(u" | "_s));
        // Shift+Tab meets the same stops in reverse, so the reversed list must equal the forward
        // one.
        QStringList backward = tabStops(Qt::Key_Tab, Qt::ShiftModifier);
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward.join(u" | "_s), expected.join(u" | "_s));

        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            // The dialog of the round before has given the activation back.
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QPushButton* about = titleBarButton(window, u"About Orvane Suite"_s);
            about->setFocus(Qt::TabFocusReason);
            QVERIFY(about->hasFocus());
            bool opened = false;
            answerNextModal([&opened](QDialog& dialog) {
                opened = dialog.windowTitle() == "About Orvane Suite"_L1;
                // Escape closes the About dialog; the check confirms it is gone before the modal
                // call returns.
                QTest::keyClick(&dialog, Qt::Key_Escape);
                QVERIFY(!dialog.isVisible());
            });
            // Return, Enter and Space must each open the dialog on their own, one round per key.
            QTest::keyClick(about, key);
            QVERIFY2(opened, qPrintable(QKeySequence(key).toString()));
        }
    }

    // Symbol-only controls and the cards name and describe themselves; a card's description follows
    // its state.
    void screenReadersHearNamesAndStates()
    {
        // Every symbol-only button must carry a spoken name and description; the "···" button
        // appears once per card.
        InstallerWindow window(kEmbedded);
        const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
        for (const QString& symbol : {u"⚙"_s, u"?"_s, u"−"_s, u"×"_s, u"···"_s, u"↻  Check for updates"_s}) {
            bool found = false;
            for (QPushButton* button : buttons) {
                if (button->text() != symbol)
                    continue;
                found = true;
                const QString name = accessibleText(button, QAccessible::Name);
                // The name must be words rather than the glyph: for "×" it is "Close", and for "↻
                // Check for updates" the arrow must not be part of it.
                QVERIFY2(!name.isEmpty() && !name.contains(symbol.front()), qPrintable(symbol));
                QVERIFY2(!accessibleText(button, QAccessible::Description).isEmpty(), qPrintable(symbol));
            }
            QVERIFY2(found, qPrintable(symbol));
        }

        // A card's description begins as "Not installed"; once an older version is installed it
        // names both versions.
        const Product* motion = window.productById(u"motion-editor"_s);
        QVERIFY(motion);
        QFrame* card = nullptr;
        for (QFrame* frame : window.findChildren<QFrame*>(u"productCard"_s)) {
            if (accessibleText(frame, QAccessible::Name) == motion->name)
                card = frame;
        }
        QVERIFY(card);
        QVERIFY2(accessibleText(card, QAccessible::Description).startsWith(u"Not installed. Version "_s),
                 qPrintable(accessibleText(card, QAccessible::Description)));
        // The same card object is refreshed in place, so its description changes without a
        // rebuild.
        install(*motion, u"2026 - v0.8.17-alpha"_s, motion->sha256);
        window.updateCardState(*motion);
        QCOMPARE(accessibleText(card, QAccessible::Description),
                 u"Update available. Installed 2026 - v0.8.17-alpha  →  "_s + kVersion + u"."_s);
    }

    // The product menu, a popup outside the window's tree, is named and gives its first enabled
    // item the focus once it shows: the item a screen reader announces (Qt sends the focus event of
    // the active item while assistive technology listens).
    void productMenuIsAnnounced()
    {
        // Checks that the product menu carries a spoken name and that its first enabled item holds
        // the focus.
        InstallerWindow window(kEmbedded);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Product& product = window.currentManifest().products.constFirst();
        QString name;
        QString focusedItem;
        // The callback receives the menu as it pops up; returning nullptr picks no action, so
        // nothing is copied or run.
        answerNextMenu([&](QMenu& menu) -> QAction* {
            QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(&menu);
            name = interface->text(QAccessible::Name);
            for (int i = 0; i < interface->childCount(); ++i) {
                if (interface->child(i)->state().focused)
                    focusedItem = interface->child(i)->text(QAccessible::Name);
            }
            return nullptr;
        });
        // The first "More actions" button belongs to the first catalog product, whose name the
        // menu's title should carry.
        window.findChildren<QPushButton*>(u"moreButton"_s).constFirst()->click();
        QCOMPARE(name, u"Actions for "_s + product.name);
        QCOMPARE(focusedItem, u"Copy version"_s);
    }

    void scopeButtonAppliesTheChosenLocation()
    {
        // Checks that accepting the location dialog as it stands stores the default root and
        // reports it in the status line.
        InstallerWindow window(kEmbedded);
        // Accepting the location dialog without changes keeps the default root, which is then
        // stored and announced.
        answerNextModal(QDialog::Accepted);
        titleBarButton(window, u"Installation location"_s)->click();
        // The default root follows from the LOCALAPPDATA variable set in initTestCase.
        const QString root = m_temp.filePath(u"LOCALAPPDATA/Orvane Suite"_s);
        QCOMPARE(statusText(window), u"New apps will install to "_s + QDir::toNativeSeparators(root));
        QCOMPARE(QSettings().value(u"installation/root"_s).toString(), root);
    }

    // A folder chosen in the scope dialog and then cancelled is not used: the dialog opens again
    // on the folder in use before.
    void scopeCancelKeepsTheFolderInUse()
    {
        InstallerWindow window(kEmbedded);
        const QString root = m_temp.filePath(u"LOCALAPPDATA/Orvane Suite"_s);
        // The folder picker opened from the location dialog will return this path without showing
        // anything.
        answerNextDirectoryChoice(m_temp.filePath(u"cancelled"_s));
        answerNextModal([](QDialog& dialog) {
            // The location button picks the queued folder, then Cancel dismisses the dialog with
            // that choice unsaved.
            dialog.findChild<QPushButton*>(u"scopeLocation"_s)->click();
            dialog.findChild<QPushButton*>(u"scopeCancel"_s)->click();
        });
        titleBarButton(window, u"Installation location"_s)->click();
        QString shown;
        // The second opening only reads the path the dialog shows, then rejects it.
        answerNextModal([&shown](QDialog& dialog) {
            shown = dialog.findChild<QLabel*>(u"scopePath"_s)->text();
            dialog.reject();
        });
        titleBarButton(window, u"Installation location"_s)->click();
        QCOMPARE(shown, QDir::toNativeSeparators(root));
        // Neither the cancelled folder nor the rejected second dialog leaves a stored root.
        QVERIFY(!QSettings().contains(u"installation/root"_s));
    }

    // A saved size is raised to the 920 by 640 minimum dimension by dimension: 800 by 500 becomes
    // 920 by 640, while 1000 by 500 keeps its width and becomes 1000 by 640; no saved size gives
    // the 1120 by 730 default.
    void savedSize_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QSize>("restored");
        QTest::newRow("too small") << QSize(800, 500) << QSize(920, 640);
        QTest::newRow("too low") << QSize(1000, 500) << QSize(1000, 640);
        QTest::newRow("none") << QSize() << QSize(1120, 730);
    }

    // Checks that the window applies a saved size, raised to the minimum, when it is built.
    void savedSize()
    {
        QFETCH(QSize, saved);
        QFETCH(QSize, restored);
        // Written before construction because the window reads the saved size while it is built.
        if (saved.isValid())
            QSettings().setValue(u"window/size"_s, saved);
        InstallerWindow window(kEmbedded);
        QCOMPARE(window.size(), restored);
    }

    // Closed maximised: the size it returns to and the maximised state are kept, and it opens so.
    void maximisedStateIsKept()
    {
        {
            InstallerWindow window(kEmbedded);
            window.resize(1000, 700);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // A double-click on the title bar maximises.
            QTest::mouseDClick(&window, Qt::LeftButton, {}, QPoint(400, 30));
            QTRY_VERIFY(window.isMaximized());
            QVERIFY(window.close());
        }
        // The saved size is the normal size, 1000 by 700, not the maximised one.
        QCOMPARE(QSettings().value(u"window/size"_s).toSize(), QSize(1000, 700));
        QCOMPARE(QSettings().value(u"window/maximized"_s).toBool(), true);

        InstallerWindow window(kEmbedded);
        window.show();
        // Retried because the maximised state is applied asynchronously once the window is shown.
        QTRY_VERIFY(window.isMaximized());
        QTest::mouseDClick(&window, Qt::LeftButton, {}, QPoint(400, 30));
        QTRY_VERIFY(!window.isMaximized());
        QTRY_COMPARE(window.size(), QSize(1000, 700));
        QVERIFY(window.close());
        QCOMPARE(QSettings().value(u"window/maximized"_s).toBool(), false);
    }

    // At x = 400, a left press at y = 64 still drags and one at y = 65 does not; the right button
    // never drags.
    void titleBarDragging_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("left at 64") << 64 << int(Qt::LeftButton) << true;
        QTest::newRow("left at 65") << 65 << int(Qt::LeftButton) << false;
        QTest::newRow("right in the bar") << 30 << int(Qt::RightButton) << false;
    }

    // Checks which presses drag the window and that a move with no button held leaves it in place.
    void titleBarDragging()
    {
        QFETCH(int, y);
        QFETCH(int, button);
        QFETCH(bool, moves);

        InstallerWindow window(kEmbedded);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPoint start = window.pos();
        const QPoint press(400, y);
        // The data columns hold ints, converted back to the enum here.
        const auto held = Qt::MouseButton(button);
        sendMouse(window, QEvent::MouseButtonPress, press, held, held);
        // A drag moves the window by the pointer's own offset: 30 right, 20 down.
        sendMouse(window, QEvent::MouseMove, press + QPoint(30, 20), Qt::NoButton, held);
        QCOMPARE(window.pos(), moves ? start + QPoint(30, 20) : start);

        // A move without the left button held never drags, even before the release arrives.
        const QPoint now = window.pos();
        // Buttons says nothing is held, though no release has been sent yet.
        sendMouse(window, QEvent::MouseMove, press + QPoint(60, 60), Qt::NoButton, Qt::NoButton);
        QCOMPARE(window.pos(), now);
        // The release ends the press so nothing stays pending once the window is destroyed.
        sendMouse(window, QEvent::MouseButtonRelease, press, held, Qt::NoButton);
    }

    // Points near the edges of the default 1120 by 730 window: the bottom row at y = 728 lies 2
    // pixels above the bottom edge and the bottom-left corner row 4 pixels above it at x = 3; the
    // inside row is far from every edge.
    void borderBandShowsTheResizeDirection_data()
    {
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<int>("shape");
        QTest::newRow("left edge") << QPoint(2, 300) << int(Qt::SizeHorCursor);
        QTest::newRow("bottom edge") << QPoint(500, 728) << int(Qt::SizeVerCursor);
        QTest::newRow("top left corner") << QPoint(1, 1) << int(Qt::SizeFDiagCursor);
        QTest::newRow("bottom left corner") << QPoint(3, 726) << int(Qt::SizeBDiagCursor);
        QTest::newRow("inside") << QPoint(500, 300) << int(Qt::ArrowCursor);
    }

    // Checks the cursor shape the window shows for a point near an edge or corner, and the arrow
    // well inside.
    void borderBandShowsTheResizeDirection()
    {
        QFETCH(QPoint, position);
        QFETCH(int, shape);
        InstallerWindow window(kEmbedded);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWindow* handle = window.windowHandle();
        // Into the band and, for the inside row, out of it again.
        for (const QPoint point : {QPoint(1, 400), position}) {
            QMouseEvent move(QEvent::MouseMove, QPointF(point), QPointF(handle->mapToGlobal(point)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            // Sent to the QWindow, whose cursor is read back below.
            QCoreApplication::sendEvent(handle, &move);
        }
        QTRY_COMPARE(int(handle->cursor().shape()), shape);
    }

    // Offscreen, like an X server without a window manager, the system cannot resize the window:
    // it follows the pointer itself, and a press in the band does not reach the widgets below.
    void resizesItselfWithoutAWindowManager()
    {
        // Checks that a drag from the bottom-right corner resizes the window, and that a move
        // after the release does nothing.
        InstallerWindow window(kEmbedded);
        window.move(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWindow* handle = window.windowHandle();
        const auto send = [handle](QEvent::Type type, QPoint point, Qt::MouseButton button,
                                   Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(point), QPointF(handle->mapToGlobal(point)), button, buttons,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(handle, &event);
        };
        // Two pixels inside the bottom-right corner of the 1120 by 730 window.
        const QPoint corner(1118, 728);
        send(QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, corner + QPoint(-40, 50), Qt::NoButton, Qt::LeftButton);
        // The bottom-right corner follows the pointer: width 1120 − 40 = 1080, height 730 + 50 =
        // 780, the top-left staying at (100, 100).
        QCOMPARE(window.geometry(), QRect(100, 100, 1080, 780));
        send(QEvent::MouseButtonRelease, corner + QPoint(-40, 50), Qt::LeftButton, Qt::NoButton);
        // After the release a move, even one far outside the window, no longer resizes.
        send(QEvent::MouseMove, corner + QPoint(100, 100), Qt::NoButton, Qt::NoButton);
        QCOMPARE(window.geometry(), QRect(100, 100, 1080, 780));
    }

    void closeQuestionWhileInstalling()
    {
        // A package that trickles in keeps the engine busy until the job is cancelled.
        const Product product = slowlyServedProduct(*m_server);

        // Checks that closing while a job runs asks first, that keeping it refuses the close, and
        // that confirming cancels the job.
        InstallerWindow window(kEmbedded);
        window.show();
        // The third argument is the install target; its lock file appears beside it with
        // ".orvane-lock" appended.
        window.installEngine().start(product, m_temp.path(), m_temp.filePath(u"slow-install"_s));
        QVERIFY(window.installEngine().isBusy());

        answerNextModal([](QDialog& box) {
            QCOMPARE(box.windowTitle(), u"Cancel installation?"_s);
            // Themed as the other dialogs: a heading, the message, and the keeping button in focus.
            QVERIFY(box.windowFlags().testFlag(Qt::FramelessWindowHint));
            QCOMPARE(box.findChild<QLabel*>(u"dialogTitle"_s)->text(), u"Cancel installation?"_s);
            QVERIFY(box.findChild<QLabel*>(u"dialogMessage"_s)->text().contains(u"still installing files"_s));
            // The dialog carries exactly three labels, the heading and message among them.
            QVERIFY(box.findChildren<QLabel*>().size() == 3);
            auto* keep = box.findChild<QPushButton*>(u"dialogCancel"_s);
            QCOMPARE(keep->text(), u"Keep installing"_s);
            QVERIFY(keep->isDefault());
            QVERIFY(keep->icon().isNull());
            QCOMPARE(box.findChild<QPushButton*>(u"dialogDanger"_s)->text(), u"Cancel and close"_s);
            // Rejecting the question keeps the installation running.
            box.done(QDialog::Rejected);
        });
        // The refused close saves nothing, so the size key is still absent.
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(!QSettings().contains(u"window/size"_s));

        const QString lock = m_temp.filePath(u"slow-install.orvane-lock"_s);
        // Waiting for the lock file ensures the job has really begun writing before the close is
        // confirmed.
        QTRY_VERIFY(QFileInfo::exists(lock));
        answerNextModal(QDialog::Accepted);
        // Confirming makes close() cancel the job and wait for it, then save the size as on any
        // close.
        QVERIFY(window.close());
        QCOMPARE(QSettings().value(u"window/size"_s).toSize(), window.size());
        // The close waited for the cancelled job, which cleaned up after itself.
        QVERIFY(!window.installEngine().isBusy());
        QVERIFY(!QFileInfo::exists(lock));
    }

    void closeWhenIdleSavesTheSize()
    {
        // Checks that a close with no job running succeeds and saves the window's size.
        InstallerWindow window(kEmbedded);
        window.show();
        window.resize(1000, 700);
        QVERIFY(window.close());
        QCOMPARE(QSettings().value(u"window/size"_s).toSize(), QSize(1000, 700));
    }

    void signedFeedIsAdoptedAndRemembered()
    {
        // Checks that a valid signed feed replaces the bundled catalog and that its publishedAt is
        // stored as the trusted date.
        const QDateTime published = anHourAgo();
        publish(feed(published));
        InstallerWindow window(feedUrl());
        QCOMPARE(window.currentManifest().products.size(), 2);
        QVERIFY(window.currentManifest().signedFeed);
        QCOMPARE(statusText(window), u"Signed catalog verified · 2026 - v0.8.19-alpha"_s);
        QCOMPARE(child<QLabel>(window, u"heroVersion"_s)->text(), u"Beta channel · 2026 - v0.8.19-alpha"_s);
        // The stored date is exactly the feed's publishedAt, written in UTC, hence the trailing Z.
        QCOMPARE(QSettings().value(kLatestKey).toString(), published.toString(Qt::ISODate));
        QVERIFY(QSettings().value(kLatestKey).toString().endsWith(u'Z'));
        // This feed announces no installer, so the installer update button stays hidden.
        QVERIFY(child(window, u"secondaryButton"_s)->isHidden());
    }

    void rollbackProtection_data()
    {
        // The newest trusted date is kept per user and machine-wide; the newer of the two counts.
        QTest::addColumn<bool>("machineWide");
        // The offset is added to the feed's publishedAt to get the stored date: 0 stores the same
        // second and the feed is adopted; 1 stores a date one second later, so the feed is older
        // and refused; −60 stores a minute earlier and the feed is adopted.
        QTest::addColumn<int>("storedOffset");
        QTest::addColumn<bool>("adopted");
        for (const bool machineWide : {false, true}) {
            const char* scope = machineWide ? "machine-wide" : "per user";
            QTest::addRow("%s, equal", scope) << machineWide << 0 << true;
            QTest::addRow("%s, one second older than trusted", scope) << machineWide << 1 << false;
            QTest::addRow("%s, newer than trusted", scope) << machineWide << -60 << true;
        }
    }

    // Checks adoption or refusal of a feed against a trusted date stored in one scope.
    void rollbackProtection()
    {
        QFETCH(bool, machineWide);
        QFETCH(int, storedOffset);
        QFETCH(bool, adopted);

        const QDateTime published = anHourAgo();
        const QString stored = published.addSecs(storedOffset).toString(Qt::ISODate);
        const TrustScope scope = machineWide ? TrustScope::Machine : TrustScope::User;
        // Only the chosen scope gets a date; the other was emptied by init.
        QVERIFY(storeTrustedValue(scope, kLatestKey, stored));
        publish(feed(published));

        InstallerWindow window(kEmbedded);
        const QString heroBefore = child<QLabel>(window, u"heroVersion"_s)->text();
        // Refreshing a window that already shows the bundled catalog tests the refusal path where
        // a catalog is on screen.
        window.refreshCatalog(feedUrl());
        QCOMPARE(window.currentManifest().signedFeed, adopted);
        if (adopted) {
            // Stored in both (the tests run as an administrator).
            QCOMPARE(QSettings().value(kLatestKey).toString(), published.toString(Qt::ISODate));
            QCOMPARE(trustedValue(TrustScope::Machine, kLatestKey), published.toString(Qt::ISODate));
            QVERIFY(!statusIsError(window));
        } else {
            QCOMPARE(statusText(window),
                     u"The update catalog was rejected because it is older than the last trusted catalog."_s);
            QVERIFY(statusIsError(window));
            // A refusal leaves the stored date untouched and keeps the three bundled products and
            // the hero line.
            QCOMPARE(trustedValue(scope, kLatestKey), stored);
            QCOMPARE(window.currentManifest().products.size(), 3);
            QCOMPARE(child<QLabel>(window, u"heroVersion"_s)->text(), heroBefore);
        }
    }

    // Refused as older at start-up, with nothing shown yet: the window falls back to the local or
    // embedded catalog and says why, as for any other refusal.
    void refusedFeedAtStartFallsBack()
    {
        // The user-scope date is one minute newer than the feed, so the feed is refused while the
        // window is being built.
        const QDateTime published = anHourAgo();
        QSettings().setValue(kLatestKey, published.addSecs(60).toString(Qt::ISODate));
        publish(feed(published));
        InstallerWindow window(feedUrl());
        QCOMPARE(window.currentManifest().products.size(), 3);
        QVERIFY(!window.currentManifest().signedFeed);
        QCOMPARE(statusText(window),
                 u"The update catalog was rejected because it is older than the last trusted catalog."_s);
        QVERIFY(statusIsError(window));
        QCOMPARE(child<QLabel>(window, u"updateSummary"_s)->text(), u"3 available"_s);
        QCOMPARE(child<QPushButton>(window, u"primaryButton"_s)->text(), u"Install All"_s);
        QCOMPARE(child<QLabel>(window, u"heroVersion"_s)->text(), u"Alpha channel · "_s + kVersion);
    }

    void feedUnavailableKeepsTheShownCatalog()
    {
        // The feed route answers "not found", so the refresh cannot reach any catalog.
        m_server->setRoute(kFeedPath, TestResponse::notFound());
        InstallerWindow window(kEmbedded);
        window.refreshCatalog(feedUrl());
        // The embedded catalog is no verified one, and the line does not say so.
        QVERIFY2(
            statusText(window).startsWith(u"Secure update feed unavailable; keeping the local catalog. "_s),
            qPrintable(statusText(window)));
        QVERIFY(statusIsError(window));
        QCOMPARE(window.currentManifest().products.size(), 3);
        // The bundled catalog stays, unsigned.
        QVERIFY(!window.currentManifest().signedFeed);
    }

    // A refused key statement keeps the shown catalog and names its reason.
    void refusedKeyStatementSaysWhy()
    {
        // The feed itself is validly signed; only the key statement beside it is refused.
        publish(feed(anHourAgo()));
        // A freshly made key, unknown to the installer, both signs the key statement and is named
        // in it, with an expiry nine days ahead.
        const QByteArray stranger = createSigningKey();
        publishKeyStatement(
            *m_server, u"/orvane-suite/windows-x64/"_s,
            testKeyStatement(2, 1, stranger, {stranger}, QDateTime::currentDateTimeUtc().addDays(9)),
            stranger);
        InstallerWindow window(kEmbedded);
        window.refreshCatalog(feedUrl());
        QCOMPARE(statusText(window), u"Secure update feed unavailable; keeping the local catalog. The update "
                                     u"key statement names a root key this installer does not trust."_s);
        QVERIFY(statusIsError(window));
        QVERIFY(!window.currentManifest().signedFeed);
    }

    void unloadableSourceFallsBackToTheEmbeddedCatalog_data()
    {
        // Two sources that fail at construction: the feed answering "not found" and a local file
        // that does not exist.
        QTest::addColumn<QString>("source");
        QTest::newRow("feed unavailable at start") << feedUrl();
        QTest::newRow("missing local file") << m_temp.filePath(u"nowhere/manifest.json"_s);
    }

    // Checks that a window built from either failing source shows the bundled catalog and reports
    // the failure as an error.
    void unloadableSourceFallsBackToTheEmbeddedCatalog()
    {
        QFETCH(QString, source);
        m_server->setRoute(kFeedPath, TestResponse::notFound());
        InstallerWindow window(source);
        QCOMPARE(window.currentManifest().products.size(), 3);
        // The fallback is the embedded resource itself, reported as the manifest's source.
        QCOMPARE(window.currentManifest().source, kEmbedded);
        // The stand-in is announced, with the reason the chosen source failed.
        QVERIFY2(statusText(window).startsWith(u"Update feed unavailable; using bundled catalog. "_s),
                 qPrintable(statusText(window)));
        QVERIFY(statusIsError(window));
        // A fallback catalog records no trusted date.
        QVERIFY(!QSettings().contains(kLatestKey));
    }

    void catalogFromAFileNeverOffersTheInstaller()
    {
        // Checks that a catalog without an installer entry offers no update and ignores a direct
        // start request.
        InstallerWindow window(kEmbedded);
        // Any queued offer would have run here; none opens because this catalog has no installer
        // entry.
        runZeroDelayTimers();
        QVERIFY(child(window, u"secondaryButton"_s)->isHidden());
        const QString before = statusText(window);
        // Called directly, the update start does nothing visible: the status line keeps its text.
        window.startInstallerUpdate();
        QCOMPARE(statusText(window), before);
    }

    void installerOfferedOncePerVersion()
    {
        // Checks that a newer installer is offered once by dialog and afterwards only through the
        // button.
        publish(feed(anHourAgo(), u"2026 - v0.9.0-alpha"_s));
        int offers = 0;
        QString offered;
        // The dialog is counted, its version label read, and the offer declined.
        answerNextModal([&](QDialog& dialog) {
            ++offers;
            if (const auto* version = dialog.findChild<QLabel*>(u"updateVersion"_s))
                offered = version->text();
            dialog.reject();
        });
        InstallerWindow window(feedUrl());
        runZeroDelayTimers();
        QCOMPARE(offers, 1);
        // The label spells "VERSION" in capitals, followed by two spaces and the offered version.
        QCOMPARE(offered, u"VERSION  2026 - v0.9.0-alpha"_s);
        QPushButton* button = child<QPushButton>(window, u"secondaryButton"_s);
        QVERIFY(!button->isHidden());
        QVERIFY(button->isEnabled());
        // The summary counts the installer and the feed's two product updates.
        QCOMPARE(child<QLabel>(window, u"updateSummary"_s)->text(), u"Installer + 2 app update(s)"_s);

        // The same version again: the button stays, the dialog does not come back.
        window.refreshCatalog(feedUrl());
        runZeroDelayTimers();
        QCOMPARE(offers, 1);
        QVERIFY(!button->isHidden());
        // The offer was declined, so the Setup was never requested.
        QVERIFY(m_server->requestedPaths().count(kSetupPath.toUtf8()) == 0);
    }

    // What an interrupted download of an earlier installer release left is dropped once the
    // catalog offers another one.
    void offerDropsThePartialFileOfAnotherRelease()
    {
        // An earlier release of 300000 bytes, served with ranges and cut off after the first
        // 50000, leaves a partial file keyed by its digest.
        const QByteArray earlier(300000, 'E');
        TestResponse cut = TestResponse::ranged(earlier);
        cut.cutAfter = 50000;
        m_server->setRoute(kSetupPath, cut);
        InstallerRelease release;
        release.version = u"2026 - v0.8.9"_s;
        release.url = TestUpdateServer::url(kSetupPath).toString();
        release.sha256 = sha256Of(earlier);
        release.size = earlier.size();
        // The download fails at the cut, keeping the partial file in the per-user cache under
        // HOME.
        QVERIFY(!downloadInstallerRelease(release, nullptr, {}).success);
        const QString partial = QDir(partialDownloadFolder()).filePath(release.sha256 + u".partial"_s);
        QVERIFY(QFile::exists(partial));

        // The feed now offers a different version, whose digest names a different partial file.
        publish(feed(anHourAgo(), u"2026 - v0.9.0-alpha"_s));
        answerNextModal(QDialog::Rejected);
        // Declining the offer is enough: the earlier partial file is removed once the offer is
        // made.
        InstallerWindow window(feedUrl());
        runZeroDelayTimers();
        QVERIFY(!child(window, u"secondaryButton"_s)->isHidden());
        QVERIFY(!QFile::exists(partial));
    }

    void acceptedUpdateWhoseSetupCannotStartKeepsTheWindow()
    {
        // Checks that an accepted update downloads and verifies the Setup once, and that a Setup
        // that cannot start keeps the window open.
        publish(feed(anHourAgo(), u"2026 - v0.9.0-alpha"_s));
        // Exactly kSetupBody is served, so the digest and size in the feed match.
        m_server->setRoute(kSetupPath, TestResponse::ok(kSetupBody));
        answerNextModal(QDialog::Accepted);
        InstallerWindow window(feedUrl());
        window.show();
        runZeroDelayTimers();
        QPushButton* button = child<QPushButton>(window, u"secondaryButton"_s);
        // While downloading, the button is disabled and the status names the signed download.
        QVERIFY(!button->isEnabled());
        QCOMPARE(statusText(window), u"Downloading the signed Orvane Suite Setup update…"_s);

        // The downloaded Setup is no program this system can start.
        QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 30000);
        QCOMPARE(statusText(window), u"Could not start the verified Orvane Suite Setup update."_s);
        QVERIFY(statusIsError(window));
        QVERIFY(window.isVisible());
        // One request: the failed start does not retry the download.
        QCOMPARE(m_server->requestedPaths().count(kSetupPath.toUtf8()), 1);
    }

    void downloadProgressTexts_data()
    {
        QTest::addColumn<QString>("resume"); // the updater's notice before the progress, if any
        QTest::addColumn<qlonglong>("received");
        QTest::addColumn<qlonglong>("total");
        QTest::addColumn<QString>("text");
        // Percentages are rounded down: 1023 of 1024 is 99.9 % and shows 99 %, 512 of 1024 shows
        // 50 %, and a total of 0 shows no percentage.
        QTest::newRow("no total") << QString() << 5LL << 0LL << u"Downloading installer update…"_s;
        QTest::newRow("50 %") << QString() << 512LL << 1024LL << u"Downloading installer update · 50%"_s;
        QTest::newRow("99 %") << QString() << 1023LL << 1024LL << u"Downloading installer update · 99%"_s;
        // Any non-empty resume value other than "drop" and "start over" announces a plain resume;
        // "drop" adds the lost connection.
        QTest::newRow("resumed") << u"earlier attempt"_s << 512LL << 1024LL
                                 << u"Resuming the installer update download · 50%"_s;
        QTest::newRow("connection lost")
            << u"drop"_s << 1023LL << 1024LL
            << u"Connection lost; resuming the installer update download · 99%"_s;
        // The kept bytes were of no use: the download starts over and says no more that it resumes.
        QTest::newRow("started over")
            << u"start over"_s << 512LL << 1024LL << u"Downloading installer update · 50%"_s;
    }

    // Checks the status text the window shows for each resume notice followed by a progress
    // report.
    void downloadProgressTexts()
    {
        QFETCH(QString, resume);
        QFETCH(qlonglong, received);
        QFETCH(qlonglong, total);
        QFETCH(QString, text);
        InstallerWindow window(kEmbedded);
        if (!resume.isEmpty()) {
            // Half the received bytes stand for what was kept; the second argument is true only
            // for the "drop" row.
            window.onInstallerDownloadResuming(received / 2, resume == "drop"_L1);
            QVERIFY(statusText(window).endsWith(u"resuming the installer update download…"_s,
                                                Qt::CaseInsensitive));
            QVERIFY(!statusIsError(window));
        }
        if (resume == "start over"_L1) {
            // Zero kept bytes means starting over, which turns the line back into a plain download
            // notice.
            window.onInstallerDownloadResuming(0, false);
            QCOMPARE(statusText(window), u"Downloading installer update…"_s);
        }
        window.onInstallerDownloadProgress(received, total);
        QCOMPARE(statusText(window), text);
        QVERIFY(!statusIsError(window));
    }

    void failedDownloadShowsItsMessage()
    {
        // Checks that a failed download shows its message as an error and enables the update
        // button again.
        InstallerWindow window(kEmbedded);
        // A failed download shows the updater's own message as an error and enables the button
        // again for another try.
        window.onInstallerDownloadFinished(false, QString(), QString(), u"Download cancelled."_s);
        QCOMPARE(statusText(window), u"Download cancelled."_s);
        QVERIFY(statusIsError(window));
        QVERIFY(child(window, u"secondaryButton"_s)->isEnabled());
    }

    // One long name and tagline: the cards keep to the page's width at the window's minimum size,
    // their state and buttons in view, the texts elided with the whole text as tool tip and name.
    void longNamesKeepTheCardsInside()
    {
        // "Orvane Encoder " followed by the 29-character phrase eight times, 247 characters in
        // all, written with a long tagline and an unbroken description into a local catalog file.
        const QString name = u"Orvane Encoder "_s + QString(u"Extraordinarily Long Edition "_s).repeated(8);
        QJsonObject catalog = feed(anHourAgo());
        QJsonArray products = catalog.value("products"_L1).toArray();
        QJsonObject first = products.at(0).toObject();
        first.insert("name"_L1, name);
        first.insert("tagline"_L1, QString(u"A tagline that does not stop "_s).repeated(6));
        first.insert("description"_L1, u"Unbreakable"_s + QString(200, u'x'));
        products.replace(0, first);
        catalog.insert("products"_L1, products);
        const QString path = m_temp.filePath(u"long-names.json"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(catalog).toJson());
        file.close();

        // A file path loads the catalog as a local one, so its two products become the cards.
        InstallerWindow window(path);
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* scroll = child<QScrollArea>(window, u"scroll"_s);
        QVERIFY(scroll);
        // Retried because the layout settles after the window is shown; no horizontal scrolling
        // may be possible at the minimum size.
        QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        const QRect viewport = scroll->viewport()->rect();
        const QList<QFrame*> cards = window.findChildren<QFrame*>(u"productCard"_s);
        QCOMPARE(cards.size(), 2);
        for (QFrame* card : cards) {
            for (const char* objectName : {"actionButton", "moreButton"}) {
                auto* button = card->findChild<QPushButton*>(QString::fromLatin1(objectName));
                const QRect shown(button->mapTo(scroll->viewport(), QPoint()), button->size());
                // The buttons' right edges lie inside the visible viewport.
                QVERIFY2(viewport.contains(shown.topRight()), objectName);
            }
            QLabel* state = card->findChild<QLabel*>(u"stateMissing"_s);
            QVERIFY(state && !state->text().isEmpty());
            QVERIFY(viewport.contains(
                QRect(state->mapTo(scroll->viewport(), QPoint()), state->size()).topRight()));
        }
        auto* nameLabel = cards.at(0)->findChild<QLabel*>(u"productName"_s);
        QCOMPARE(nameLabel->text(), name);
        QCOMPARE(nameLabel->toolTip(), name);
        QCOMPARE(accessibleText(cards.at(0), QAccessible::Name), name);
        // The label is narrower than the full name, so the name is shown elided while text() keeps
        // it whole.
        QVERIFY(nameLabel->width() < nameLabel->fontMetrics().horizontalAdvance(name));
    }

    // A long stage text stays on one line, elided, whole in the tool tip and the card's description:
    // the buttons keep their width and place inside the card, the description its lines.
    void longStageTextsStayOnOneLine()
    {
        // Checks that a very long stage text stays on one elided line without moving the card's
        // buttons or changing its description.
        InstallerWindow window(kEmbedded);
        window.resize(window.minimumSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString id = window.currentManifest().products.constFirst().id;
        QFrame* card = window.findChildren<QFrame*>(u"productCard"_s).constFirst();
        auto* action = card->findChild<QPushButton*>(u"actionButton"_s);
        auto* more = card->findChild<QPushButton*>(u"moreButton"_s);
        auto* description = card->findChild<QLabel*>(u"description"_s);
        QLabel* state = card->findChild<QLabel*>(u"stateMissing"_s);
        const int actionWidth = action->width();
        // Measured before the stage text arrives, to compare after.
        const int descriptionHeight = description->height();

        const QString stage = u"Preparing Orvane Encoder "_s + QString(u"Extraordinarily Long Edition "_s).repeated(6);
        window.onEngineStage(id, u"download"_s, stage);
        // Posted events are delivered and the card's layout activated, so the sizes below are
        // those after the change.
        QCoreApplication::sendPostedEvents();
        card->layout()->activate();
        QCOMPARE(state->text(), stage);
        QCOMPARE(state->toolTip(), stage);
        // The stage ends with a space from the repeated phrase; the description starts with the
        // trimmed text.
        QVERIFY(accessibleText(card, QAccessible::Description).startsWith(stage.trimmed()));
        // Shorter than two lines of text, so the stage stayed on one line.
        QVERIFY(state->height() < 2 * state->fontMetrics().height());
        QVERIFY(state->width() < state->fontMetrics().horizontalAdvance(stage));
        QCOMPARE(action->width(), actionWidth);
        QCOMPARE(description->height(), descriptionHeight);
        const QRect moreInCard(more->mapTo(card, QPoint()), more->size());
        QVERIFY(card->rect().contains(moreInCard));
    }

    // Tool tips take the dark palette: light text on a dark ground, not on the platform's pale one.
    void toolTipsAreReadable()
    {
        // Checks that a shown tool tip has a dark background and light text.
        InstallerWindow window(kEmbedded);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPushButton* about = titleBarButton(window, u"About Orvane Suite"_s);
        QToolTip::showText(about->mapToGlobal(QPoint(4, 4)), about->toolTip(), about);
        QWidget* tip = nullptr;
        // Tool tips show asynchronously, so the visible one is waited for.
        QTRY_VERIFY((tip = visibleToolTip()) != nullptr);
        const QImage picture = tip->grab().toImage();
        // The ground: the colour in the middle of the left padding.
        const QColor ground = picture.pixelColor(3, picture.height() / 2);
        const QColor text = tip->palette().color(QPalette::WindowText);
        // Lightness under 0.25 for the background and over 0.8 for the text.
        QVERIFY2(ground.lightnessF() < 0.25, qPrintable(ground.name()));
        QVERIFY2(text.lightnessF() > 0.8, qPrintable(text.name()));
        QToolTip::hideText();
    }

private:
    // QTipLabel is the class of Qt's tool tip window, found by name among the top-level widgets.
    static QWidget* visibleToolTip()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    // Serves the feed and its detached signature over these exact bytes; a later call replaces
    // both routes.
    void publish(const QJsonObject& root)
    {
        const QByteArray bytes = QJsonDocument(root).toJson();
        m_server->setRoute(kFeedPath, TestResponse::ok(bytes));
        m_server->setRoute(kFeedPath + u".sig"_s, TestResponse::ok(signPayload(m_key, bytes)));
    }

    // What an install leaves behind: the executable and the install record.
    void install(const Product& product, const QString& version, const QString& sha256)
    {
        // The same root the window uses by default, under LOCALAPPDATA in the temporary folder.
        const QDir directory(m_temp.filePath(u"LOCALAPPDATA/Orvane Suite/"_s + product.installFolder));
        // Creating the executable's parent folder also covers executables in a subfolder.
        QVERIFY(directory.mkpath(QFileInfo(directory.filePath(product.executable)).path()));
        QFile executable(directory.filePath(product.executable));
        // An empty executable is enough to be found; the record alongside names the installed
        // version and digest.
        QVERIFY(executable.open(QIODevice::WriteOnly));
        QFile record(directory.filePath(u".orvane-install.json"_s));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // Both files are closed as the QFile objects leave scope, so the record is complete before
        // a card reads it.
        record.write(QJsonDocument(QJsonObject{{u"version"_s, version}, {u"sha256"_s, sha256}}).toJson());
    }

    // Holds every redirected folder for the whole run and is removed when the test object is
    // destroyed.
    QTemporaryDir m_temp;
    // Created in initTestCase, after the certificate authority is trusted; init resets its routes
    // before each test.
    std::unique_ptr<TestUpdateServer> m_server;
    // The PEM bytes of the signing key that publish() signs feeds with.
    QByteArray m_key;
};

QTEST_MAIN(InstallerWindowTest)
#include "tst_installerwindow.moc"
