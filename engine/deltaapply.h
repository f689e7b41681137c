#pragma once

// Rebuilding one file from an installed file and its delta, with every input and the result
// checked: the delta's bytes against the index before use, the old file against the digest the
// delta was made from, and the result against the new file's digest.

#include "catalog/deltaindex.h"

#include <QString>

// Writes the new file to outPath from basePath and the delta that lies at file.offset - dataOffset
// in deltaPath (a file holding the data file's bytes from dataOffset on). The old file is mapped,
// not read into memory; the rest streams through buffers of a fixed size. On failure outPath is
// removed and *reason gets one sentence.
bool applyFileDelta(const QString& basePath, const QString& deltaPath, qint64 dataOffset, const FileDelta& file,
                    const QString& outPath, QString* reason = nullptr);
