#pragma once

#include <QString>
#include <memory>

class QLockFile;

// One job at a time per installation, across processes (the dashboard, a headless install and the
// elevated copy): a lock file beside the install directory, held for the whole job. The system
// releases it when the holder ends, a crash included; a lock whose process is gone is taken over,
// and so is one whose holder cannot be read (left by a power loss) once it is older than a few
// minutes. Anything but a plain file under the lock's name is replaced.
class InstallationLock
{
public:
    explicit InstallationLock(const QString& installDirectory);
    ~InstallationLock();

    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

    // Waits a short while for another job to end. False only when another job still holds the
    // lock; a lock file that cannot be made at all (a folder the user may not write) lets the job
    // run, which then fails on its own terms.
    bool acquire();

    // "Another installation of <product> is in progress", naming the lock file and, where it can
    // be read, the process that holds it. For after acquire() returned false.
    QString busyMessage(const QString& productName) const;

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_file;
};
