/*
 * Runs one install or uninstall at a time on a worker thread. All jobs share one
 * InstallJobContext, whose flag is what cancel sets and whose report calls carry stages and
 * results back to this object.
 */
#include "engine/installengine.h"

#include "engine/installjobcontext.h"
#include "engine/installtransaction.h"
#include "engine/uninstalltransaction.h"
#include "engine/workerthread.h"

// cancelled is bound to the context's flag, so jobContext must be constructed first, which its
// declaration order ensures.
InstallEngine::InstallEngine(QObject* parent)
    : QObject(parent), jobContext(std::make_shared<InstallJobContext>(this)), cancelled(jobContext->cancelled)
{}

InstallEngine::~InstallEngine()
{
    cancelled = true;
    // Detaching after the worker stops means that a job still running after the wait reports
    // nothing more to this object.
    stopWorkerThread(worker);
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
    return isWorkerRunning(worker);
}

void InstallEngine::launch(const QString& productId, std::function<OperationResult()> body)
{
    if (isBusy())
        return;
    // Cleared only here, so a cancel left over from the previous job does not stop this one.
    cancelled = false;
    startWorkerThread(this, worker, [context = jobContext, productId, body = std::move(body)] {
        const OperationResult result = body();
        context->reportFinished(productId, result.success, result.message);
    });
}
