#pragma once

// Installs that need administrator rights, into Program Files or OBS Studio's plug-in folder, run
// in a second copy of the installer started elevated in its headless install mode. The window
// hands such a job to ElevatedInstallJob and records its outcome like an engine job.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

struct Product;

// Whether this process may create and replace files in the folder.
using FolderProbe = std::function<bool(const QString& folder)>;
bool isWritableFolder(const QString& folder);

// Whether the install can write its target: the folder that holds the install directory (or its
// nearest existing parent, where the install creates it), and the install directory itself where
// it exists. False for an empty path.
bool canWriteInstallDirectory(const QString& installDirectory, const FolderProbe& isWritable);

// True when the product's install runs elevated. The OBS plug-in and, when installing system-wide,
// every product are candidates; where writable targets take no prompt (elevatesWritableTargets is
// false), a candidate whose target this process can already write installs without one.
bool needsElevatedInstall(const Product& product, bool systemWide, bool elevateWritableTargets,
                          bool targetWritable);

// The catalog the elevated copy installs from: the source of the catalog the dashboard adopted,
// so that it installs what the dashboard shows (the signed feed only when the feed was adopted).
// A local file is made absolute, since the copy may start in another folder; without a source,
// the built-in feed.
QString elevatedCatalogSource(const QString& adoptedSource);

// The elevated copy's arguments: "--install-product", the id, "--target", the install directory,
// "--manifest", the catalog source, then the release shown here, which the copy fetches again and
// must find unchanged: "--package-sha256", the package's digest, "--package-size", its size; last
// "--report-reason", which has the copy leave the reason of a failure for this dashboard.
QStringList elevatedInstallArguments(const Product& product, const QString& installDirectory,
                                     const QString& catalogSource);

// The arguments as the elevated copy's Windows command line: each in double quotes, a double quote
// inside preceded by a backslash, joined with single spaces.
QString elevatedArgumentString(const QStringList& arguments);

// The elevated copy runs without the dashboard's console or pipes; it leaves the message of a
// failed install in this file of the temporary folder, named after the target, for the dashboard to
// show instead of the bare failure. The dashboard removes it once read; an install a script runs
// writes none.
QString elevatedReasonPath(const QString& installDirectory);
// Called by the headless install mode when its job fails.
void writeElevatedReason(const QString& installDirectory, const QString& message);

struct ElevatedOutcome
{
    bool success = false;
    QString message; // the status line's text
};

// The install mode's exit code for a catalog older than the newest trusted one, or one offering
// another release than the one asked for.
inline constexpr int kElevatedReleaseRefusedExitCode = 10;

// A normal exit with code 0 is success; a refused release says so; any other code (a refused
// prompt included) and a crash are the same failure.
ElevatedOutcome elevatedInstallOutcome(int exitCode, QProcess::ExitStatus exitStatus);

// Runs one elevated install at a time. Every job that start() accepts ends with exactly one
// finished signal, delivered from the event loop and never from inside start(): also when no
// administrator prompt exists here or the launcher cannot be started, so no job stays pending.
class ElevatedInstallJob : public QObject
{
    Q_OBJECT

public:
    explicit ElevatedInstallJob(QObject* parent = nullptr);
    // A pending launcher is killed and given at most 5000 ms to end; no signal follows.
    ~ElevatedInstallJob() override;

    // False, and no signal, while a job is pending. The product is the release shown, of the
    // catalog adopted from catalogSource (elevatedCatalogSource).
    bool start(const Product& product, const QString& installDirectory, const QString& catalogSource);
    bool isPending() const;
    // Stops a pending job for good, as when the dashboard closes: the copy is ended and the staging
    // folder it left beside the target removed. No signal follows.
    void cancel();
    // The product of the pending job; empty when none.
    QString pendingProductId() const;

    // Whether installing the product into the directory takes this route, by this system's rule
    // and the folder probe.
    bool isNeededFor(const Product& product, bool systemWide, const QString& installDirectory) const;

    // The installer started elevated; this program unless set.
    void setExecutable(const QString& path);
    // Tells which folders this process can write; isWritableFolder unless set.
    void setFolderProbe(FolderProbe probe);

Q_SIGNALS:
    void finished(QString productId, bool success, QString message);

private:
    void finishLater(bool success, const QString& message);
    void finish(bool success, const QString& message);

    QString executable;
    FolderProbe folderProbe = isWritableFolder;
    QString jobProductId;
    QString jobInstallDirectory;
    QDateTime jobStarted;
    QPointer<QProcess> process;
    bool pending = false;
};
