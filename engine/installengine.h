#pragma once

#include "catalog/manifest.h"
#include "engine/operationresult.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class InstallJobContext;
class QThread;

// Installs, updates, repairs and uninstalls one product at a time, each job on a thread of its
// own. Lives on the GUI thread; the job's signals are emitted on its worker thread and reach
// receivers on the GUI thread as queued calls. A request made while a job runs is ignored.
class InstallEngine : public QObject
{
    Q_OBJECT

public:
    explicit InstallEngine(QObject* parent = nullptr);
    // Requests cancellation and waits at most 5000 ms for the job; a job still running after that
    // keeps its own state and no longer reaches this object.
    ~InstallEngine() override;

    void start(const Product& product, const QString& packageDirectory, const QString& installDirectory);
    void startUninstall(const Product& product, const QString& installDirectory);
    // Noticed by the running job at its check points; stays set until the next start.
    void cancel();
    bool isBusy() const;

Q_SIGNALS:
    void stageChanged(QString productId, QString stage, QString detail);
    void progressChanged(QString productId, qlonglong received, qlonglong total);
    void finished(QString productId, bool success, QString message);

private:
    void launch(const QString& productId, std::function<OperationResult()> body);

    // Shared with the jobs, which keep it alive when they outlive the engine.
    const std::shared_ptr<InstallJobContext> jobContext;
    std::atomic_bool& cancelled;
    QPointer<QThread> worker;
};
