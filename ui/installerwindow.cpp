#include "ui/installerwindow.h"

#include "catalog/channels.h"
#include "catalog/checkschedule.h"
#include "catalog/feedcache.h"
#include "catalog/version.h"
#include "engine/installlocations.h"
#include "platform/windowhittest.h"
#include "selfupdate/handover.h"
#include "ui/aboutdialog.h"
#include "ui/borderresize.h"
#include "ui/brandwidgets.h"
#include "ui/changelogdialog.h"
#include "ui/dashboardwidgets.h"
#include "ui/installerupdatedialog.h"
#include "ui/modalseam.h"
#include "ui/scopedialog.h"
#include "ui/screenshot.h"
#include "ui/uninstalldialog.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

const auto kWindowSizeKey = "window/size"_L1;
const auto kWindowMaximizedKey = "window/maximized"_L1;

// The window's whole look, one rule per line in the order the rules must cascade. The rules after
// the message boxes make keyboard focus visible; each keeps the widget's outer size, trading a
// pixel of padding or minimum size for the focus border. Scroll bars and tool tips follow the dark
// palette instead of the platform's.
const char kStyleSheet[] = R"(* { color: #f4f3f8; }
#surface { background: #141316; border: 1px solid #343239; border-radius: 13px; }
#titleBar { background: #1a191d; border-bottom: 1px solid #2b2930; border-top-left-radius: 13px; border-top-right-radius: 13px; }
#brand { font-size: 15px; font-weight: 700; letter-spacing: .3px; }
#channelPill { color: #aaa6b3; background: #29272e; border-radius: 8px; padding: 3px 8px; font-size: 9px; font-weight: 700; }
#windowButton, #closeButton { border: 0; background: transparent; border-radius: 8px; min-width: 34px; min-height: 34px; font-size: 17px; color: #bbb8c2; }
#windowButton:hover { background: #302e35; color: white; }
#closeButton:hover { background: #d7445b; color: white; }
#scroll, #page { background: #141316; }
QScrollBar:vertical { background: transparent; width: 9px; margin: 3px; }
QScrollBar::handle:vertical { background: #3d3a43; border-radius: 3px; min-height: 40px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
#hero { background: #201e25; border: 1px solid #37333f; border-radius: 17px; }
#eyebrow { color: #9d8cff; font-size: 10px; font-weight: 800; letter-spacing: 1.8px; }
#headline { font-size: 31px; font-weight: 700; }
#subhead { color: #aaa6b3; font-size: 13px; }
#primaryButton { background: #7255f5; border: 0; border-radius: 9px; padding: 9px 19px; font-weight: 700; }
#primaryButton:hover { background: #8369f8; }
#primaryButton:disabled { background: #37333f; color: #77727f; }
#heroVersion { color: #817c89; padding-left: 4px; }
#sectionTitle { font-size: 22px; font-weight: 700; }
#updateSummary { color: #9c97a5; background: #252329; border-radius: 9px; padding: 4px 10px; }
#textButton { border: 0; color: #aaa6b3; background: transparent; padding: 7px 10px; }
#textButton:hover { color: white; }
#secondaryButton { background: #292633; border: 1px solid #554a87; border-radius: 8px; padding: 7px 12px; color: #d8d1ff; font-weight: 700; }
#secondaryButton:hover { background: #373149; }
#productCard { background: #1d1c20; border: 1px solid #302e35; border-radius: 14px; }
#productCard:hover { border-color: #494550; background: #211f24; }
#productName { font-size: 17px; font-weight: 700; }
#tagline { color: #c0bcc7; font-size: 12px; }
#description { color: #85818d; font-size: 11px; }
#productVersion { color: #77727f; font-size: 10px; }
#changelogLink { color: #a895ff; background: transparent; border: 0; padding: 0; font-size: 10px; text-decoration: underline; }
#changelogLink:hover { color: #d8d1ff; }
#stateReady { color: #58d7b2; font-size: 11px; font-weight: 600; }
#stateUpdate { color: #d3caff; font-size: 11px; font-weight: 600; }
#stateQueued { color: #f0c96b; font-size: 11px; font-weight: 600; }
#stateFailed { color: #ff7188; font-size: 11px; font-weight: 600; }
#stateMissing { color: #8b8792; font-size: 11px; font-weight: 600; }
#actionButton { background: #f1eff6; color: #1a181e; border: 0; border-radius: 9px; padding: 8px 17px; min-width: 76px; font-weight: 700; }
#actionButton:hover { background: white; }
#actionButton:disabled { background: #3b3840; color: #8a8590; }
#moreButton { background: transparent; border: 1px solid #403d46; border-radius: 9px; min-width: 34px; min-height: 32px; font-size: 18px; }
#moreButton:hover { background: #302e35; }
#cardProgress { background: #302d35; border: 0; border-radius: 2px; max-height: 3px; }
#cardProgress::chunk { background: #7757ff; border-radius: 2px; }
#statusBar { background: #19181b; border-top: 1px solid #29272d; border-bottom-left-radius: 13px; border-bottom-right-radius: 13px; }
#onlineDot { color: #28c797; font-size: 10px; }
#globalStatus { color: #9b97a2; font-size: 10px; }
#buildLabel { color: #625e68; font-size: 10px; }
QMenu { background: #27252b; border: 1px solid #44414a; border-radius: 8px; padding: 6px; }
QMenu::item { padding: 7px 25px 7px 12px; border-radius: 5px; }
QMenu::item:selected { background: #7457e8; }
QMessageBox { background: #1d1c20; }
QMessageBox QLabel { color: #f4f3f8; min-width: 320px; }
QMessageBox QPushButton { background: #302d35; color: #f4f3f8; border: 1px solid #494550; border-radius: 8px; min-width: 82px; min-height: 32px; padding: 0 10px; }
QMessageBox QPushButton:hover { background: #413d48; }
#windowButton:focus, #closeButton:focus { border: 1px solid #a895ff; min-width: 32px; min-height: 32px; }
#primaryButton:focus { border: 2px solid #f1eff6; padding: 7px 17px; }
#textButton:focus { border: 1px solid #a895ff; border-radius: 8px; padding: 6px 9px; }
#secondaryButton:focus, #moreButton:focus, QMessageBox QPushButton:focus { border-color: #a895ff; }
#actionButton:focus { border: 2px solid #7757ff; padding: 6px 15px; outline: none; }
#changelogLink:focus { color: #d8d1ff; background: rgba(168, 149, 255, 56); }
#productCard:focus { border-color: #a895ff; }
#moreButton:disabled { color: #5d5963; border-color: #2c2a31; }
QScrollBar:horizontal { background: transparent; height: 9px; margin: 3px; }
QScrollBar::handle:horizontal { background: #3d3a43; border-radius: 3px; min-width: 40px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QToolTip { color: #f4f3f8; background: #27252b; border: 1px solid #44414a; border-radius: 6px; padding: 5px 8px; }
QMessageBox { border: 1px solid #494550; border-radius: 12px; }
#stateReason { color: #ff7188; font-size: 10px; }
)";

// The status line's dot: painted, so a screen reader does not read out a symbol. Its colour is the
// style sheet's for `onlineDot`, or the error colour.
class StatusDot : public QWidget
{
public:
    using QWidget::QWidget;

    QSize sizeHint() const override { return fontMetrics().size(0, u"●"_s) + QSize(2, 0); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect(), Qt::AlignCenter, u"●"_s);
    }
};

} // namespace

InstallerWindow::InstallerWindow(const QString& manifestSource, QWidget* parent)
    : QMainWindow(parent), catalogSource(manifestSource), elevatedJob(this), engine(this), updater(this)
{
    setWindowTitle(tr("Orvane Suite"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    const InstallationScope scope = readInstallationScope();
    installRoot = scope.installRoot;
    systemWide = scope.systemWide;
    // The saved size fits the screen the window opens on; a window closed maximised opens so.
    const QSettings settings;
    const QRect available = screenRoom(QGuiApplication::primaryScreen());
    // On a screen smaller than the minimum the window shrinks to it and its page scrolls.
    setMinimumSize(minimumWindowSize(available.size()));
    const QSize saved = settings.value(kWindowSizeKey).toSize();
    if (available.isValid())
        setGeometry(restoredWindowGeometry(saved, available));
    else
        resize(restoredWindowSize(saved));
    if (settings.value(kWindowMaximizedKey, false).toBool())
        setWindowState(Qt::WindowMaximized);

    catalogSource.setChannel(selectedChannel());
    periodicCheck.setSingleShot(true);
    connect(&periodicCheck, &QTimer::timeout, this, &InstallerWindow::checkAutomatically);

    buildUi();
    refreshCatalog(catalogSource.startSource());
    if (catalogSource.checksFeedAtStart())
        QTimer::singleShot(100, this, &InstallerWindow::checkAutomatically);

    new BorderResizer(this);

    connect(&engine, &InstallEngine::stageChanged, this, &InstallerWindow::onEngineStage);
    connect(&engine, &InstallEngine::progressChanged, this, &InstallerWindow::onEngineProgress);
    connect(&engine, &InstallEngine::finished, this, &InstallerWindow::onEngineFinished);
    connect(&elevatedJob, &ElevatedInstallJob::finished, this, &InstallerWindow::onElevatedFinished);
    connect(&updater, &SelfUpdater::progressChanged, this, &InstallerWindow::onInstallerDownloadProgress);
    connect(&updater, &SelfUpdater::resuming, this, &InstallerWindow::onInstallerDownloadResuming);
    connect(&updater, &SelfUpdater::finished, this, &InstallerWindow::onInstallerDownloadFinished);
}

InstallerWindow::~InstallerWindow() = default;

QString InstallerWindow::styleSheetText()
{
    return QString::fromUtf8(kStyleSheet);
}

void InstallerWindow::buildUi()
{
    auto* surface = new QWidget(this);
    surface->setObjectName(u"surface"_s);
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(0, 0, 0, 0);
    surfaceLayout->setSpacing(0);

    // Title bar.
    auto* titleBar = new QWidget(surface);
    titleBar->setObjectName(u"titleBar"_s);
    titleBar->setFixedHeight(kTitleBarHeight);
    auto* titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(24, 0, 14, 0);
    titleLayout->setSpacing(12);
    auto* brandMark = new BrandMark(titleBar);
    brandMark->setFixedSize(34, 34);
    titleLayout->addWidget(brandMark);
    titleLayout->addWidget(makeLabel(tr("Orvane Suite"), u"brand"_s, titleBar));
    // Centred at its own height, so the pill stays a pill instead of filling the bar.
    titleLayout->addWidget(makeLabel(tr("DESKTOP"), u"channelPill"_s, titleBar), 0, Qt::AlignVCenter);
    titleLayout->addStretch();
    QPushButton* scopeButton = makeSymbolButton(u"⚙"_s, u"windowButton"_s, tr("Installation location"),
                                                tr("Choose where new apps are installed"), titleBar);
    scopeButton->setToolTip(tr("Installation location"));
    QPushButton* aboutButton = makeSymbolButton(u"?"_s, u"windowButton"_s, tr("About Orvane Suite"),
                                                tr("Show the installer's version"), titleBar);
    aboutButton->setToolTip(tr("About Orvane Suite"));
    QPushButton* minimizeButton =
        makeSymbolButton(u"−"_s, u"windowButton"_s, tr("Minimize"), tr("Minimize the window"), titleBar);
    QPushButton* closeButton =
        makeSymbolButton(u"×"_s, u"closeButton"_s, tr("Close"), tr("Close Orvane Suite"), titleBar);
    for (QPushButton* button : {scopeButton, aboutButton, minimizeButton, closeButton})
        titleLayout->addWidget(button);
    connect(scopeButton, &QPushButton::clicked, this, &InstallerWindow::showInstallationScopeDialog);
    connect(aboutButton, &QPushButton::clicked, this, &InstallerWindow::showAboutDialog);
    connect(minimizeButton, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    surfaceLayout->addWidget(titleBar);

    // Scrolling page: hero, section header, cards.
    auto* scroll = new QScrollArea(surface);
    scroll->setObjectName(u"scroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a Tab stop of its own: it would hold focus invisibly. Tabbing through the page scrolls
    // the focused control into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The page always fits the width: long texts elide or wrap instead.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea = scroll;
    auto* page = new QWidget(scroll);
    page->setObjectName(u"page"_s);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(46, 32, 46, 32);
    pageLayout->setSpacing(22);

    auto* hero = new QFrame(page);
    hero->setObjectName(u"hero"_s);
    hero->setMinimumHeight(194);
    auto* heroLayout = new QHBoxLayout(hero);
    heroLayout->setContentsMargins(34, 26, 24, 26);
    auto* heroColumn = new QVBoxLayout();
    heroColumn->setSpacing(7);
    heroColumn->addWidget(makeLabel(tr("YOUR CREATIVE WORKSPACE"), u"eyebrow"_s, hero));
    heroColumn->addWidget(makeLabel(tr("Create. Encode. Go live."), u"headline"_s, hero));
    QLabel* subhead =
        makeLabel(tr("Install and keep every Orvane app up to date from one place."), u"subhead"_s, hero);
    subhead->setWordWrap(true);
    heroColumn->addWidget(subhead);
    heroColumn->addStretch();
    auto* heroActions = new QHBoxLayout();
    heroActions->setSpacing(12);
    primaryButton = makeButton(tr("Install all"), u"primaryButton"_s, hero);
    connect(primaryButton, &QPushButton::clicked, this, &InstallerWindow::installAll);
    heroVersionLabel = makeLabel(tr("Orvane Suite"), u"heroVersion"_s, hero);
    heroActions->addWidget(primaryButton);
    heroActions->addWidget(heroVersionLabel);
    heroActions->addStretch();
    heroColumn->addLayout(heroActions);
    heroLayout->addLayout(heroColumn, 1);
    pageLayout->addWidget(hero);

    auto* sectionHeader = new QHBoxLayout();
    sectionHeader->addWidget(makeLabel(tr("Apps"), u"sectionTitle"_s, page));
    summaryLabel = makeLabel(QString(), u"updateSummary"_s, page);
    sectionHeader->addWidget(summaryLabel);
    sectionHeader->addStretch();
    installerUpdateButton = makeButton(tr("Update Orvane Suite Installer"), u"secondaryButton"_s, page);
    installerUpdateButton->hide();
    connect(installerUpdateButton, &QPushButton::clicked, this, &InstallerWindow::startInstallerUpdate);
    sectionHeader->addWidget(installerUpdateButton);
    checkButton = makeSymbolButton(tr("↻  Check for updates"), u"textButton"_s, tr("Check for updates"),
                                   tr("Fetch the signed update catalog"), page);
    connect(checkButton, &QPushButton::clicked, this, &InstallerWindow::checkForUpdates);
    sectionHeader->addWidget(checkButton);
    pageLayout->addLayout(sectionHeader);

    cardsLayout = new QVBoxLayout();
    cardsLayout->setSpacing(14);
    pageLayout->addLayout(cardsLayout);
    pageLayout->addStretch();
    scroll->setWidget(page);
    surfaceLayout->addWidget(scroll, 1);

    // Status bar.
    auto* statusBar = new QWidget(surface);
    statusBar->setObjectName(u"statusBar"_s);
    statusBar->setFixedHeight(42);
    auto* statusLayout = new QHBoxLayout(statusBar);
    statusLayout->setContentsMargins(22, 0, 22, 0);
    statusDot = new StatusDot(statusBar);
    statusDot->setObjectName(u"onlineDot"_s);
    statusLayout->addWidget(statusDot);
    statusLabel = makeLabel<ElidedLabel>(tr("Ready"), u"globalStatus"_s, statusBar);
    // The line takes all the room the build label leaves, so a long message shows as much as fits.
    statusLayout->addWidget(statusLabel, 1);
    statusLayout->addWidget(makeLabel(tr("Installer %1").arg(QCoreApplication::applicationVersion()),
                                      u"buildLabel"_s, statusBar));
    surfaceLayout->addWidget(statusBar);

    setCentralWidget(surface);
    setStyleSheet(styleSheetText());
    // The window starts with focus on its surface, so no button shows a focus ring before the
    // keyboard is used; Tab moves on to the title-bar buttons.
    surface->setFocusPolicy(Qt::ClickFocus);
    surface->setFocus();
}

void InstallerWindow::setStatus(const QString& message, bool error)
{
    shownStatus = {message, error};
    statusLabel->setText(message);
    statusLabel->setToolTip(message);
    // An own sheet only for errors; clearing it lets the window's colour for the line apply.
    statusLabel->setStyleSheet(error ? u"color:#ff7188;"_s : QString());
    statusDot->setStyleSheet(error ? u"color:#ff7188;"_s : QString());
}

// ----- Catalog refresh -----

void InstallerWindow::setCatalogStatus(const QString& message, bool error)
{
    // A refresh during a batch leaves the status line to the jobs; what it found is told after the
    // batch's own outcome, when the batch ends.
    if (batchRunning()) {
        catalogNotice = {message, error};
        return;
    }
    setStatus(message, error);
}

void InstallerWindow::checkForUpdates()
{
    runCheck(true);
}

void InstallerWindow::checkAutomatically()
{
    runCheck(false);
}

void InstallerWindow::runCheck(bool byUser)
{
    // A check already running (its button is off meanwhile) is not started again from its wait.
    if (!checkButton->isEnabled())
        return;
    periodicCheck.stop();
    checkButton->setEnabled(false);
    setCatalogStatus(tr("Checking the signed update catalog…"), false);
    checkingByUser = byUser;
    refreshCatalog(catalogSource.checkSource());
    checkingByUser = false;
    checkButton->setEnabled(true);
    scheduleNextCheck();
}

void InstallerWindow::scheduleNextCheck()
{
    // Only the feed changes by itself; a catalog named on the command line is read when asked.
    if (!catalogSource.checksFeedAtStart())
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    periodicCheck.start(
        nextPeriodicCheckDelay(now, readFeedCache(QUrl(catalogSource.checkSource())).retryNotBefore));
}

void InstallerWindow::refreshCatalog(const QString& source)
{
    adoptCatalog(catalogSource.refresh(source, manifest));
}

void InstallerWindow::adoptCatalog(CatalogRefresh refresh)
{
    if (!refresh.adopt) {
        setCatalogStatus(refresh.status, refresh.error);
        return;
    }
    // An installation takes a staged release when its drawn number falls in the share; a user's own
    // check takes it at once. The number is drawn (and stored) only once a catalog stages a release.
    rolloutOffers.clear();
    if (std::any_of(refresh.manifest.products.cbegin(), refresh.manifest.products.cend(),
                    [](const Product& product) { return product.rollout.present; }))
        rolloutOffers = applyRollouts(refresh.manifest,
                                      rolloutNumber(systemWide ? TrustScope::Machine : TrustScope::User),
                                      checkingByUser, [this](const Product& product) {
                                          return installedVersion(product, installDirectoryOf(product));
                                      });
    jobs.adoptCatalog(manifest.products, refresh.manifest.products);
    manifest = std::move(refresh.manifest);
    heroVersionLabel->setText(tr("%1 channel · %2").arg(manifest.channel, manifest.suiteVersion));
    installerUpdateAvailable = announcesInstallerUpdate(manifest, QCoreApplication::applicationVersion(),
                                                        QCoreApplication::applicationFilePath());
    rebuildProductCards();
    installerUpdateButton->setVisible(installerUpdateAvailable);
    // A partial download of an installer release the catalog no longer offers is of no use.
    if (installerUpdateAvailable)
        pruneInstallerDownloads(manifest.installer);
    if (installerUpdateAvailable && lastOfferedInstallerVersion != manifest.installer.version) {
        lastOfferedInstallerVersion = manifest.installer.version;
        QTimer::singleShot(0, this, &InstallerWindow::offerInstallerUpdate);
    }
    setCatalogStatus(refresh.status, refresh.error);
}

void InstallerWindow::rebuildProductCards()
{
    // The focus goes with the card it was on: hiding the old card would hand it along the chain.
    const QString focused = focusedCardId();
    // Parked on the surface meanwhile: a hidden focus widget hands the focus along the chain, and
    // the scroll area would scroll the page after it.
    if (!focused.isEmpty())
        centralWidget()->setFocus(Qt::OtherFocusReason);
    while (QLayoutItem* item = cardsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once so the old card does not linger on screen until its deletion.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    cards.clear();

    int updates = 0;
    int missing = 0;
    for (const Product& product : std::as_const(manifest.products)) {
        cardsLayout->addWidget(createProductCard(product));
        // The card has just derived its state; counting reuses it instead of probing again.
        const CardState state = cards.value(product.id).state;
        if (countsAsUpdate(state))
            ++updates;
        else if (state == CardState::NotInstalled)
            ++missing;
    }

    const SuiteSummary summary = summarizeSuite(installerUpdateAvailable, updates, missing, batchRunning());
    summaryLabel->setText(summary.pillText);
    // While a job runs the running and queued cards are not counted; the hero keeps saying what it
    // is doing rather than "Everything is up to date".
    if (!batchRunning())
        primaryButton->setText(summary.heroText);
    primaryButton->setEnabled(summary.heroEnabled);
    if (jobs.batchActive())
        summaryLabel->setText(jobs.batchPositionText());
    if (!focused.isEmpty()) {
        // Laid out first, so the focus does not scroll the page to where the card is not yet.
        scrollArea->widget()->layout()->activate();
        keepFocusOnCard(focused);
    }
}

// ----- Cards -----

const Product* InstallerWindow::productById(const QString& id) const
{
    for (const Product& product : manifest.products) {
        if (product.id == id)
            return &product;
    }
    return nullptr;
}

QString InstallerWindow::installDirectoryOf(const Product& product) const
{
    return installDirectory(product, installRoot, systemWide);
}

CardStateInputs InstallerWindow::cardInputsFor(const Product& product) const
{
    CardStateInputs inputs = jobs.cardInputs(product.id, jobRunning());
    // Only the last rules look at the installation, and an updated card shows the version it
    // installed, so it is probed only where these are reached.
    if (!inputs.queued && !inputs.workingJobRunning && !inputs.failed) {
        const QString directory = installDirectoryOf(product);
        inputs.installedVersion = installedVersion(product, directory);
        if (!inputs.installedVersion.isEmpty())
            inputs.installedSha256 = installedPackageSha256(directory);
    }
    return inputs;
}

CardState InstallerWindow::cardStateFor(const Product& product) const
{
    return deriveCardState(product, cardInputsFor(product));
}

void InstallerWindow::updateCardState(const Product& product)
{
    const auto found = cards.find(product.id);
    if (found == cards.end())
        return;
    ProductCard& card = *found;
    const CardStateInputs inputs = cardInputsFor(product);
    card.state = deriveCardState(product, inputs);

    CardOutcome outcome = card.state == CardState::Failed ? jobs.outcome(product.id) : CardOutcome{};
    outcome.early = rolloutOffers.value(product.id) == RolloutOffer::Early;
    // A card that is about to disable the focused button keeps the focus on itself.
    // The window's own focus widget: a dialog of the job may hold the activation for a moment.
    const bool hadFocus = card.card->isAncestorOf(focusWidget());
    if (hadFocus && card.state == CardState::Working)
        card.card->setFocus(Qt::OtherFocusReason);
    // A running job shows the release it installs, which may be an older one.
    const Product& shown = card.state == CardState::Working && jobs.running().productId == product.id
                               ? jobs.running().release
                               : product;
    presentProductCard(card, product,
                       presentCardState(card.state, shown, inputs.installedVersion, jobs.updateBatch(), outcome));
    if (card.state == CardState::Working) {
        const RunningJob& running = jobs.running();
        if (!running.stage.isEmpty())
            showCardStage(card, running.stage);
        if (running.progressShown)
            showCardProgress(card, running.progress);
    } else {
        card.progress->hide();
    }
}

QFrame* InstallerWindow::createProductCard(const Product& product)
{
    ProductCard card = buildProductCard(product);

    // The handlers look the product up when clicked: the catalog may have changed since.
    const QString id = product.id;
    connect(card.actionButton, &QPushButton::clicked, this, [this, id] { runCardAction(id); });
    QPushButton* moreButton = card.moreButton;
    connect(moreButton, &QPushButton::clicked, this, [this, id, moreButton] {
        if (const Product* found = productById(id))
            showProductMenu(*found, moreButton);
    });
    connect(card.changelogLink, &QPushButton::clicked, this, [this, id] {
        if (const Product* found = productById(id))
            showChangelog(*found);
    });

    cards.insert(product.id, card);
    updateCardState(product);
    return card.card;
}

QString InstallerWindow::focusedCardId() const
{
    const QWidget* focused = focusWidget();
    for (auto card = cards.cbegin(); focused && card != cards.cend(); ++card) {
        if (card->card->isAncestorOf(focused) || card->card == focused)
            return card.key();
    }
    return QString();
}

void InstallerWindow::keepFocusOnCard(const QString& productId)
{
    const auto card = cards.constFind(productId);
    if (card == cards.cend())
        return;
    for (QWidget* target :
         {static_cast<QWidget*>(card->actionButton), static_cast<QWidget*>(card->moreButton)}) {
        if (target->isEnabled()) {
            target->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    card->card->setFocus(Qt::OtherFocusReason);
}

// ----- Jobs -----

bool InstallerWindow::jobRunning() const
{
    return engine.isBusy() || elevatedJob.isPending();
}

bool InstallerWindow::batchRunning() const
{
    return jobRunning() || !jobs.isEmpty();
}

void InstallerWindow::runCardAction(const QString& productId)
{
    const Product* product = productById(productId);
    if (!product)
        return;
    if (actionButtonOpensProduct(cardStateFor(*product)))
        openProduct(*product);
    else
        requestInstall(productId);
}

void InstallerWindow::requestInstall(const QString& productId)
{
    const Product* product = productById(productId);
    if (!product)
        return;
    switch (jobs.request(productId, jobRunning())) {
    case JobQueue::Request::Start:
        // Retry runs the release that failed, which may be an older one.
        startProduct(jobs.releaseFor(*product));
        break;
    case JobQueue::Request::Queued:
        // Shown as queued at once rather than at the end of the batch.
        updateCardState(*product);
        setStatus(tr("%1 added to the install queue.").arg(product->name), false);
        break;
    case JobQueue::Request::AlreadyQueued:
    case JobQueue::Request::Ignored:
        break;
    }
}

void InstallerWindow::startProduct(const Product& product)
{
    if (jobRunning())
        return;
    primaryButton->setEnabled(false);
    if (elevatedJob.isNeededFor(product, systemWide, installDirectoryOf(product)))
        installSystemWide(product);
    else
        engine.start(product, QCoreApplication::applicationDirPath(), installDirectoryOf(product));
    beginJob(product, false);
}

void InstallerWindow::beginJob(const Product& release, bool uninstall)
{
    jobs.begin(release, uninstall);
    if (jobs.batchActive())
        summaryLabel->setText(jobs.batchPositionText());
    const auto card = cards.constFind(release.id);
    if (card == cards.cend())
        return;
    if (const Product* product = productById(release.id))
        updateCardState(*product);
    // The running card stays in view during a long batch.
    scrollArea->ensureWidgetVisible(card->card, 0, 0);
}

void InstallerWindow::processQueue()
{
    // Nothing more starts once the window is closing.
    if (closing)
        return;
    if (jobRunning()) {
        // The engine's thread may still be ending after its finished signal.
        QTimer::singleShot(120, this, &InstallerWindow::processQueue);
        return;
    }
    if (const QString next = jobs.takeNext([this](const QString& id) { return productById(id) != nullptr; });
        !next.isEmpty()) {
        requestInstall(next);
        return;
    }
    const QString sum = jobs.endBatch();
    rebuildProductCards();
    if (!sum.isEmpty())
        setStatus(sum, true);
    if (const StatusLine notice = std::exchange(catalogNotice, StatusLine{}); !notice.message.isEmpty())
        setStatus(shownStatus.message + u' ' + notice.message, shownStatus.error || notice.error);
}

void InstallerWindow::installAll()
{
    QList<BatchCandidate> candidates;
    for (const Product& product : std::as_const(manifest.products))
        candidates.append({product.id, cardStateFor(product)});
    jobs.startBatch(candidates);
    for (const Product& product : std::as_const(manifest.products))
        updateCardState(product);
    processQueue();
}

void InstallerWindow::finishJob(const QString& productId, bool success, const QString& message)
{
    jobs.finish(productId, success, message, productById(productId));
    if (const Product* product = productById(productId))
        updateCardState(*product);
    if (focusedCardId() == productId)
        keepFocusOnCard(productId);
}

void InstallerWindow::onEngineStage(const QString& productId, const QString& stage, const QString& detail)
{
    jobs.setStage(productId, stage, detail);
    if (const auto card = cards.constFind(productId); card != cards.cend()) {
        showCardStage(*card, detail);
        if (!stageIsMeasured(stage))
            showCardProgress(*card, {});
    }
    setStatus(detail, false);
}

void InstallerWindow::onEngineProgress(const QString& productId, qlonglong received, qlonglong total)
{
    const ProgressBarRange range = progressBarRange(received, total);
    jobs.setProgress(productId, range);
    if (const auto card = cards.constFind(productId); card != cards.cend())
        showCardProgress(*card, range);
}

void InstallerWindow::onEngineFinished(const QString& productId, bool success, const QString& message)
{
    finishJob(productId, success, message);
    setStatus(message, !success);
    QTimer::singleShot(180, this, &InstallerWindow::processQueue);
}

void InstallerWindow::installSystemWide(const Product& product)
{
    // The elevated copy installs from the catalog this dashboard shows: the signed feed only when
    // it was adopted, otherwise the local or embedded catalog.
    elevatedJob.start(product, installDirectoryOf(product), manifest.source);
}

void InstallerWindow::onElevatedFinished(const QString& productId, bool success, const QString& message)
{
    finishJob(productId, success, message);
    setStatus(message, !success);
    QTimer::singleShot(100, this, &InstallerWindow::processQueue);
}

// ----- Product actions -----

void InstallerWindow::showProductMenu(const Product& shown, QWidget* anchor)
{
    // A copy: a catalog refresh while the menu is open replaces the catalog's products.
    const Product product = shown;
    const QString directory = installDirectoryOf(product);
    const QString installed = installedVersion(product, directory);
    const ProductMenuEntries entries =
        productMenuEntries(!installed.isEmpty(), !product.archives.isEmpty(),
                           elevatedJob.isNeededFor(product, systemWide, directory), jobRunning());

    QMenu menu(this);
    QAction* openFolder = menu.addAction(tr("Open installation folder"));
    openFolder->setEnabled(entries.openFolderEnabled);
    // Over a newer release (another channel's), the catalog's is installed only on this request.
    QAction* repair = menu.addAction(hasHigherVersionNumber(installed, product.version)
                                         ? tr("Install %1").arg(product.version)
                                         : tr("Repair / reinstall"));
    repair->setEnabled(entries.repairEnabled);
    QHash<QAction*, ProductArchive> archiveOf;
    if (entries.olderReleasesShown) {
        QMenu* older = menu.addMenu(tr("Install older release"));
        for (const ProductArchive& archive : product.archives)
            archiveOf.insert(older->addAction(archive.version), archive);
    }
    QAction* uninstall = entries.uninstallShown ? menu.addAction(tr("Uninstall…")) : nullptr;
    if (uninstall && !entries.uninstallEnabled) {
        uninstall->setEnabled(false);
        uninstall->setToolTip(tr("Available when the running installation has finished."));
        menu.setToolTipsVisible(true);
    }
    menu.addSeparator();
    QAction* copyVersion = menu.addAction(tr("Copy version"));

    // A popup is no child of the window for assistive technology: it is heard through its name
    // and through the item that has the focus, so the first enabled item takes it once it shows.
    menu.setAccessibleName(tr("Actions for %1").arg(product.name));
    connect(&menu, &QMenu::aboutToShow, &menu, [&menu] {
        QMetaObject::invokeMethod(
            &menu,
            [&menu] {
                const QList<QAction*> actions = menu.actions();
                const auto first = std::find_if(actions.cbegin(), actions.cend(), [](const QAction* action) {
                    return action->isEnabled() && !action->isSeparator();
                });
                if (first != actions.cend() && !menu.activeAction())
                    menu.setActiveAction(*first);
            },
            Qt::QueuedConnection);
    });
    QAction* chosen = execMenu(menu, anchor->mapToGlobal(QPoint(0, anchor->height() + 5)));
    if (!chosen)
        return;
    if (chosen == openFolder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
    } else if (chosen == repair) {
        // A repair installs the catalog's release, not an older one that failed before.
        jobs.forgetFailedRelease(product.id);
        requestInstall(product.id);
    } else if (chosen == uninstall) {
        uninstallProduct(product);
    } else if (chosen == copyVersion) {
        QGuiApplication::clipboard()->setText(product.version);
        setStatus(tr("Version copied to clipboard."), false);
    } else if (const auto archive = archiveOf.constFind(chosen); archive != archiveOf.cend()) {
        // The queue holds catalog ids only, so an older release cannot wait in it.
        if (jobRunning())
            setStatus(tr("Wait for the running installation to finish before installing %1 %2.")
                          .arg(product.name, archive->version),
                      true);
        else
            startProduct(archivedRelease(product, *archive));
    }
}

void InstallerWindow::uninstallProduct(const Product& product)
{
    UninstallDialog dialog(product, this);
    if (execModal(dialog) != QDialog::Accepted)
        return;
    // A job may have started while the dialog was open.
    if (jobRunning()) {
        setStatus(tr("Wait for the running installation to finish before uninstalling %1.").arg(product.name),
                  true);
        return;
    }
    primaryButton->setEnabled(false);
    engine.startUninstall(product, installDirectoryOf(product));
    beginJob(product, true);
}

void InstallerWindow::openProduct(const Product& product)
{
    const QString program = QDir(installDirectoryOf(product)).filePath(product.executable);
    if (!QProcess::startDetached(program, {}, QFileInfo(program).absolutePath()))
        setStatus(tr("Could not open %1.").arg(product.name), true);
}

void InstallerWindow::showChangelog(const Product& product)
{
    if (product.changelog.entries.isEmpty())
        return;
    ChangelogDialog dialog(product, installedVersion(product, installDirectoryOf(product)), this);
    execModal(dialog);
}

bool InstallerWindow::saveUninstallDialogScreenshot(const QString& path, QString* error)
{
    if (manifest.products.isEmpty())
        return false;
    UninstallDialog dialog(manifest.products.constFirst(), this);
    dialog.show();
    QCoreApplication::processEvents();
    const bool saved = saveWidgetScreenshot(dialog, path, error);
    dialog.close();
    return saved;
}

// ----- Installer update -----

void InstallerWindow::offerInstallerUpdate()
{
    if (showInstallerUpdateDialog(this, manifest.installer.version))
        startInstallerUpdate();
}

void InstallerWindow::startInstallerUpdate()
{
    if (!manifest.signedFeed || !manifest.installer.isValid() || updater.isBusy())
        return;
    installerUpdateButton->setEnabled(false);
    installerDownloadResume = DownloadResume::None;
    setStatus(tr("Downloading the signed Orvane Suite Setup update…"), false);
    updater.download(manifest.installer);
}

void InstallerWindow::onInstallerDownloadProgress(qlonglong received, qlonglong total)
{
    setStatus(installerDownloadProgressText(received, total, installerDownloadResume), false);
}

void InstallerWindow::onInstallerDownloadResuming(qlonglong offset, bool afterDrop)
{
    // Offset 0: the bytes kept could not be used and the download starts over.
    installerDownloadResume = offset == 0 ? DownloadResume::None
                              : afterDrop ? DownloadResume::AfterDrop
                                          : DownloadResume::Resumed;
    setStatus(installerDownloadProgressText(offset, -1, installerDownloadResume), false);
}

void InstallerWindow::onInstallerDownloadFinished(bool success, const QString& path, const QString& sha256,
                                                  const QString& message)
{
    installerUpdateButton->setEnabled(true);
    setStatus(message, !success);
    if (!success)
        return;
    QString error;
    if (!launchSetupUpdate(path, sha256, &error)) {
        setStatus(error, true);
        return;
    }
    setStatus(tr("Opening the verified Orvane Suite Setup update…"), false);
    close();
}

void InstallerWindow::showInstallationScopeDialog()
{
    InstallationScope scope{installRoot, systemWide};
    ChannelChoice channels{offeredChannels(manifest.channels, catalogSource.channel()), catalogSource.channel()};
    if (!runInstallationScopeDialog(&scope, this, installationScopeTexts(), &channels))
        return;
    installRoot = scope.installRoot;
    systemWide = scope.systemWide;
    rebuildProductCards();
    setStatus(installationScopeStatus(scope), false);
    // Another channel is another catalog, read at once.
    if (channels.current != catalogSource.channel()) {
        catalogSource.setChannel(channels.current);
        if (catalogSource.checksFeedAtStart())
            checkAutomatically();
    }
}

void InstallerWindow::showAboutDialog()
{
    runAboutDialog(this);
}

// ----- Frameless window behaviour -----

void InstallerWindow::mousePressEvent(QMouseEvent* event)
{
    if (startsTitleBarDrag(event->button(), event->position().toPoint())) {
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        dragging = true;
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void InstallerWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(reachableWindowPosition(event->globalPosition().toPoint() - dragOffset, size(),
                                     screenRoom(screen())));
        event->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void InstallerWindow::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    QMainWindow::mouseReleaseEvent(event);
}

void InstallerWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (startsTitleBarDrag(event->button(), event->position().toPoint())) {
        dragging = false;
        if (isMaximized())
            showNormal();
        else
            showMaximized();
        event->accept();
        return;
    }
    QMainWindow::mouseDoubleClickEvent(event);
}

bool InstallerWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    std::intptr_t code = 0;
    if (eventType == "windows_generic_MSG" &&
        answerResizeHitTest(message, devicePixelRatio(), isMaximized(), &code)) {
        *result = code;
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

void InstallerWindow::cancelJobsForClose()
{
    closing = true;
    elevatedJob.cancel();
    engine.cancel();
    if (!engine.isBusy())
        return;
    // The job ends as any cancelled job does, removing its staging folder and releasing its lock;
    // a process that ended under it would leave both beside the installation. It notices the flag
    // at its next check point; the window keeps painting meanwhile.
    centralWidget()->setEnabled(false);
    setStatus(tr("Cancelling the installation…"), false);
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [this, &wait] {
        if (!engine.isBusy())
            wait.quit();
    });
    poll.start(50);
    wait.exec();
}

void InstallerWindow::closeEvent(QCloseEvent* event)
{
    // A close asked for while the running job is being cancelled waits for that close.
    if (closing) {
        event->ignore();
        return;
    }
    // An elevated install is a job like any other: closing would stop it half way.
    if (jobRunning()) {
        CancelInstallationDialog question(this);
        if (execModal(question) != QDialog::Accepted) {
            event->ignore();
            return;
        }
        cancelJobsForClose();
    }
    // A maximised window keeps the size it returns to, and opens maximised again.
    QSettings settings;
    settings.setValue(kWindowSizeKey, isMaximized() ? normalGeometry().size() : size());
    settings.setValue(kWindowMaximizedKey, isMaximized());
    event->accept();
}
