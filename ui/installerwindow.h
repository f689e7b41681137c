#pragma once

#include "catalog/manifest.h"
#include "engine/installengine.h"
#include "selfupdate/selfupdater.h"
#include "ui/catalogsource.h"
#include "ui/dashboardrules.h"
#include "ui/elevatedinstall.h"
#include "ui/jobqueue.h"
#include "ui/productcard.h"

#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The dashboard: a frameless dark window with the suite's products as cards. It owns the catalog
// it shows, the install engine and the installer's self-updater.
class InstallerWindow : public QMainWindow
{
    Q_OBJECT

public:
    // `manifestSource` is the --manifest value; empty uses the local or embedded catalog and
    // then the signed feed.
    explicit InstallerWindow(const QString& manifestSource, QWidget* parent = nullptr);
    ~InstallerWindow() override;

    // The status line, the one way the window reports to the user.
    void setStatus(const QString& message, bool error);

    // Catalog refresh: load, fall back, refuse rollbacks, adopt, rebuild.
    void refreshCatalog(const QString& source);
    void checkForUpdates();
    void rebuildProductCards();

    // Cards.
    CardState cardStateFor(const Product& product) const;
    void updateCardState(const Product& product);
    const Product* productById(const QString& id) const;
    const Manifest& currentManifest() const { return manifest; }
    InstallEngine& installEngine() { return engine; }
    ElevatedInstallJob& elevatedInstallJob() { return elevatedJob; }

    // Jobs, one at a time: requests made while one runs wait in the queue.
    void requestInstall(const QString& productId);
    void processQueue();
    void startProduct(const Product& product);
    void installAll();
    void onEngineStage(const QString& productId, const QString& stage, const QString& detail);
    void onEngineProgress(const QString& productId, qlonglong received, qlonglong total);
    void onEngineFinished(const QString& productId, bool success, const QString& message);
    void installSystemWide(const Product& product);
    void onElevatedFinished(const QString& productId, bool success, const QString& message);

    // Product actions.
    void showProductMenu(const Product& product, QWidget* anchor);
    void showChangelog(const Product& product);
    void openProduct(const Product& product);
    void uninstallProduct(const Product& product);
    // The uninstall dialog for the first catalog product as a PNG; false without products, and
    // false with the reason when the file cannot be written.
    bool saveUninstallDialogScreenshot(const QString& path, QString* error = nullptr);

    // The installer's own update.
    void offerInstallerUpdate();
    void startInstallerUpdate();
    void onInstallerDownloadProgress(qlonglong received, qlonglong total);
    void onInstallerDownloadResuming(qlonglong offset, bool afterDrop);
    void onInstallerDownloadFinished(bool success, const QString& path, const QString& sha256,
                                     const QString& message);

    void showInstallationScopeDialog();
    void showAboutDialog();

    // The window's style sheet, one rule per line.
    static QString styleSheetText();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct StatusLine
    {
        QString message;
        bool error = false;
    };

    void buildUi();
    // The status line for the catalog refresh: held back while a batch runs.
    void setCatalogStatus(const QString& message, bool error);
    // Takes what a refresh of the catalog chain came to: adopts its catalog and paints it.
    void adoptCatalog(CatalogRefresh refresh);
    // Starts a job and remembers it; the card shows Working.
    void beginJob(const Product& release, bool uninstall);
    // The card's action: opens, or installs the catalog release, or retries the release that failed.
    void runCardAction(const QString& productId);
    // Keyboard focus stays on the card whose job starts or ends, and on its successor after a rebuild.
    void keepFocusOnCard(const QString& productId);
    QString focusedCardId() const;
    QFrame* createProductCard(const Product& product);
    QString installDirectoryOf(const Product& product) const;
    CardStateInputs cardInputsFor(const Product& product) const;
    // The engine or the elevated copy is running a job.
    bool jobRunning() const;
    // A job runs or waits in the queue: between two jobs of a batch too.
    bool batchRunning() const;
    // The end of a job: the outcome recorded (or, after an uninstall, forgotten) and the card shown.
    void finishJob(const QString& productId, bool success, const QString& message);
    // Closing during a job: the jobs are cancelled and the engine's job is waited for.
    void cancelJobsForClose();

    Manifest manifest;
    CatalogSource catalogSource;
    QString installRoot;
    bool systemWide = false;
    ElevatedInstallJob elevatedJob;
    QVBoxLayout* cardsLayout = nullptr;
    QScrollArea* scrollArea = nullptr;
    QWidget* statusDot = nullptr;
    QLabel* heroVersionLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* summaryLabel = nullptr;
    QPushButton* primaryButton = nullptr;
    QPushButton* installerUpdateButton = nullptr;
    QPushButton* checkButton = nullptr;
    QHash<QString, ProductCard> cards;
    JobQueue jobs;
    StatusLine shownStatus;
    // What a refresh during the batch had to say, told when the batch ends.
    StatusLine catalogNotice;
    InstallEngine engine;
    SelfUpdater updater;
    QPoint dragOffset;
    bool dragging = false;
    bool closing = false;
    bool installerUpdateAvailable = false;
    QString lastOfferedInstallerVersion;
    // Whether the running installer download carries on from earlier bytes; its progress says so.
    DownloadResume installerDownloadResume = DownloadResume::None;
};
