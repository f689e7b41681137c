#include "engine/backgroundwriteback.h"

#include "platform/filesync.h"

#include <chrono>

namespace {

// Short enough that the disk never waits long for the next batch, long enough that the calls
// themselves cost nothing worth counting.
constexpr std::chrono::milliseconds kPause(50);

} // namespace

BackgroundWriteback::BackgroundWriteback(const QString& directory)
    : m_thread(&BackgroundWriteback::run, this, std::filesystem::path(directory.toStdU16String()))
{}

BackgroundWriteback::~BackgroundWriteback()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundWriteback::run(const std::filesystem::path& directory)
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        const bool supported = syncFileSystem(directory);
        lock.lock();
        if (!supported)
            return;
        m_wake.wait_for(lock, kPause, [this] { return m_stopping; });
    }
}
