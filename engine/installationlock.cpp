#include "engine/installationlock.h"

#include <QLockFile>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitMs = 3000;

} // namespace

InstallationLock::InstallationLock(const QString& installDirectory)
    : m_file(std::make_unique<QLockFile>(installDirectory + u".orvane-lock"_s))
{
    // A job may run for minutes: only a holder that has ended makes the lock stale, never its age.
    m_file->setStaleLockTime(0);
}

InstallationLock::~InstallationLock() = default;

bool InstallationLock::acquire()
{
    return m_file->tryLock(kWaitMs) || m_file->error() != QLockFile::LockFailedError;
}
