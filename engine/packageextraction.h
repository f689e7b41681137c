#pragma once

// Expands a product's zip package into the staging directory of an install job: inside the
// installer's own process where the system allows it, otherwise with an outside program, waiting on
// the job's worker thread and polling the engine's cancellation flag.

#include "engine/installedfiles.h"

#include <QString>
#include <atomic>
#include <optional>

// The text as a PowerShell single-quoted literal: each ' doubled, the whole in single quotes.
QString quoteForPowerShell(const QString& text);

// Expands the whole package into the destination. A package that is not one ZIP archive, or
// whose entries need more room than the destination's drive has free, is refused before anything
// is written. On failure *error gets "Could not extract package: %1" with the tool's trimmed error
// text (or the reason the package or an entry was refused), or "Installation cancelled." when
// *cancelled was set while it ran. The destination may hold a partial tree after a failure.
//
// Where the system lets the installer expand the package itself, the package is read once: its
// SHA-256 and every file's are taken from the bytes as they pass on their way to disk.
struct ExtractionDigests
{
    // In: the SHA-256 the package must have (verifyFileSha256's check and messages). Checked
    // before the outside program runs; in the one pass, at its end, before success is reported.
    std::optional<QString> expectedPackageSha256;
    // Out: size and SHA-256 of each regular file written, by path relative to the destination;
    // empty where an outside program extracted.
    InstalledFiles files;
};
bool extractPackage(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                    QString* error = nullptr, ExtractionDigests* digests = nullptr);

// The check every extracted tree passes, and again the part of it that becomes the installation:
// only files, folders and links that resolve inside the directory; setuid, setgid and world-write
// bits are taken away. On failure *error gets "Could not extract package: %1" naming the entry.
bool checkExtractedFiles(const QString& directory, QString* error = nullptr);
