// The dashboard's jobs end to end: the real window and its real engine install, update, repair and
// uninstall the demo release's products from a copy of the release, the plug-in through the
// elevated copy (the release's own installer, started directly as the tests run as root).
#include "catalog/manifestloader.h"
#include "catalog/trustedstate.h"
#include "dialogpress.h"
#include "engine/installlocations.h"
#include "tests/engine/enginetestenvironment.h"
#include "tests/support/isolatedenvironment.h"
#include "tests/support/signedfeed.h"
#include "tests/support/slowpackage.h"
#include "tests/support/testupdateserver.h"
#include "tests/support/treecopy.h"
#include "ui/installerwindow.h"
#include "ui/modalseam.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QUuid>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Upper bound in milliseconds for every wait on a job, a rebuild or an elevated copy; 60000 is one
// minute.
constexpr int kJobTimeoutMs = 60000;
const QString kEncoder = u"Orvane Encoder"_s;
const QString kMotion = u"Orvane Motion"_s;
const QString kPlugin = u"Orvane Motion Plugin for OBS"_s;
// Written into VERSION.txt of packages the tests build, and compared as plain strings with what
// installedVersion reports.
const QString kOlderVersion = u"2026 - v0.8.17-alpha"_s;
const QString kNextVersion = u"2026 - v0.8.19-alpha"_s;
// The state text of a card whose job has succeeded; most waits poll until a card shows it.
const QString kUpdated = u"✓  Successfully updated"_s;
// Path on the test update server where publishReleaseAsFeed places the signed catalog; windows
// open TestUpdateServer::url of this path to use the feed.
const QString kFeedPath = u"/orvane-suite/windows-x64/manifest.json"_s;

QJsonObject readJsonObject(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened, or whose content is not a JSON object, yields an empty object,
    // so callers see missing keys rather than an error.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Missing parent folders are created first, and because of the short-circuit nothing is opened
    // if that fails; true only when every byte was written.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

// The visible card of the product (replaced cards stay hidden until their deferred deletion).
QFrame* cardOf(const InstallerWindow& window, const QString& name)
{
    for (QFrame* card : window.findChildren<QFrame*>(u"productCard"_s)) {
        const auto* title = card->findChild<QLabel*>(u"productName"_s);
        // Returns the first visible match in findChildren order, so two visible cards with the
        // same name resolve to the earlier one.
        if (!card->isHidden() && title && title->text() == name)
            return card;
    }
    return nullptr;
}

const QLabel* stateLabelOf(const InstallerWindow& window, const QString& name)
{
    const QFrame* card = cardOf(window, name);
    if (!card)
        return nullptr;
    for (const QLabel* label : card->findChildren<QLabel*>()) {
        // findChildren searches the whole card, and the first label whose object name starts with
        // "state" wins; stateReason also starts with it, so the state label has to come before it
        // in child order.
        if (label->objectName().startsWith("state"_L1))
            return label;
    }
    return nullptr;
}

QString stateOf(const InstallerWindow& window, const QString& name)
{
    const QLabel* label = stateLabelOf(window, name);
    // An empty string when no card is visible, which lets the QTRY waits keep polling across a
    // rebuild instead of crashing.
    return label ? label->text() : QString();
}

QPushButton* buttonOf(const InstallerWindow& window, const QString& name, const QString& objectName)
{
    QFrame* card = cardOf(window, name);
    // Null when the card is missing; callers that click the result rely on the card being there.
    return card ? card->findChild<QPushButton*>(objectName) : nullptr;
}

QPushButton* heroButton(const InstallerWindow& window)
{
    // The window-wide button whose text tells what a batch would do, such as Install All or Update
    // All.
    return window.findChild<QPushButton*>(u"primaryButton"_s);
}

QString statusText(const InstallerWindow& window)
{
    // Assumes the window always has a globalStatus label; without one this dereferences null
    // instead of failing the check.
    return window.findChild<QLabel*>(u"globalStatus"_s)->text();
}

bool statusIsError(const InstallerWindow& window)
{
    // Compares the whole style sheet string, so a change of spacing or case in the window's error
    // style breaks every error check.
    return window.findChild<QLabel*>(u"globalStatus"_s)->styleSheet() == "color:#ff7188;"_L1;
}

bool jobRunning(InstallerWindow& window)
{
    // A job counts as running while the in-process engine is busy or an elevated copy has not
    // finished; an elevated plug-in job leaves the engine idle, so checking the engine alone would
    // miss it.
    return window.installEngine().isBusy() || window.elevatedInstallJob().isPending();
}

// The menu entry with this text, also inside a submenu.
QAction* menuAction(QMenu& menu, const QString& text)
{
    // Entries are visited in menu order, each submenu searched right after the entry that opens
    // it, so the first match in that order is returned.
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction* inner = menuAction(*action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

// The tests run as root, who may write every folder: the window is told that it may not write the
// plug-in folder, so the plug-in takes the elevated copy, started from `copy`, as it does for a user.
void elevateThrough(InstallerWindow& window, const QString& copy)
{
    // The program started as the elevated copy; the probe answers false for every folder, so the
    // window treats the plug-in folder as not writable.
    window.elevatedInstallJob().setExecutable(copy);
    window.elevatedInstallJob().setFolderProbe([](const QString&) { return false; });
}

// Every job's signals in the order they reached the window: "stage:id" and "finished:id".
class JobLog
{
public:
    explicit JobLog(InstallerWindow& window)
    {
        // m_context is the receiver, so both connections end when the log is destroyed even though
        // the window lives on.
        QObject::connect(&window.installEngine(), &InstallEngine::stageChanged, &m_context,
                         [this](const QString& id) { entries.append(u"stage:"_s + id); });
        QObject::connect(&window.installEngine(), &InstallEngine::finished, &m_context,
                         [this](const QString& id, bool, const QString& message) {
                             entries.append(u"finished:"_s + id);
                             // Keeps only the last finish message, whether that job succeeded or
                             // failed.
                             lastMessage = message;
                         });
    }

    QStringList entries;
    QString lastMessage;

private:
    // Declared last, so it is destroyed first and disconnects the lambdas before entries and
    // lastMessage go away.
    QObject m_context;
};

} // namespace

// Every test builds a fresh window on a catalog it writes or publishes; shared state is the
// release copy, the server and the scratch settings, which init resets.
class DashboardJobsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void installAllInstallsOneAfterAnother();
    void updateBatchQueuesOnlyTheProductWithAnUpdate();
    void batchWithAFailureIsSummed();
    void longBatchFollowsTheRunningCard();
    void tamperedPackageFailsAndRetrySucceeds();
    void repairRestoresTheInstallation();
    void olderReleaseFromTheSignedFeed();
    void uninstall_data();
    void uninstall();
    void requestsWhileAJobRuns();
    void menuOfAProductNotInstalled();
    void changelogShowsMarkupAsText();
    void openingAMissingApplicationFails();
    void installsThePluginElevated_data();
    void installsThePluginElevated();
    void pluginInAWritableFolderInstallsWithoutPrompt();
    void elevatedCopyThatCannotStartFailsAndTheQueueMovesOn();
    void elevatedCopyInstallsFromTheAdoptedFeed();
    void refreshDuringAJobKeepsItsCard();
    void elevatedFailureShowsTheCopysReason();
    void closingDuringAnElevatedJobAsksAndCleansUp();
    void updateAllAfterAFailedUpdate();
    void failedOlderReleaseIsRetriedAsThatRelease_data();
    void failedOlderReleaseIsRetriedAsThatRelease();
    void keyboardFocusStaysOnTheCard_data();
    void keyboardFocusStaysOnTheCard();
    void elevatedCopyRefusesAnOlderFeed_data();
    void elevatedCopyRefusesAnOlderFeed();

private:
    // A catalog beside the release copy's own, so its relative packages resolve into the copy.
    QString writeCatalog(const QString& name, const std::function<void(QJsonObject&)>& edit);
    QString appsCatalog();
    static void editProduct(QJsonObject& catalog, const QString& id,
                            const std::function<void(QJsonObject&)>& edit);
    static void removeProduct(QJsonObject& catalog, const QString& id);
    // The release's catalog as the signed feed of the update host, every package a download.
    void publishReleaseAsFeed(const std::function<void(QJsonObject&)>& edit);
    // Runs the card's action and waits for the end of the batch, when the cards are rebuilt.
    void installThroughCard(InstallerWindow& window, const QString& name);
    // Waits until no job runs and the card has been replaced by the rebuild that ends every batch.
    static void waitForRebuild(InstallerWindow& window, const QPointer<QFrame>& card);
    // A path under this test's apps folder, where the window installs because init points
    // installation/root there.
    QString appDirectory(const QString& installFolder) const;
    // The release's catalog with the encoder's package swapped for one that does not match its digest.
    QString tamperedCatalog(QByteArray* goodBytes, QString* packagePath);

    // Scratch folder for the whole run: settings, the release copy, the isolated environment and
    // each test's apps folder.
    QTemporaryDir m_temp;
    // Copy of the built release tree; tests write extra catalogs and packages into it without
    // touching the build output.
    QString m_release;
    // Serves the signed feed and the package routes, and is reset before each test.
    std::unique_ptr<TestUpdateServer> m_server;
    // Replaced in init for each test; reassigning the pointer destroys the previous QTemporaryDir,
    // which removes its folder.
    std::unique_ptr<QTemporaryDir> m_apps;
};

void DashboardJobsTest::initTestCase()
{
    // Test mode keeps QStandardPaths away from the user's real folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_temp.isValid());
    // The elevated copy inherits this environment: settings, ProgramData, Start Menu, registry and
    // temporary files all stay in the scratch folder.
    QVERIFY(isolateThisProcess(m_temp.path()));
    // These names decide where QSettings stores values; setPath then moves native user-scope
    // settings into the scratch folder, so QSettings() here and in the window share one store.
    QCoreApplication::setOrganizationName(u"Orvane Motion"_s);
    QCoreApplication::setApplicationName(u"Orvane Suite"_s);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_temp.filePath(u"settings"_s));

    m_release = m_temp.filePath(u"release"_s);
    // ORVANE_INSTALLER_PATH names the built installer; the parent of its folder is the release
    // tree, copied whole so relative package paths in catalogs resolve inside the copy.
    QVERIFY(copyTree(QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).absolutePath() + u"/.."_s, m_release));

    QVERIFY(trustTestCertificateAuthority());
    m_server = std::make_unique<TestUpdateServer>();
    // The server must be listening before it is made the application proxy and shared with child
    // processes, or every later request would fail.
    QVERIFY(m_server->isListening());
    m_server->useAsApplicationProxy();
    m_server->shareWithChildProcesses();
}

