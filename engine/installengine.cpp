#include "engine/installengine.h"

#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "engine/uninstalltransaction.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {

constexpr int kDestructionWaitMs = 5000;

} // namespace

InstallEngine::InstallEngine(QObject* parent)
    : QObject(parent), jobContext(std::make_shared<InstallJobContext>(this)), cancelled(jobContext->cancelled)
{}

InstallEngine::~InstallEngine()
{
    cancelled = true;
    if (worker) {
        worker->quit();
        // A thread that ended is deleted here; one still running deletes itself when it ends.
        if (worker->wait(QDeadlineTimer(kDestructionWaitMs)))
            delete worker.data();
    }
    jobContext->detachEngine();
}

void InstallEngine::start(const Product& product, const QString& packageDirectory,
                          const QString& installDirectory)
{
    launch(product.id, [context = jobContext, product, packageDirectory, installDirectory] {
        return runInstall(*context, product, packageDirectory, installDirectory);
    });
}

void InstallEngine::startUninstall(const Product& product, const QString& installDirectory)
{
    launch(product.id, [context = jobContext, product, installDirectory] {
        return runUninstall(*context, product, installDirectory);
    });
}

void InstallEngine::cancel()
{
    cancelled = true;
}

bool InstallEngine::isBusy() const
{
    return worker && worker->isRunning();
}

void InstallEngine::launch(const QString& productId, std::function<OperationResult()> body)
{
    if (isBusy())
        return;
    cancelled = false;

    QThread* thread = QThread::create([context = jobContext, productId, body = std::move(body)] {
        const OperationResult result = body();
        context->reportFinished(productId, result.success, result.message);
    });
    worker = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Only the thread that ended may clear the pointer: a later job may already have replaced it.
    connect(thread, &QThread::finished, this, [this, thread] {
        if (worker == thread)
            worker = nullptr;
    });
    thread->start(QThread::InheritPriority);
}
