#pragma once

#include <QString>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

// Writes back the file system holding a directory over and over on a thread of its own while the
// object lives, so that the disk takes in a tree while it is still being written and the flush
// that must precede the install swap finds little left to do. Where the system cannot write back
// a whole file system in one call (Windows), it does nothing.
class BackgroundWriteback
{
public:
    explicit BackgroundWriteback(const QString& directory);
    ~BackgroundWriteback(); // stops, after the write-back in progress if any

    BackgroundWriteback(const BackgroundWriteback&) = delete;
    BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;

private:
    void run(const std::filesystem::path& directory);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
