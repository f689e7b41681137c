#pragma once

// Files the publishing commands read and write whole. Each failure is one sentence that names the
// file as the system writes paths.

#include <QByteArray>
#include <QString>

// Fails with "Could not read <path>."
bool readFile(const QString& path, QByteArray* contents, QString* error = nullptr);

// Replaces the file with `bytes` whole, or leaves it as it was; readable by its owner alone when
// `ownerOnly`. Fails with "Could not write <path>."
bool saveFile(const QString& path, const QByteArray& bytes, QString* error = nullptr, bool ownerOnly = false);

// The same for the files of a release, which a full disk may stop: the failure gives the system's
// reason, "Could not write <path>: <reason>."
bool saveReleaseFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);