void DashboardJobsTest::init()
{
    // Clears what the previous test set up on the server, so the request counts checked later only
    // see this test's traffic.
    m_server->reset();
    QSettings().clear();
    // An empty latest-published date at machine scope, so a feed adopted by an earlier test cannot
    // make this test's feed look older.
    QVERIFY(storeTrustedValue(TrustScope::Machine, QString::fromLatin1(kLatestPublishedAtKey), QString()));
    // A fresh apps folder and plug-in folder for every test.
    m_apps = std::make_unique<QTemporaryDir>(m_temp.filePath(u"apps-XXXXXX"_s));
    QVERIFY(m_apps->isValid());
    // The window reads installation/root from settings, so every install of this test lands in the
    // fresh folder.
    QSettings().setValue(u"installation/root"_s, m_apps->path());
    // ProgramData comes from the isolated environment; removing it drops plug-ins and records left
    // by earlier tests, and removeRecursively also returns true when the folder does not exist.
    QVERIFY(QDir(qEnvironmentVariable("ProgramData")).removeRecursively());
}

void DashboardJobsTest::cleanup()
{
    QCOMPARE(pendingModalAnswers(), 0);
    clearModalAnswers();
}

QString DashboardJobsTest::writeCatalog(const QString& name, const std::function<void(QJsonObject&)>& edit)
{
    const QString folder = m_release + u"/Orvane Suite/"_s;
    QJsonObject catalog = readJsonObject(folder + u"manifest.json"_s);
    edit(catalog);
    const QString path = folder + name;
    // A catalog with the same name is overwritten; an empty return means the write failed, which
    // callers detect with isEmpty or a failing load.
    return writeFile(path, QJsonDocument(catalog).toJson()) ? path : QString();
}

void DashboardJobsTest::editProduct(QJsonObject& catalog, const QString& id,
                                    const std::function<void(QJsonObject&)>& edit)
{
    // QJsonArray and QJsonObject hold values, so the edited product is replaced in the array and
    // the array inserted back; every product with the id is edited, not only the first.
    QJsonArray products = catalog.value("products"_L1).toArray();
    for (qsizetype i = 0; i < products.size(); ++i) {
        QJsonObject product = products.at(i).toObject();
        if (product.value("id"_L1).toString() == id) {
            edit(product);
            products.replace(i, product);
        }
    }
    catalog.insert("products"_L1, products);
}

void DashboardJobsTest::removeProduct(QJsonObject& catalog, const QString& id)
{
    QJsonArray products = catalog.value("products"_L1).toArray();
    // Walks backwards so removeAt does not shift indices still to be visited; every product with
    // the id is removed.
    for (qsizetype i = products.size() - 1; i >= 0; --i) {
        if (products.at(i).toObject().value("id"_L1).toString() == id)
            products.removeAt(i);
    }
    catalog.insert("products"_L1, products);
}

QString DashboardJobsTest::appsCatalog()
{
    // Leaves the encoder and the editor, two products, so batches on this catalog need no elevated
    // copy.
    return writeCatalog(u"apps.json"_s,
                        [](QJsonObject& catalog) { removeProduct(catalog, u"motion-obs"_s); });
}

void DashboardJobsTest::publishReleaseAsFeed(const std::function<void(QJsonObject&)>& edit)
{
    const QByteArray key = testSigningKey();
    // QVERIFY returns from this void function, so a missing key fails the test before anything is
    // published.
    QVERIFY(!key.isEmpty());
    QJsonObject catalog = readJsonObject(m_release + u"/Orvane Suite/manifest.json"_s);
    // publishedAt one hour back and expiresAt thirty days ahead make the feed current when the
    // window checks it; edit runs after these defaults, so a test can set an older publishedAt.
    catalog.insert("publishedAt"_L1, QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate));
    catalog.insert("expiresAt"_L1, QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate));
    QJsonArray products;
    for (const QJsonValue& value : catalog.value("products"_L1).toArray()) {
        QJsonObject product = value.toObject();
        // Clearing package and setting url turns every product into a download from
        // /orvane-suite/<id>.zip; no route is set here, so each test serves only the packages it
        // needs.
        product.insert("package"_L1, QString());
        product.insert("url"_L1,
                       TestUpdateServer::url(u"/orvane-suite/%1.zip"_s.arg(product.value("id"_L1).toString()))
                           .toString());
        products.append(product);
    }
    catalog.insert("products"_L1, products);
    edit(catalog);
    publishSignedFeed(*m_server, kFeedPath, QJsonDocument(catalog).toJson(), key);
}

QString DashboardJobsTest::appDirectory(const QString& installFolder) const
{
    return QDir(m_apps->path()).filePath(installFolder);
}

void DashboardJobsTest::waitForRebuild(InstallerWindow& window, const QPointer<QFrame>& card)
{
    // The QPointer turns null only when the old card is deleted, so this waits past the deferred
    // deletion that ends a batch, not just the last job's finish.
    QTRY_VERIFY_WITH_TIMEOUT(card.isNull() && !jobRunning(window), kJobTimeoutMs);
}

void DashboardJobsTest::installThroughCard(InstallerWindow& window, const QString& name)
{
    const QPointer<QFrame> card = cardOf(window, name);
    QPushButton* action = buttonOf(window, name, u"actionButton"_s);
    // A disabled button would make click do nothing and the wait time out; failing here names the
    // cause.
    QVERIFY(action && action->isEnabled());
    action->click();
    // The button must already read Working when click returns, so the job starts from within the
    // click.
    QCOMPARE(action->text(), u"Working"_s);
    // The job's own card shows kUpdated before the rebuild; a failed job never does, and the wait
    // ends after a minute.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, name), kUpdated, kJobTimeoutMs);
    waitForRebuild(window, card);
}

