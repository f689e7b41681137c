#pragma once

// The platform layer speaks plain wide strings and paths so its Windows side needs no Qt; these
// carry its argument lists and paths across to the Qt callers.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

inline QStringList toStringList(const std::vector<std::wstring>& wide)
{
    QStringList list;
    list.reserve(qsizetype(wide.size()));
    for (const std::wstring& text : wide)
        list.append(QString::fromStdWString(text));
    return list;
}

inline std::vector<std::wstring> toWideList(const QStringList& list)
{
    std::vector<std::wstring> wide;
    wide.reserve(std::size_t(list.size()));
    for (const QString& text : list)
        wide.push_back(text.toStdWString());
    return wide;
}

// UTF-16 on the way in, so any name the system holds survives on Windows as elsewhere.
inline std::filesystem::path toFileSystemPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}
