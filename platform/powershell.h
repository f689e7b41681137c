#pragma once

// Quoting for texts spliced into a Windows PowerShell command. Plain C++ so the Windows
// implementations and the engine's Qt wrapper share one rule.

#include <string>

// Returns the text as a PowerShell single-quoted literal: each ' becomes '' and the whole is put
// in single quotes. Inside such a literal $, ` and double quotes carry no meaning.
inline std::wstring quoteForPowerShell(const std::wstring& text)
{
    std::wstring quoted;
    quoted.reserve(text.size() + 2);
    quoted += L'\'';
    for (const wchar_t c : text) {
        if (c == L'\'')
            quoted += L'\'';
        quoted += c;
    }
    quoted += L'\'';
    return quoted;
}