void DashboardJobsTest::installAllInstallsOneAfterAnother()
{
    InstallerWindow window(appsCatalog());
    // Created before the click, so the log holds every signal of the batch.
    JobLog log(window);
    // What the card and the status line say once the window has heard of a stage.
    QStringList extractShown;
    connect(&window.installEngine(), &InstallEngine::stageChanged, this,
            [&](const QString& id, const QString& stage) {
                // Only the encoder's extract stage is recorded; a repeat of it overwrites
                // extractShown, so the list keeps the last one.
                if (id != "encoder"_L1 || stage != "extract"_L1)
                    return;
                // Nothing counts the bytes of this stage: the bar shows busy, not a full bar.
                const QProgressBar* bar = cardOf(window, kEncoder)->findChild<QProgressBar*>();
                extractShown = {stateOf(window, kEncoder), statusText(window),
                                !bar->isHidden() && bar->maximum() == 0 ? u"busy"_s : u"measured"_s};
            });
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    // With nothing installed the hero offers Install All, and one click queues both products.
    QCOMPARE(heroButton(window)->text(), u"Install All"_s);
    heroButton(window)->click();

    // The first job runs, the second waits; the pill tells where the batch stands.
    QVERIFY(!heroButton(window)->isEnabled());
    QCOMPARE(window.findChild<QLabel*>(u"updateSummary"_s)->text(), u"Installing 1 of 2"_s);
    QCOMPARE(stateOf(window, kEncoder), u"Installing…"_s);
    QVERIFY(!buttonOf(window, kEncoder, u"actionButton"_s)->isEnabled());
    QCOMPARE(stateOf(window, kMotion), u"○  Queued to update"_s);
    QCOMPARE(buttonOf(window, kMotion, u"actionButton"_s)->text(), u"Queued"_s);

    waitForRebuild(window, card);
    QCOMPARE(extractShown,
             QStringList({u"Installing application files"_s, u"Installing application files"_s, u"busy"_s}));
    // Once both jobs are done nothing is left to do, so the hero is disabled and says so.
    QCOMPARE(heroButton(window)->text(), u"Everything is up to date"_s);
    QVERIFY(!heroButton(window)->isEnabled());
    QCOMPARE(stateOf(window, kEncoder), kUpdated);
    QCOMPARE(stateOf(window, kMotion), kUpdated);
    QCOMPARE(buttonOf(window, kMotion, u"actionButton"_s)->text(), u"Open"_s);
    QVERIFY(cardOf(window, kMotion)->findChild<QProgressBar*>()->isHidden());
    // When every job succeeded, the status line ends on the last job's own message.
    QCOMPARE(statusText(window), log.lastMessage);
    QVERIFY(!statusIsError(window));

    // One after another: the editor's job starts only after the encoder's has finished.
    const qsizetype encoderDone = log.entries.indexOf(u"finished:encoder"_s);
    QVERIFY(encoderDone >= 0);
    // The editor's first stage comes right after the encoder's finish, so no stage of the second
    // job overlapped the first.
    QCOMPARE(log.entries.indexOf(u"stage:motion-editor"_s), encoderDone + 1);
    QCOMPARE(log.entries.last(), u"finished:motion-editor"_s);
    // Each product's version recorded in its install folder must match the catalog.
    for (const Product& product : window.currentManifest().products)
        QCOMPARE(installedVersion(product, appDirectory(product.installFolder)), product.version);
}

// A batch in which one job fails: the failed card keeps its own reason, the status line sums the
// batch up rather than showing only the last job's message.
void DashboardJobsTest::batchWithAFailureIsSummed()
{
    QByteArray bytes;
    QString copy;
    const QString catalog = tamperedCatalog(&bytes, &copy);
    QVERIFY(!catalog.isEmpty());
    InstallerWindow window(catalog);
    // The finish message of each product by id, so each card's reason can be compared with its own
    // job.
    QHash<QString, QString> messages;
    connect(&window.installEngine(), &InstallEngine::finished, this,
            [&](const QString& id, bool, const QString& message) { messages.insert(id, message); });
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    heroButton(window)->click();
    waitForRebuild(window, card);

    // Two keys: both jobs reached an end although the first failed, so one failure does not stop
    // the batch.
    QCOMPARE(messages.keys().size(), 2);
    QCOMPARE(statusText(window), u"1 of 2 apps could not be installed. Each red card says why."_s);
    QVERIFY(statusIsError(window));
    QCOMPARE(stateOf(window, kEncoder), u"×  Failed to update"_s);
    // The red card says why on its face, under its state, and whole in the tool tip.
    const QLabel* reason = cardOf(window, kEncoder)->findChild<QLabel*>(u"stateReason"_s);
    QVERIFY(reason && !reason->isHidden());
    QCOMPARE(reason->text(), messages.value(u"encoder"_s));
    QCOMPARE(reason->toolTip(), messages.value(u"encoder"_s));
    QVERIFY(cardOf(window, kMotion)->findChild<QLabel*>(u"stateReason"_s)->isHidden());
    QCOMPARE(cardOf(window, kEncoder)->toolTip(), messages.value(u"encoder"_s));
    QVERIFY(cardOf(window, kEncoder)->accessibleDescription().contains(messages.value(u"encoder"_s)));
    QCOMPARE(stateOf(window, kMotion), kUpdated);
    // A failed product still counts as work left, so the hero offers Update All and not Install
    // All.
    QCOMPARE(heroButton(window)->text(), u"Update All"_s);
}

// During a batch longer than the view, the pill says which job runs and the page scrolls so that
// the running card is in full view when its job starts.
void DashboardJobsTest::longBatchFollowsTheRunningCard()
{
    const QString catalog = writeCatalog(u"long.json"_s, [](QJsonObject& catalog) {
        removeProduct(catalog, u"motion-obs"_s);
        QJsonArray products = catalog.value("products"_L1).toArray();
        const QJsonObject encoder = products.first().toObject();
        // Four copies of the encoder with distinct id, name and install folder, so each is its own
        // card and install; they share the encoder's package and digest.
        for (int copy = 2; copy <= 5; ++copy) {
            QJsonObject product = encoder;
            product.insert("id"_L1, u"encoder-%1"_s.arg(copy));
            product.insert("name"_L1, u"Orvane Encoder %1"_s.arg(copy));
            product.insert("installFolder"_L1, u"Orvane Encoder %1"_s.arg(copy));
            products.append(product);
        }
        catalog.insert("products"_L1, products);
    });
    InstallerWindow window(catalog);
    // The minimum size keeps the viewport small enough that six cards do not fit.
    window.resize(window.minimumSize());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QScrollArea* scroll = window.findChild<QScrollArea*>(u"scroll"_s);
    const QWidget* viewport = scroll->viewport();
    const auto inFullView = [&](const QString& id) {
        const Product* product = window.productById(id);
        const QFrame* card = product ? cardOf(window, product->name) : nullptr;
        // Only a card whose whole rectangle, mapped into the viewport, lies inside the viewport's
        // rect counts; a partly shown card is out of view.
        return card && viewport->rect().contains(QRect(card->mapTo(viewport, QPoint(0, 0)), card->size()));
    };
    const int products = int(window.currentManifest().products.size());
    QCOMPARE(products, 6);
    // Not every card fits: the last one starts out of view.
    QVERIFY(!inFullView(u"encoder-5"_s));

    // Where the batch stands and whether its card shows, as the window hears of each job's first stage.
    QStringList seen;
    connect(&window.installEngine(), &InstallEngine::stageChanged, this, [&](const QString& id) {
        // The engine emits several stages per job, and only a change of id adds a line; without
        // the colon, a line for encoder-2 would count as encoder's when ids share a prefix.
        if (seen.isEmpty() || !seen.last().startsWith(id + u':'))
            seen.append(u"%1: %2, %3"_s.arg(id, window.findChild<QLabel*>(u"updateSummary"_s)->text(),
                                            inFullView(id) ? u"in view"_s : u"out of view"_s));
    });
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    heroButton(window)->click();
    waitForRebuild(window, card);

    QStringList expected;
    int position = 0;
    for (const Product& product : window.currentManifest().products)
        expected.append(u"%1: Installing %2 of %3, in view"_s.arg(product.id).arg(++position).arg(products));
    QCOMPARE(seen, expected);
}

void DashboardJobsTest::updateBatchQueuesOnlyTheProductWithAnUpdate()
{
    InstallerWindow window(appsCatalog());
    const QPointer<QFrame> first = cardOf(window, kEncoder);
    // Both apps are installed first, so the second release differs only in the editor.
    heroButton(window)->click();
    waitForRebuild(window, first);

    // A second release: a new build of the editor, the plug-in still not installed.
    const QString package = m_release + u"/Orvane Motion/next.zip"_s;
    // The new build carries kNextVersion in VERSION.txt; its digest and size are read from the
    // written file, so the catalog matches it.
    QVERIFY(makeZip(package,
                    {{u"Orvane Motion.exe"_s, "next build"}, {u"VERSION.txt"_s, kNextVersion.toUtf8()}}));
    const QString second = writeCatalog(u"second.json"_s, [&](QJsonObject& catalog) {
        editProduct(catalog, u"motion-editor"_s, [&](QJsonObject& product) {
            product.insert("version"_L1, kNextVersion);
            product.insert("package"_L1, u"../Orvane Motion/next.zip"_s);
            product.insert("sha256"_L1, fileSha256(package));
            product.insert("size"_L1, QFileInfo(package).size());
        });
    });
    // refreshCatalog rebuilds the cards from the new file while no job runs.
    window.refreshCatalog(second);
    QCOMPARE(stateOf(window, kMotion), u"↑  Update available"_s);
    QCOMPARE(stateOf(window, kPlugin), u"Not installed"_s);
    QCOMPARE(heroButton(window)->text(), u"Update All"_s);

    JobLog log(window);
    const QPointer<QFrame> card = cardOf(window, kMotion);
    heroButton(window)->click();
    // Only the editor is queued: the encoder, already current, stays Installed, and the plug-in,
    // never installed, is not part of an update batch.
    QCOMPARE(stateOf(window, kMotion), u"●  Currently updating"_s);
    QCOMPARE(stateOf(window, kEncoder), u"●  Installed"_s);
    QCOMPARE(stateOf(window, kPlugin), u"Not installed"_s);
    waitForRebuild(window, card);
    // The plug-in is still not installed, so the hero offers Install All again and is enabled.
    QCOMPARE(heroButton(window)->text(), u"Install All"_s);
    QVERIFY(heroButton(window)->isEnabled());

    // filter matches substrings, and neither id occurs inside motion-editor, so empty results mean
    // neither job ran.
    QCOMPARE(log.entries.filter(u"encoder"_s), QStringList());
    QCOMPARE(log.entries.filter(u"motion-obs"_s), QStringList());
    QCOMPARE(log.entries.last(), u"finished:motion-editor"_s);
    QCOMPARE(stateOf(window, kMotion), kUpdated);
    QCOMPARE(cardOf(window, kMotion)->findChild<QLabel*>(u"productVersion"_s)->text(),
             u"Version "_s + kNextVersion);
    const Product* motion = window.productById(u"motion-editor"_s);
    QCOMPARE(installedVersion(*motion, appDirectory(motion->installFolder)), kNextVersion);
}

