#pragma once

// Expands a product's zip package into the staging directory of an install job with an outside
// program, waiting on the job's worker thread and polling the engine's cancellation flag.

#include <QString>
#include <atomic>

// The text as a PowerShell single-quoted literal: each ' doubled, the whole in single quotes.
QString quoteForPowerShell(const QString& text);

// Expands the whole package into the destination. On failure *error gets "Could not extract
// package: %1" with the tool's trimmed error text (or the reason an entry was refused), or
// "Installation cancelled." when *cancelled was set while the tool ran. The destination may hold a
// partial tree after a failure.
bool extractPackage(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                    QString* error = nullptr);

// The check every extracted tree passes, and again the part of it that becomes the installation:
// only files, folders and links that resolve inside the directory; setuid, setgid and world-write
// bits are taken away. On failure *error gets "Could not extract package: %1" naming the entry.
bool checkExtractedFiles(const QString& directory, QString* error = nullptr);
