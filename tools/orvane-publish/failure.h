#pragma once

// How the publishing command's parts report a failure: one sentence for the caller, with paths
// as the system writes them.

#include <QDir>
#include <QString>

inline bool fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return false;
}

inline QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}