QString DashboardJobsTest::tamperedCatalog(QByteArray* goodBytes, QString* packagePath)
{
    // The first zip in the encoder's folder is taken as the good package; value(0) gives an empty
    // name when there is none.
    const QString good = m_release + u"/Orvane Encoder/"_s +
                         QDir(m_release + u"/Orvane Encoder"_s).entryList({u"*.zip"_s}).value(0);
    *packagePath = m_release + u"/Orvane Encoder/tampered.zip"_s;
    QFile original(good);
    if (!original.open(QIODevice::ReadOnly))
        return QString();
    *goodBytes = original.readAll();
    QByteArray tampered = *goodBytes;
    // One byte in the middle changes and the size stays equal, so only the digest check can reject
    // the package.
    tampered[tampered.size() / 2] = char(tampered.at(tampered.size() / 2) ^ 0x5a);
    if (!writeFile(*packagePath, tampered))
        return QString();
    // Only the package path changes; sha256 and size stay those of the good package, so writing
    // goodBytes to packagePath later makes this catalog valid.
    return writeCatalog(u"tampered.json"_s, [](QJsonObject& catalog) {
        removeProduct(catalog, u"motion-obs"_s);
        editProduct(catalog, u"encoder"_s, [](QJsonObject& product) {
            product.insert("package"_L1, u"../Orvane Encoder/tampered.zip"_s);
        });
    });
}

void DashboardJobsTest::tamperedPackageFailsAndRetrySucceeds()
{
    QByteArray bytes;
    QString copy;
    const QString catalog = tamperedCatalog(&bytes, &copy);
    QVERIFY(!catalog.isEmpty());

    InstallerWindow window(catalog);
    JobLog log(window);
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    buttonOf(window, kEncoder, u"actionButton"_s)->click();
    // The failed state appears before the rebuild, and Retry is the failed card's action.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), u"×  Failed to update"_s, kJobTimeoutMs);
    QCOMPARE(buttonOf(window, kEncoder, u"actionButton"_s)->text(), u"Retry"_s);
    QVERIFY(!log.lastMessage.isEmpty());
    QCOMPARE(statusText(window), log.lastMessage);
    QVERIFY(statusIsError(window));
    // A failed install leaves no install folder behind.
    QVERIFY(!QFileInfo::exists(appDirectory(u"Orvane Encoder"_s)));
    // The card keeps its own reason for assistive technology and as tool tip.
    QFrame* failed = cardOf(window, kEncoder);
    QVERIFY(failed->accessibleDescription().contains(log.lastMessage));
    QCOMPARE(failed->toolTip(), log.lastMessage);
    // The failure counts as something left to do once the cards are rebuilt.
    waitForRebuild(window, card);
    QCOMPARE(heroButton(window)->text(), u"Update All"_s);
    QCOMPARE(stateOf(window, kEncoder), u"×  Failed to update"_s);
    QCOMPARE(cardOf(window, kEncoder)->toolTip(), log.lastMessage);

    // Writing the good bytes over the tampered file makes the same catalog valid, so the retry
    // needs no refresh.
    QVERIFY(writeFile(copy, bytes));
    installThroughCard(window, kEncoder);
    QVERIFY(!statusIsError(window));
    const Product* encoder = window.productById(u"encoder"_s);
    QCOMPARE(installedVersion(*encoder, appDirectory(encoder->installFolder)), encoder->version);
}

void DashboardJobsTest::repairRestoresTheInstallation()
{
    InstallerWindow window(appsCatalog());
    installThroughCard(window, kEncoder);
    // The installed executable's bytes are kept, then the file is damaged, so repair has something
    // to restore.
    const QString executable = appDirectory(u"Orvane Encoder/Orvane Encoder.exe"_s);
    QFile file(executable);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray installed = file.readAll();
    file.close();
    QVERIFY(writeFile(executable, "damaged"));

    // Picks the named entry from the menu the more button opens; the job starts within the click.
    answerNextMenu(u"Repair / reinstall"_s);
    buttonOf(window, kEncoder, u"moreButton"_s)->click();
    QCOMPARE(stateOf(window, kEncoder), u"Installing…"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), kUpdated, kJobTimeoutMs);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The same QFile is reopened after close and reads the repaired content.
    QCOMPARE(file.readAll(), installed);
}

void DashboardJobsTest::olderReleaseFromTheSignedFeed()
{
    const QString older = m_temp.filePath(u"older-encoder.zip"_s);
    QVERIFY(makeZip(older,
                    {{u"Orvane Encoder.exe"_s, "older build"}, {u"VERSION.txt"_s, kOlderVersion.toUtf8()}}));
    QFile olderFile(older);
    QVERIFY(olderFile.open(QIODevice::ReadOnly));
    // Only the older package is served; the counts below check that it alone is fetched.
    m_server->setRoute(u"/orvane-suite/encoder-older.zip"_s, TestResponse::ok(olderFile.readAll()));
    publishReleaseAsFeed([&](QJsonObject& catalog) {
        editProduct(catalog, u"encoder"_s, [&](QJsonObject& product) {
            // An archives entry with this version makes the card's menu offer kOlderVersion, with
            // its own URL, digest and size.
            product.insert(
                "archives"_L1,
                QJsonArray{QJsonObject{
                    {u"version"_s, kOlderVersion},
                    {u"url"_s, TestUpdateServer::url(u"/orvane-suite/encoder-older.zip"_s).toString()},
                    {u"sha256"_s, fileSha256(older)},
                    {u"size"_s, QFileInfo(older).size()}}});
        });
    });

    InstallerWindow window(TestUpdateServer::url(kFeedPath).toString());
    // signedFeed confirms the window adopted the server's feed rather than another catalog.
    QVERIFY(window.currentManifest().signedFeed);
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    answerNextMenu([](QMenu& menu) -> QAction* {
        QAction* release = menuAction(menu, kOlderVersion);
        // Returning nullptr when the entry is missing or disabled picks nothing, so no job starts
        // and the Working check fails.
        return release && release->isEnabled() ? release : nullptr;
    });
    buttonOf(window, kEncoder, u"moreButton"_s)->click();
    QCOMPARE(buttonOf(window, kEncoder, u"actionButton"_s)->text(), u"Working"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), kUpdated, kJobTimeoutMs);

    const Product* encoder = window.productById(u"encoder"_s);
    const QString directory = appDirectory(encoder->installFolder);
    QCOMPARE(installedVersion(*encoder, directory), kOlderVersion);
    QCOMPARE(installedPackageSha256(directory), fileSha256(older));
    // Exactly one download of the older package and none of the current one.
    QCOMPARE(m_server->requestedPaths().count("/orvane-suite/encoder-older.zip"), 1);
    QCOMPARE(m_server->requestedPaths().count("/orvane-suite/encoder.zip"), 0);
    // The test ends only once the rebuild is done and no job runs.
    waitForRebuild(window, card);
}

void DashboardJobsTest::uninstall_data()
{
    // press names the dialog button to click, or Escape; only the danger button removes the app.
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("removed");
    QTest::newRow("confirmed") << u"dialogDanger"_s << true;
    QTest::newRow("cancelled") << u"dialogCancel"_s << false;
    QTest::newRow("escape") << u"Escape"_s << false;
}

