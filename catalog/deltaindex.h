#pragma once

// Deltas published beside a package: for one earlier release (the base), an index of the files
// that changed since it, each with the delta that rebuilds it from the base's file, and one data
// file holding those deltas one after another. The catalog names both (a product's "deltas"); an
// installation whose files are the base's fetches only the deltas of what it lacks. The index
// comes from the network and is read as hostile input.

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QString>

struct DeltaReference;

// An index larger than this is never fetched, whatever the catalog says.
inline constexpr qint64 kMaxDeltaIndexSize = 16 * 1024 * 1024;

struct FileDelta
{
    QString path; // the entry name in the new package, "/" separated
    qint64 baseSize = 0;
    QByteArray baseSha256; // 32 bytes: the old file the delta applies to
    qint64 size = 0;
    QByteArray sha256; // 32 bytes: the file it gives
    qint64 offset = 0; // of the delta in the data file
    qint64 length = 0;
    QByteArray deltaSha256; // 32 bytes: of the delta's own bytes
};

struct DeltaIndex
{
    QString fromSha256; // the base release's package digest, lower-case hex
    qint64 dataSize = 0;
    QList<FileDelta> files;
};

QByteArray deltaIndexJson(const DeltaIndex& index);

// Reads an index for a data file of dataSize bytes made from the release whose package digest is
// fromSha256. Every path is one the extraction would write and appears once, sizes stay within
// bounds, and every delta lies inside the data file without overlapping another. *error gets one
// sentence naming the first fault.
bool parseDeltaIndex(const QByteArray& bytes, const QString& fromSha256, qint64 dataSize, DeltaIndex* index,
                     QString* error = nullptr);

// The catalog's "deltas" array; incomplete entries are left out (older releases simply have none).
QList<DeltaReference> readDeltaReferences(const QJsonArray& array);
QJsonArray deltaReferencesJson(const QList<DeltaReference>& references);
