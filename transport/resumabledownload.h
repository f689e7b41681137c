#pragma once

// Package and installer downloads that survive an interruption. The partial file stays in the
// per-user cache, named by the SHA-256 it must have, and the next attempt asks only for the rest
// with a Range request guarded by If-Range. Within one call a dropped connection is retried a few
// times with a growing pause. The digest covers the whole file: what is on disk is hashed first,
// the rest as it arrives, and nothing becomes the target unless size and digest match.

#include "transport/downloads.h"

#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>

struct ResumableDownload
{
    QUrl url;
    QString sha256;  // the signed digest, 64 hexadecimal characters
    qint64 size = 0; // the signed size, above 0
    QString owner;   // the catalog entry it belongs to: a product id, or the installer
    // Reported when the server's file has another length than the signed size.
    QString wrongSizeMessage = QStringLiteral("The downloaded file does not have its signed size.");
};

// Called when a download carries on from `offset` bytes: a partial file of an earlier attempt, or
// a connection that dropped within this call (`afterDrop`). Called with offset 0 when the bytes
// kept cannot be used after all (the server sent the whole file, or another part than asked for)
// and the download starts over.
using ResumeNotice = std::function<void(qint64 offset, bool afterDrop)>;

// Fetches the file into `target`, replacing it whole on success. Progress reports the bytes on
// disk against the signed size. Fails with the messages of the downloads, with `wrongSizeMessage`
// when the server's file has another length, or with the digest check's message when the complete
// file does not match (the partial file is removed in both of the last cases).
bool downloadResumable(const ResumableDownload& download, const QString& target,
                       const ProgressCallback& progress, const ResumeNotice& notice,
                       const std::atomic_bool* cancel, QString* error = nullptr);

// The folder of the partial files: in the per-user cache, unless another one was set. Its files are
// opened without following links, and a folder that is a link or junction is not used.
QString partialDownloadFolder();

// Moves the partial files into `folder` (empty: back to the per-user cache). A process installing
// for the whole machine keeps them where only an administrator writes.
void setPartialDownloadFolder(const QString& folder);

// Removes partial files older than a week, and those of `owner` that are not for `sha256` (its
// catalog entry has changed since). Only regular files of the cache's own names are removed.
void prunePartialDownloads(const QString& owner, const QString& sha256);

// Pauses before the retries of one call are `base`, then twice, then four times that. Tests
// shorten them.
void setResumeBackoff(std::chrono::milliseconds base);