void DashboardJobsTest::uninstall()
{
    QFETCH(QString, press);
    QFETCH(bool, removed);
    InstallerWindow window(appsCatalog());
    window.show();
    installThroughCard(window, kEncoder);
    const QString directory = appDirectory(u"Orvane Encoder"_s);
    // The hero's state and a marker status are saved, so the rows that do not remove can prove
    // nothing changed.
    const QString heroBefore = heroButton(window)->text();
    const bool heroEnabledBefore = heroButton(window)->isEnabled();
    window.setStatus(u"Before"_s, false);

    const QPointer<QFrame> card = cardOf(window, kEncoder);
    QString title;
    answerNextMenu(u"Uninstall…"_s);
    // The callback runs from the menu's action, within the click below, so title is set when the
    // click returns.
    answerNextModal([&](QDialog& dialog) {
        title = dialog.windowTitle();
        pressInDialog(dialog, press);
    });
    buttonOf(window, kEncoder, u"moreButton"_s)->click();
    QCOMPARE(title, u"Uninstall Orvane Encoder"_s);

    if (removed) {
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), u"Not installed"_s, kJobTimeoutMs);
        QCOMPARE(statusText(window), u"Orvane Encoder was uninstalled."_s);
        QVERIFY(!statusIsError(window));
        QVERIFY(!QFileInfo::exists(directory));
        waitForRebuild(window, card);
        // With the encoder gone, the hero offers Install All again and is enabled.
        QCOMPARE(heroButton(window)->text(), u"Install All"_s);
        QVERIFY(heroButton(window)->isEnabled());
    } else {
        QCOMPARE(stateOf(window, kEncoder), kUpdated);
        QCOMPARE(statusText(window), u"Before"_s);
        QCOMPARE(heroButton(window)->text(), heroBefore);
        QCOMPARE(heroButton(window)->isEnabled(), heroEnabledBefore);
        QVERIFY(!jobRunning(window));
        QVERIFY(QFileInfo(directory + u"/Orvane Encoder.exe"_s).isFile());
    }
}

void DashboardJobsTest::requestsWhileAJobRuns()
{
    // Used to keep the engine busy while the window receives requests.
    const Product slowProduct = slowlyServedProduct(*m_server);

    const QString catalog = writeCatalog(u"archives.json"_s, [](QJsonObject& catalog) {
        removeProduct(catalog, u"motion-obs"_s);
        // The editor gets an archived older release that only has to appear in the menu; the test
        // expects it to be refused before any download.
        editProduct(catalog, u"motion-editor"_s, [](QJsonObject& product) {
            product.insert("archives"_L1,
                           QJsonArray{QJsonObject{
                               {u"version"_s, kOlderVersion},
                               {u"url"_s, TestUpdateServer::url(u"/orvane-suite/old.zip"_s).toString()},
                               {u"sha256"_s, QString(64, u'b')},
                               {u"size"_s, 1000}}});
        });
    });
    InstallerWindow window(catalog);
    installThroughCard(window, kMotion);
    // Started on the engine itself rather than through a card, so the window sees a running job it
    // did not queue.
    window.installEngine().start(slowProduct, m_temp.path(), m_temp.filePath(u"slow-install"_s));
    QVERIFY(jobRunning(window));

    // Install and repair requests wait in the queue, shown at once, each named once.
    buttonOf(window, kEncoder, u"actionButton"_s)->click();
    QCOMPARE(stateOf(window, kEncoder), u"○  Queued to update"_s);
    QCOMPARE(statusText(window), u"Orvane Encoder added to the install queue."_s);
    window.setStatus(u"Unchanged"_s, false);
    // Asking again for a product already queued changes nothing, not even the status line.
    window.requestInstall(u"encoder"_s);
    QCOMPARE(statusText(window), u"Unchanged"_s);
    answerNextMenu(u"Repair / reinstall"_s);
    buttonOf(window, kMotion, u"moreButton"_s)->click();
    QCOMPARE(stateOf(window, kMotion), u"○  Queued to update"_s);
    QCOMPARE(statusText(window), u"Orvane Motion added to the install queue."_s);

    // Neither an older release nor an uninstall can wait in the queue: the first says so, the
    // second is offered disabled, saying why.
    answerNextMenu([](QMenu& menu) { return menuAction(menu, kOlderVersion); });
    buttonOf(window, kMotion, u"moreButton"_s)->click();
    QCOMPARE(statusText(window),
             u"Wait for the running installation to finish before installing Orvane Motion "_s +
                 kOlderVersion + u"."_s);
    QVERIFY(statusIsError(window));
    QString uninstallEntry;
    answerNextMenu([&uninstallEntry](QMenu& menu) -> QAction* {
        if (QAction* uninstall = menuAction(menu, u"Uninstall…"_s))
            uninstallEntry =
                (uninstall->isEnabled() ? u"enabled: "_s : u"disabled: "_s) + uninstall->toolTip();
        return nullptr;
    });
    buttonOf(window, kMotion, u"moreButton"_s)->click();
    QCOMPARE(uninstallEntry, u"disabled: Available when the running installation has finished."_s);
    QCOMPARE(stateOf(window, kMotion), u"○  Queued to update"_s);
    QVERIFY(QFileInfo(appDirectory(u"Orvane Motion/Orvane Motion.exe"_s)).isFile());

    // The encoder leaves the catalog while it waits: it is dropped and the editor runs next.
    window.refreshCatalog(writeCatalog(u"editor-only.json"_s, [](QJsonObject& catalog) {
        removeProduct(catalog, u"encoder"_s);
        removeProduct(catalog, u"motion-obs"_s);
    }));
    QVERIFY(!cardOf(window, kEncoder));
    QCOMPARE(stateOf(window, kMotion), u"○  Queued to update"_s);
    JobLog log(window);
    const QPointer<QFrame> card = cardOf(window, kMotion);
    // Cancelling the slow job lets the queue go on to the editor's repair.
    window.installEngine().cancel();
    waitForRebuild(window, card);
    QCOMPARE(heroButton(window)->text(), u"Everything is up to date"_s);
    QCOMPARE(stateOf(window, kMotion), kUpdated);
    QCOMPARE(log.entries.filter(u"encoder"_s), QStringList());
    QVERIFY(log.entries.contains(u"finished:motion-editor"_s));
    // The encoder was dropped from the queue before it ran, so its folder was never created.
    QVERIFY(!QFileInfo::exists(appDirectory(u"Orvane Encoder"_s)));
}

void DashboardJobsTest::menuOfAProductNotInstalled()
{
    InstallerWindow window(appsCatalog());
    // Cleared so the version found afterwards must come from Copy version.
    QGuiApplication::clipboard()->clear();
    QStringList entries;
    answerNextMenu([&entries](QMenu& menu) {
        // Lists each entry other than separators with its enabled state, then picks Copy version.
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator())
                entries.append(action->text() + (action->isEnabled() ? u""_s : u" (disabled)"_s));
        }
        return menuAction(menu, u"Copy version"_s);
    });
    buttonOf(window, kEncoder, u"moreButton"_s)->click();
    // For a product not installed the menu has no Uninstall entry, and the two entries that need
    // an installation are disabled.
    QCOMPARE(entries, QStringList({u"Open installation folder (disabled)"_s,
                                   u"Repair / reinstall (disabled)"_s, u"Copy version"_s}));
    QCOMPARE(QGuiApplication::clipboard()->text(), window.productById(u"encoder"_s)->version);
    QCOMPARE(statusText(window), u"Version copied to clipboard."_s);
    QVERIFY(!statusIsError(window));
}

void DashboardJobsTest::changelogShowsMarkupAsText()
{
    const QString catalog = writeCatalog(u"markup.json"_s, [](QJsonObject& catalog) {
        editProduct(catalog, u"encoder"_s, [](QJsonObject& product) {
            product.insert("changelog"_L1, QJsonObject{{u"entries"_s, QJsonArray{u"<b>Bold</b> & fast"_s}}});
        });
    });
    // An older build installed: the card offers the update and its changelog.
    const QString directory = appDirectory(u"Orvane Encoder"_s);
    // An executable plus an install record naming the product and an older version, enough for the
    // card to see an older build.
    QVERIFY(writeFile(directory + u"/Orvane Encoder.exe"_s, "older build"));
    QVERIFY(writeFile(
        directory + u"/.orvane-install.json"_s,
        QJsonDocument(QJsonObject{{u"product"_s, u"encoder"_s}, {u"version"_s, kOlderVersion}}).toJson()));

    InstallerWindow window(catalog);
    QPushButton* link = buttonOf(window, kEncoder, u"changelogLink"_s);
    QVERIFY(!link->isHidden());
    QString range;
    QString body;
    answerNextModal([&](QDialog& dialog) {
        range = dialog.findChild<QLabel*>(u"changelogRange"_s)->text();
        body = dialog.findChild<QTextBrowser*>(u"changelogBody"_s)->toPlainText();
    });
    link->click();
    // The range starts at the recorded installed version, as the edited changelog has only entries
    // and no fromVersion.
    QCOMPARE(range, kOlderVersion + u"  →  "_s + window.productById(u"encoder"_s)->version);
    QVERIFY2(body.contains(u"<b>Bold</b> & fast"_s), qPrintable(body));
}

