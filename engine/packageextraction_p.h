#pragma once

// The process routine behind extractPackage, open to tests so they can run a slow or missing
// program through it.

#include <QString>
#include <QStringList>
#include <atomic>

// Runs the program with standard output and standard error kept apart and standard input open
// but never written, waiting in 200 ms slices and killing it when *cancelled is set. True for a
// normal exit with code 0.
bool runExtractionProcess(const QString& program, const QStringList& arguments,
                          const std::atomic_bool* cancelled, QString* error);
