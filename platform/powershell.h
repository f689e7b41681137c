#pragma once

// Quoting for texts spliced into a Windows PowerShell command. Plain C++ so the Windows
// implementations and the engine's Qt wrapper share one rule.

#include <string>

// Returns the text as a PowerShell single-quoted literal: each ' becomes '' and the whole is put
// in single quotes. Inside such a literal $, ` and double quotes carry no meaning. PowerShell also
// reads the typographic single quotes U+2018 to U+201B as quote marks, so a folder name with a
// typographic apostrophe could otherwise end the literal early; each of them is doubled the same
// way and reads back as itself.
inline std::wstring quoteForPowerShell(const std::wstring& text)
{
    std::wstring quoted;
    quoted.reserve(text.size() + 2);
    quoted += L'\'';
    for (const wchar_t c : text) {
        if (c == L'\'' || (c >= L'\u2018' && c <= L'\u201B'))
            quoted += c;
        quoted += c;
    }
    quoted += L'\'';
    return quoted;
}