void DashboardJobsTest::openingAMissingApplicationFails()
{
    InstallerWindow window(appsCatalog());
    // Nothing is installed, so opening fails and the status line reports it as an error.
    window.openProduct(*window.productById(u"encoder"_s));
    QCOMPARE(statusText(window), u"Could not open Orvane Encoder."_s);
    QVERIFY(statusIsError(window));
}

void DashboardJobsTest::installsThePluginElevated_data()
{
    QTest::addColumn<bool>("feedUnreachable");
    QTest::newRow("release catalog") << false;
    QTest::newRow("update feed unreachable") << true;
}

void DashboardJobsTest::installsThePluginElevated()
{
    // An effective user id of 0 is root; otherwise the real copy would ask for approval, so the
    // test is skipped.
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    QFETCH(bool, feedUnreachable);
    // Unreachable: no catalog source given, the embedded catalog shown and the feed answering 404.
    InstallerWindow window(feedUnreachable ? QString() : m_release + u"/Orvane Suite/manifest.json"_s);
    // The real built installer runs as the elevated copy.
    elevateThrough(window, QStringLiteral(ORVANE_INSTALLER_PATH));
    if (feedUnreachable)
        QTRY_VERIFY(statusText(window).startsWith(u"Secure update feed unavailable"_s));

    const Product plugin = *window.productById(u"motion-obs"_s);
    // ProgramData points into the scratch folder through the isolated environment.
    const QString target =
        QDir(qEnvironmentVariable("ProgramData")).filePath(u"obs-studio/plugins/"_s + plugin.installFolder);
    // Spying on engine stages proves the in-process engine stayed idle and the copy did all the
    // work.
    QSignalSpy engineJobs(&window.installEngine(), &InstallEngine::stageChanged);
    const QPointer<QFrame> card = cardOf(window, kPlugin);
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    QVERIFY(window.elevatedInstallJob().isPending());
    QCOMPARE(buttonOf(window, kPlugin, u"actionButton"_s)->text(), u"Working"_s);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kPlugin), kUpdated, kJobTimeoutMs);
    QCOMPARE(statusText(window), u"System-wide installation completed."_s);
    QVERIFY(engineJobs.isEmpty());

    QVERIFY(QFileInfo(QDir(target).filePath(plugin.executable)).isFile());
    // The record, version and package digest left by the copy must match the catalog.
    const QJsonObject record = readJsonObject(QDir(target).filePath(kInstallRecordFileName));
    QCOMPARE(record.value("product"_L1).toString(), plugin.id);
    QCOMPARE(installedVersion(plugin, target), plugin.version);
    QCOMPARE(installedPackageSha256(target), plugin.sha256);
    // The installed plug-in has nothing to open.
    waitForRebuild(window, card);
    QCOMPARE(buttonOf(window, kPlugin, u"actionButton"_s)->text(), u"Installed"_s);
}

// Outside Windows a plug-in folder this process can write needs no administrator prompt: the
// dashboard's own engine installs the plug-in, and a missing launcher for the prompt does not matter.
void DashboardJobsTest::pluginInAWritableFolderInstallsWithoutPrompt()
{
    InstallerWindow window(m_release + u"/Orvane Suite/manifest.json"_s);
    // A launcher path that does not exist: the job would fail if the window tried the elevated
    // copy.
    window.elevatedInstallJob().setExecutable(m_temp.filePath(u"missing/orvane-suite"_s));
    JobLog log(window);
    const Product plugin = *window.productById(u"motion-obs"_s);
    const QPointer<QFrame> card = cardOf(window, kPlugin);
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    // Without elevateThrough the window's own folder check applies, and root can write the folder,
    // so nothing becomes pending.
    QVERIFY(!window.elevatedInstallJob().isPending());
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kPlugin), kUpdated, kJobTimeoutMs);
    // Exactly one engine job, the plug-in's.
    QCOMPARE(log.entries.filter(u"finished:"_s), QStringList{u"finished:motion-obs"_s});
    QCOMPARE(statusText(window), log.lastMessage);
    QVERIFY(!statusIsError(window));
    const QString target =
        QDir(qEnvironmentVariable("ProgramData")).filePath(u"obs-studio/plugins/"_s + plugin.installFolder);
    QCOMPARE(installedPackageSha256(target), plugin.sha256);
    waitForRebuild(window, card);
}

void DashboardJobsTest::elevatedCopyThatCannotStartFailsAndTheQueueMovesOn()
{
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    InstallerWindow window(m_release + u"/Orvane Suite/manifest.json"_s);
    // The probe says the folder is not writable, so the window tries the elevated copy from a path
    // that does not exist.
    elevateThrough(window, m_temp.filePath(u"missing/orvane-suite"_s));
    QSignalSpy elevated(&window.elevatedInstallJob(), &ElevatedInstallJob::finished);
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    // While the elevated job is pending, the next request waits in the queue.
    buttonOf(window, kEncoder, u"actionButton"_s)->click();
    QCOMPARE(stateOf(window, kEncoder), u"○  Queued to update"_s);

    QVERIFY(elevated.wait(kJobTimeoutMs));
    // at(2) is the third argument of finished, the message, which must carry the could-not-start
    // text.
    QVERIFY(
        elevated.first().at(2).toString().startsWith(u"System-wide installation could not be started: "_s));
    QCOMPARE(stateOf(window, kPlugin), u"×  Failed to update"_s);
    QCOMPARE(buttonOf(window, kPlugin, u"actionButton"_s)->text(), u"Retry"_s);
    // The queued encoder then runs in the engine and succeeds, while the plug-in card stays
    // failed.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), kUpdated, kJobTimeoutMs);
    QCOMPARE(stateOf(window, kPlugin), u"×  Failed to update"_s);
}

// With the signed feed adopted, the copy is sent to the feed; a stand-in copy records what it was given.
void DashboardJobsTest::elevatedCopyInstallsFromTheAdoptedFeed()
{
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    publishReleaseAsFeed([](QJsonObject&) {});
    const QString recorded = m_temp.filePath(u"arguments.txt"_s);
    const QString copy = m_temp.filePath(u"record-arguments.sh"_s);
    // The shell script writes each argument on its own line to the recorded file and ends with
    // printf's status, so the job succeeds without installing anything.
    QVERIFY(writeFile(copy, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + recorded.toUtf8() + "\"\n"));
    // Owner-only read, write and execute suffice, as the copy runs as the same user.
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString feed = TestUpdateServer::url(kFeedPath).toString();
    InstallerWindow window(feed);
    QVERIFY(window.currentManifest().signedFeed);
    elevateThrough(window, copy);
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kPlugin), kUpdated, kJobTimeoutMs);

    QFile arguments(recorded);
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    const Product* plugin = window.productById(u"motion-obs"_s);
    // SkipEmptyParts drops the empty piece after the last newline; the order of the arguments is
    // part of what is checked.
    QCOMPARE(QString::fromUtf8(arguments.readAll()).split(u'\n', Qt::SkipEmptyParts),
             QStringList({u"--install-product"_s, plugin->id, u"--target"_s,
                          QDir(qEnvironmentVariable("ProgramData"))
                              .filePath(u"obs-studio/plugins/"_s + plugin->installFolder),
                          u"--manifest"_s, feed, u"--package-sha256"_s, plugin->sha256, u"--package-size"_s,
                          QString::number(plugin->size), u"--report-reason"_s}));
}

void DashboardJobsTest::elevatedCopyRefusesAnOlderFeed_data()
{
    // Kept: the copy knows the newest trusted date. Cleared: as for a copy running as another user
    // on a computer where no administrator has stored one; the release the card showed still holds.
    QTest::addColumn<bool>("trustedDatesKept");
    QTest::addColumn<QString>("reason"); // the copy's own, which the dashboard shows
    QTest::newRow("trusted dates kept")
        << true << u"The update catalog was rejected because it is older than the last trusted catalog."_s;
    QTest::newRow("trusted dates cleared")
        << false
        << u"The catalog offers another release of Orvane Motion Plugin for OBS than the one requested."_s;
}

