#pragma once

#include <QString>

// Starts the verified Setup of a newer release with its update arguments, checking its digest
// once more right before. False, with one sentence in *error, when it fails or cannot start.
bool launchSetupUpdate(const QString& path, const QString& sha256, QString* error = nullptr);

// The copy route, run by a new installer executable (`source`, which must be the running one):
// waits for the previous installer process to end, copies itself over `target` and starts it
// again with --self-update-complete. Returns the process exit code: 0, or 20 (request rejected),
// 21 (the previous installer kept running), 22 (copy failed, target unchanged), 23 (not restarted).
int applySelfUpdate(const QString& source, const QString& target, const QString& expectedSha256,
                    unsigned parentPid, QString* error = nullptr);

// Replaces `target` whole with the content of `source` through an atomic save file.
bool copyInstallerFile(const QString& source, const QString& target, QString* error = nullptr);
