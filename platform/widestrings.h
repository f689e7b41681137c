#pragma once

// The platform layer speaks plain wide strings so its Windows side needs no Qt; these carry its
// argument lists across to the Qt callers that run the commands it describes.

#include <QString>
#include <QStringList>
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