// The dashboard adopts the feed; then the host answers the copy with an older, validly signed feed
// offering another build of the plug-in. The copy (the test build, trusting the test key) must
// install nothing, and the card must say why.
void DashboardJobsTest::elevatedCopyRefusesAnOlderFeed()
{
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    QFETCH(bool, trustedDatesKept);
    QFETCH(QString, reason);
    publishReleaseAsFeed([](QJsonObject&) {});
    const QString feed = TestUpdateServer::url(kFeedPath).toString();
    InstallerWindow window(feed);
    QVERIFY(window.currentManifest().signedFeed);
    elevateThrough(window, QStringLiteral(ORVANE_TEST_INSTALLER_PATH));
    const Product plugin = *window.productById(u"motion-obs"_s);
    const Product other = *window.productById(u"encoder"_s);

    // Republished two hours back, one hour before the adopted feed, with the plug-in pointing at
    // the encoder's package, digest and size under an older version, while the window still holds
    // the first feed.
    publishReleaseAsFeed([&](QJsonObject& catalog) {
        catalog.insert("publishedAt"_L1,
                       QDateTime::currentDateTimeUtc().addSecs(-7200).toString(Qt::ISODate));
        editProduct(catalog, plugin.id, [&](QJsonObject& product) {
            product.insert("version"_L1, kOlderVersion);
            product.insert("url"_L1, other.url);
            product.insert("sha256"_L1, other.sha256);
            product.insert("size"_L1, other.size);
        });
    });
    // Clearing both scopes removes the newest trusted date, so the copy cannot refuse by date and
    // must catch the mismatch with the requested package.
    if (!trustedDatesKept) {
        const QString key = QString::fromLatin1(kLatestPublishedAtKey);
        QVERIFY(storeTrustedValue(TrustScope::User, key, QString()));
        QVERIFY(storeTrustedValue(TrustScope::Machine, key, QString()));
    }

    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kPlugin), u"×  Failed to update"_s, kJobTimeoutMs);
    const QString refused = u"System-wide installation failed: "_s + reason;
    QCOMPARE(statusText(window), refused);
    QVERIFY(statusIsError(window));
    // The card keeps the reason once the status line has moved on.
    QCOMPARE(cardOf(window, kPlugin)->toolTip(), refused);
    QCOMPARE(buttonOf(window, kPlugin, u"actionButton"_s)->text(), u"Retry"_s);
    const QString target =
        QDir(qEnvironmentVariable("ProgramData")).filePath(u"obs-studio/plugins/"_s + plugin.installFolder);
    // The copy installed nothing: the target folder was never created.
    QVERIFY(!QFileInfo::exists(target));
    // Only the older catalog was fetched: no package of either build.
    for (const QByteArray& path : m_server->requestedPaths())
        QVERIFY2(!path.endsWith(".zip"), path.constData());
}

// "Check for updates" while a job runs rebuilds the cards: the running card still shows the job,
// with its stage and progress, and the product cannot be asked for a second time.
void DashboardJobsTest::refreshDuringAJobKeepsItsCard()
{
    const Product slow = slowlyServedProduct(*m_server);
    // The encoder becomes a download of the slowly served package, so its job is still running
    // when the window refreshes.
    const QString catalog = writeCatalog(u"slow.json"_s, [&](QJsonObject& catalog) {
        removeProduct(catalog, u"motion-obs"_s);
        editProduct(catalog, u"encoder"_s, [&](QJsonObject& product) {
            product.insert("package"_L1, QString());
            product.insert("url"_L1, slow.url);
            product.insert("size"_L1, slow.size);
            product.insert("sha256"_L1, slow.sha256);
        });
    });
    InstallerWindow window(catalog);
    JobLog log(window);
    buttonOf(window, kEncoder, u"actionButton"_s)->click();
    // The visible progress bar shows the job has reached a stage with progress before the refresh.
    QTRY_VERIFY_WITH_TIMEOUT(!cardOf(window, kEncoder)->findChild<QProgressBar*>()->isHidden(),
                             kJobTimeoutMs);
    // The running stage text, to compare with the rebuilt card.
    const QString stage = stateOf(window, kEncoder);

    const QPointer<QFrame> before = cardOf(window, kEncoder);
    const QString jobStatus = statusText(window);
    window.checkForUpdates();
    // The status line stays with the job; the refresh has its say once the job has ended.
    QCOMPARE(statusText(window), jobStatus);
    // The old card is either already deleted or hidden until its deferred deletion.
    QVERIFY(before.isNull() || before->isHidden());
    QVERIFY(jobRunning(window));
    QCOMPARE(stateOf(window, kEncoder), stage);
    QCOMPARE(buttonOf(window, kEncoder, u"actionButton"_s)->text(), u"Working"_s);
    QVERIFY(!buttonOf(window, kEncoder, u"actionButton"_s)->isEnabled());
    QVERIFY(!buttonOf(window, kEncoder, u"moreButton"_s)->isEnabled());
    QVERIFY(!cardOf(window, kEncoder)->findChild<QProgressBar*>()->isHidden());
    QVERIFY(!heroButton(window)->isEnabled());

    // Asked for again: neither queued nor announced.
    window.setStatus(u"Unchanged"_s, false);
    window.requestInstall(u"encoder"_s);
    QCOMPARE(statusText(window), u"Unchanged"_s);
    QCOMPARE(buttonOf(window, kEncoder, u"actionButton"_s)->text(), u"Working"_s);

    const QPointer<QFrame> card = cardOf(window, kEncoder);
    // Cancelling ends the job as a failure, so the final status is an error.
    window.installEngine().cancel();
    waitForRebuild(window, card);
    // The refresh's text follows the job's message after a space, as in the cancel message, then
    // Offline catalog ready · and the suite version.
    QCOMPARE(statusText(window),
             log.lastMessage + u" Offline catalog ready · "_s + window.currentManifest().suiteVersion);
    QVERIFY(statusIsError(window));
    // One finish and one download: the refresh neither restarted nor repeated the job.
    QCOMPARE(log.entries.filter(u"finished:encoder"_s).size(), 1);
    QCOMPARE(m_server->requestedPaths().count("/orvane-suite/slow.zip"), 1);
}

// A failed update counts on the hero button as "Update All", and one press runs it again.
void DashboardJobsTest::updateAllAfterAFailedUpdate()
{
    QByteArray bytes;
    QString copy;
    const QString catalog = tamperedCatalog(&bytes, &copy);
    QVERIFY(!catalog.isEmpty());
    // An older build of the encoder installed, so its job is an update; the editor current.
    const QString directory = appDirectory(u"Orvane Encoder"_s);
    QVERIFY(writeFile(directory + u"/Orvane Encoder.exe"_s, "older build"));
    QVERIFY(writeFile(
        directory + u"/.orvane-install.json"_s,
        QJsonDocument(QJsonObject{{u"product"_s, u"encoder"_s}, {u"version"_s, kOlderVersion}}).toJson()));
    InstallerWindow window(catalog);
    // The editor is installed first, so only the encoder has work left.
    installThroughCard(window, kMotion);
    QCOMPARE(stateOf(window, kEncoder), u"↑  Update available"_s);
    const QPointer<QFrame> first = cardOf(window, kEncoder);
    buttonOf(window, kEncoder, u"actionButton"_s)->click();
    waitForRebuild(window, first);
    QCOMPARE(stateOf(window, kEncoder), u"×  Failed to update"_s);
    QCOMPARE(heroButton(window)->text(), u"Update All"_s);
    QVERIFY(heroButton(window)->isEnabled());

    // The good bytes make the same catalog valid again before the hero's batch.
    QVERIFY(writeFile(copy, bytes));
    JobLog log(window);
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    heroButton(window)->click();
    // The job is an update of the older build, so the card says Currently updating.
    QCOMPARE(stateOf(window, kEncoder), u"●  Currently updating"_s);
    waitForRebuild(window, card);
    QCOMPARE(log.entries.filter(u"finished:"_s), QStringList{u"finished:encoder"_s});
    QCOMPARE(stateOf(window, kEncoder), kUpdated);
    QCOMPARE(heroButton(window)->text(), u"Everything is up to date"_s);
}

void DashboardJobsTest::failedOlderReleaseIsRetriedAsThatRelease_data()
{
    QTest::addColumn<bool>("throughHero");
    QTest::newRow("Retry") << false;
    QTest::newRow("Update All") << true;
}

