#pragma once

#include "catalog/manifest.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

class QThread;
class SelfUpdateJobContext;

// Removes partial downloads of installer releases other than `release`, and any left for more
// than a week; called when a release is offered, as its catalog entry may have changed.
void pruneInstallerDownloads(const InstallerRelease& release);

// Downloads the Setup program of a newer installer release on a worker thread into a fresh
// workspace under the temporary folder and checks its size and SHA-256 against the catalog. Lives
// on the GUI thread; the signals are emitted on the worker thread. A call made while a download
// runs, or with an incomplete release, is ignored without a signal.
class SelfUpdater : public QObject
{
    Q_OBJECT

public:
    explicit SelfUpdater(QObject* parent = nullptr);
    // Requests cancellation and waits at most 5000 ms for the download; one still running after
    // that no longer reaches this object.
    ~SelfUpdater() override;

    void download(const InstallerRelease& release);
    bool isBusy() const;

Q_SIGNALS:
    void progressChanged(qlonglong received, qlonglong total);
    // The download carries on from `offset` bytes: what an earlier attempt left, or a connection
    // that dropped during this one (`afterDrop`).
    void resuming(qlonglong offset, bool afterDrop);
    // On success `path` is the verified file, kept for the Setup to start from, and `sha256` its
    // digest; on failure both are empty.
    void finished(bool success, QString path, QString sha256, QString message);

private:
    // Shared with the download, which keeps it alive when it outlives the updater.
    const std::shared_ptr<SelfUpdateJobContext> jobContext;
    std::atomic_bool& cancelled;
    QPointer<QThread> worker;
};
