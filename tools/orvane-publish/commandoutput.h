#pragma once

// What the commands of orvane-publish share: their exit codes and the lines they print.

#include <QString>
#include <cstdio>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A line on standard error: failures, warnings and the usage.
inline void printError(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// A line on standard output: what a command reports.
inline void printOutput(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toLocal8Bit().constData());
}

// The exit code of a step that succeeded or failed with `error`, which is printed.
inline int exitCodeOf(bool ok, const QString& error)
{
    if (ok)
        return 0;
    printError(error);
    return kExitFailure;
}
