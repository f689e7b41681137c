#pragma once

// The process routine behind extractPackage, open to tests so they can run a slow or missing
// program through it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

// Runs the program with standard output and standard error kept apart and standard input open
// but never written, waiting in 200 ms slices and killing it when *cancelled is set. True for a
// normal exit with code 0; *standardOutput, when given, receives what it wrote. The environment
// entries are set for the program on top of the installer's own.
bool runExtractionProcess(const QString& program, const QStringList& arguments,
                          const std::atomic_bool* cancelled, QString* error,
                          QByteArray* standardOutput = nullptr,
                          const std::vector<std::pair<std::wstring, std::wstring>>& environment = {});
