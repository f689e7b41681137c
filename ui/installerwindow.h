#pragma once

#include "catalog/manifest.h"
#include "engine/installengine.h"
#include "selfupdate/selfupdater.h"
#include "ui/productcard.h"

#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;
class QProcess;
class QPushButton;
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

    // The installer's own update.
    void offerInstallerUpdate();
    void startInstallerUpdate();
    void onInstallerDownloadProgress(qlonglong received, qlonglong total);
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
    void closeEvent(QCloseEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void buildUi();
    QFrame* createProductCard(const Product& product);
    QString installDirectoryOf(const Product& product) const;
    CardStateInputs cardInputsFor(const Product& product) const;

    Manifest manifest;
    QString manifestSource;
    QString installRoot;
    bool systemWide = false;
    QProcess* elevatedProcess = nullptr;
    QString elevatedProductId;
    QVBoxLayout* cardsLayout = nullptr;
    QLabel* heroVersionLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* summaryLabel = nullptr;
    QPushButton* primaryButton = nullptr;
    QPushButton* installerUpdateButton = nullptr;
    QPushButton* checkButton = nullptr;
    QHash<QString, ProductCard> cards;
    QStringList queue;
    QSet<QString> updatedIds;
    QSet<QString> failedIds;
    bool updateBatch = false;
    InstallEngine engine;
    SelfUpdater updater;
    QPoint dragOffset;
    bool dragging = false;
    bool installerUpdateAvailable = false;
    QString lastOfferedInstallerVersion;
};
