#include "platform/shortcut.h"

// A desktop entry (.desktop file) as application menus read it. Values are escaped by the
// entry format's rules so names and paths with quotes, spaces, $, `, \ or % survive unchanged.

namespace {

// The escapes of a string value: backslash and control characters, and spaces at either end,
// which readers would otherwise trim.
std::wstring escapeValue(const std::wstring& text)
{
    std::wstring escaped;
    const std::size_t first = text.find_first_not_of(L' ');
    const std::size_t last = text.find_last_not_of(L' ');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L' ' && (first == std::wstring::npos || i < first || i > last))
            escaped += L"\\s";
        else if (c == L'\\')
            escaped += L"\\\\";
        else if (c == L'\n')
            escaped += L"\\n";
        else if (c == L'\t')
            escaped += L"\\t";
        else if (c == L'\r')
            escaped += L"\\r";
        else
            escaped += c;
    }
    return escaped;
}

// One argument of the Exec key: in double quotes with ", `, $ and \ escaped by a backslash, and %
// doubled so it is not read as a field code. The value escapes come on top of this.
std::wstring quoteExecArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : argument) {
        if (c == L'"' || c == L'`' || c == L'$' || c == L'\\')
            quoted += L'\\';
        else if (c == L'%')
            quoted += L'%';
        quoted += c;
    }
    quoted += L'"';
    return quoted;
}

} // namespace

std::wstring shortcutFileName(const std::wstring& name)
{
    return name + L".desktop";
}

ShortcutAction shortcutAction(const ShortcutProperties& properties)
{
    std::wstring text = L"[Desktop Entry]\n"
                        L"Type=Application\n"
                        L"Name=" +
                        escapeValue(properties.name) + L"\n";
    if (!properties.description.empty())
        text += L"Comment=" + escapeValue(properties.description) + L"\n";
    text += L"Exec=" + escapeValue(quoteExecArgument(properties.targetPath)) + L"\n";
    text += L"Path=" + escapeValue(properties.workingDirectory) + L"\n";
    return {{}, {}, text};
}