// An older release that fails is named on its card. Retry installs that release again; the hero's
// batch, which counts it as an update, updates to the catalog's release instead, and the card shows
// the version installed.
void DashboardJobsTest::failedOlderReleaseIsRetriedAsThatRelease()
{
    QFETCH(bool, throughHero);
    const QString older = m_temp.filePath(u"older-encoder.zip"_s);
    QVERIFY(makeZip(older,
                    {{u"Orvane Encoder.exe"_s, "older build"}, {u"VERSION.txt"_s, kOlderVersion.toUtf8()}}));
    QFile olderFile(older);
    QVERIFY(olderFile.open(QIODevice::ReadOnly));
    const QByteArray olderBytes = olderFile.readAll();
    const QString route = u"/orvane-suite/encoder-older.zip"_s;
    // The older package answers not found at first, so the older release's job fails.
    m_server->setRoute(route, TestResponse::notFound());
    publishReleaseAsFeed([&](QJsonObject& catalog) {
        editProduct(catalog, u"encoder"_s, [&](QJsonObject& product) {
            product.insert("archives"_L1,
                           QJsonArray{QJsonObject{{u"version"_s, kOlderVersion},
                                                  {u"url"_s, TestUpdateServer::url(route).toString()},
                                                  {u"sha256"_s, fileSha256(older)},
                                                  {u"size"_s, QFileInfo(older).size()}}});
        });
    });

    InstallerWindow window(TestUpdateServer::url(kFeedPath).toString());
    QVERIFY(window.currentManifest().signedFeed);
    QPointer<QFrame> card = cardOf(window, kEncoder);
    answerNextMenu([](QMenu& menu) { return menuAction(menu, kOlderVersion); });
    buttonOf(window, kEncoder, u"moreButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kEncoder), u"×  Failed to update"_s, kJobTimeoutMs);
    waitForRebuild(window, card);
    QCOMPARE(cardOf(window, kEncoder)->findChild<QLabel*>(u"productVersion"_s)->text(),
             u"Update to "_s + kOlderVersion + u" failed"_s);
    QCOMPARE(heroButton(window)->text(), u"Update All"_s);

    // Now the older package is served, and below the current package too, so either choice can
    // succeed.
    m_server->setRoute(route, TestResponse::ok(olderBytes));
    // The catalog's own release, served where the feed says.
    QFile package(loadManifest(m_release + u"/Orvane Suite/manifest.json"_s).products.constFirst().package);
    QVERIFY(package.open(QIODevice::ReadOnly));
    m_server->setRoute(u"/orvane-suite/encoder.zip"_s, TestResponse::ok(package.readAll()));
    JobLog log(window);
    // The pointer is taken again, as the rebuild replaced the card it held.
    card = cardOf(window, kEncoder);
    if (throughHero)
        heroButton(window)->click();
    else
        buttonOf(window, kEncoder, u"actionButton"_s)->click();
    waitForRebuild(window, card);
    QCOMPARE(log.entries.filter(u"finished:"_s), QStringList{u"finished:encoder"_s});
    QCOMPARE(stateOf(window, kEncoder), kUpdated);
    const Product* encoder = window.productById(u"encoder"_s);
    const QString installed = throughHero ? encoder->version : kOlderVersion;
    QCOMPARE(installedVersion(*encoder, appDirectory(encoder->installFolder)), installed);
    QCOMPARE(cardOf(window, kEncoder)->findChild<QLabel*>(u"productVersion"_s)->text(), u"Version "_s + installed);
    // Retry fetches the older route a second time, 2 in all, and never the current package; the
    // hero's batch fetches the current package once and leaves the older route at its single
    // failed request.
    QCOMPARE(m_server->requestedPaths().count(route.toUtf8()), throughHero ? 1 : 2);
    QCOMPARE(m_server->requestedPaths().count("/orvane-suite/encoder.zip"), throughHero ? 1 : 0);
}

void DashboardJobsTest::keyboardFocusStaysOnTheCard_data()
{
    QTest::addColumn<bool>("uninstall");
    QTest::newRow("install") << false;
    QTest::newRow("uninstall") << true;
}

// A job started by keyboard leaves the focus on its card's action button when it ends, also after
// the rebuild that ends the batch.
void DashboardJobsTest::keyboardFocusStaysOnTheCard()
{
    QFETCH(bool, uninstall);
    InstallerWindow window(appsCatalog());
    window.show();
    // Focus checks need an active window, so the test waits for activation, not only exposure.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (uninstall)
        installThroughCard(window, kEncoder);

    QPushButton* start = buttonOf(window, kEncoder, uninstall ? u"moreButton"_s : u"actionButton"_s);
    // TabFocusReason gives the button focus as the keyboard would.
    start->setFocus(Qt::TabFocusReason);
    QVERIFY(start->hasFocus());
    if (uninstall) {
        answerNextMenu(u"Uninstall…"_s);
        // Accepted closes the uninstall confirmation as soon as it opens.
        answerNextModal(QDialog::Accepted);
    }
    const QPointer<QFrame> card = cardOf(window, kEncoder);
    QTest::keyClick(start, Qt::Key_Space);
    QVERIFY(jobRunning(window));
    // While the job runs, the focus stays on the card or inside it.
    QVERIFY(card->isAncestorOf(window.focusWidget()) || card == window.focusWidget());
    waitForRebuild(window, card);
    // The window's focus widget, which has the focus whenever the window is active (offscreen, a
    // closed dialog does not always give the activation back).
    QTRY_COMPARE(window.focusWidget(), buttonOf(window, kEncoder, u"actionButton"_s));
    QVERIFY(!QApplication::focusWidget() || QApplication::focusWidget() == window.focusWidget());
    // After an install the action reads Open and after an uninstall Install, and the accessible
    // name adds the product name.
    QCOMPARE(window.focusWidget()->accessibleName(), (uninstall ? u"Install "_s : u"Open "_s) + kEncoder);
}

// The elevated copy's own message reaches the status line and the failed card.
void DashboardJobsTest::elevatedFailureShowsTheCopysReason()
{
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    const QString catalog = writeCatalog(u"plugin-digest.json"_s, [](QJsonObject& catalog) {
        // A digest that differs from the plug-in package's own, so the real copy fails its check.
        editProduct(catalog, u"motion-obs"_s,
                    [](QJsonObject& product) { product.insert("sha256"_L1, QString(64, u'0')); });
    });
    InstallerWindow window(catalog);
    elevateThrough(window, QStringLiteral(ORVANE_INSTALLER_PATH));
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(window, kPlugin), u"×  Failed to update"_s, kJobTimeoutMs);
    const QString status = statusText(window);
    QVERIFY2(status.startsWith(u"System-wide installation failed: "_s), qPrintable(status));
    // The prefix is 33 characters, so more than 40 means at least 8 characters of the copy's own
    // reason follow it.
    QVERIFY(status.size() > 40);
    QVERIFY(statusIsError(window));
    QCOMPARE(cardOf(window, kPlugin)->toolTip(), status);
    const Product* plugin = window.productById(u"motion-obs"_s);
    // The file at elevatedReasonPath no longer exists once the failure has been shown.
    QVERIFY(!QFileInfo::exists(
        elevatedReasonPath(QDir(qEnvironmentVariable("ProgramData"))
                               .filePath(u"obs-studio/plugins/"_s + plugin->installFolder))));
}

// Closing while the elevated copy installs asks as for any job; Yes ends the copy and removes the
// staging folder it left beside the target.
void DashboardJobsTest::closingDuringAnElevatedJobAsksAndCleansUp()
{
    if (::geteuid() != 0)
        QSKIP("The elevated copy asks for administrator approval when not root.");
    const QString copy = m_temp.filePath(u"slow-copy.sh"_s);
    // A copy that only sleeps for sixty seconds, so the job is still pending when the window is
    // closed.
    QVERIFY(writeFile(copy, "#!/bin/sh\nexec sleep 60\n"));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    InstallerWindow window(m_release + u"/Orvane Suite/manifest.json"_s);
    window.show();
    elevateThrough(window, copy);
    buttonOf(window, kPlugin, u"actionButton"_s)->click();
    QVERIFY(window.elevatedInstallJob().isPending());
    const Product* plugin = window.productById(u"motion-obs"_s);
    const QString target =
        QDir(qEnvironmentVariable("ProgramData")).filePath(u"obs-studio/plugins/"_s + plugin->installFolder);
    // A staging folder named as the target plus .orvane-staging- and a random id, with a
    // subfolder, so the cleanup must remove it recursively.
    const QString staging =
        target + u".orvane-staging-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(QDir().mkpath(staging + u"/bin"_s));

    // Rejecting the frameless confirmation keeps the window open and the copy running.
    answerNextModal([](QDialog& box) {
        QCOMPARE(box.windowTitle(), u"Cancel installation?"_s);
        QVERIFY(box.windowFlags().testFlag(Qt::FramelessWindowHint));
        box.done(QDialog::Rejected);
    });
    QVERIFY(!window.close());
    QVERIFY(window.elevatedInstallJob().isPending());

    // Accepting lets close succeed, ends the pending copy and removes the staging folder.
    answerNextModal(QDialog::Accepted);
    QVERIFY(window.close());
    QVERIFY(!window.elevatedInstallJob().isPending());
    QVERIFY(!QFileInfo::exists(staging));
}

QTEST_MAIN(DashboardJobsTest)
#include "tst_dashboardjobs.moc"
