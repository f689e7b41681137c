#pragma once

// Making the delta from one release of a file to the next: the old file's suffixes are sorted
// (libdivsufsort), each stretch of the new file is matched against the old file where it agrees
// best, and the agreeing stretches are written as differences, the rest as new bytes (see
// transport/deltacodec.h for the format and the applier).

#include "transport/deltacodec.h"

#include <QByteArray>
#include <QString>

// The delta level the releases use.
inline constexpr int kDeltaLevel = 19;

// The streams that rebuild target from base. False when a file is too large for a delta.
bool diffBytes(const unsigned char* base, std::size_t baseSize, const unsigned char* target,
               std::size_t targetSize, DeltaStreams* streams);

// The delta from the file at basePath to the one at targetPath, compressed; empty with *error
// set when a file cannot be read or is too large.
QByteArray makeFileDelta(const QString& basePath, const QString& targetPath, QString* error = nullptr);
