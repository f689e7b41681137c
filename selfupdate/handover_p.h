#pragma once

// The copy route with the bounds it fixes made adjustable, so tests can reach the timeout and a
// failing commit without waiting a minute or lacking a permission.

#include <QString>
#include <cstdint>
#include <functional>

inline constexpr std::uint32_t kParentWaitMs = 60000;

struct HandOverSettings
{
    std::uint32_t parentWaitMs = kParentWaitMs;
    // Runs after the last write, right before the save file is committed.
    std::function<void()> beforeCommit;
};

// The only file name the copy route replaces: the installer's own ("Orvane Suite.exe" on Windows).
QString installerFileName();

int applySelfUpdate(const QString& source, const QString& target, const QString& expectedSha256,
                    unsigned parentPid, const HandOverSettings& settings, QString* error);

bool copyInstallerFile(const QString& source, const QString& target,
                       const std::function<void()>& beforeCommit, QString* error);
