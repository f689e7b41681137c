#include "platform/treeremoval.h"

#include <string>
#include <windows.h>

// Symbolic links and junctions are reparse points: they are removed themselves (a folder link with
// RemoveDirectoryW, a file link with DeleteFileW) and never entered. The "\\?\" form lifts the
// path length limit; read-only attributes are cleared before each removal.

namespace {

std::wstring extendedPath(const std::filesystem::path& path)
{
    if (path.native().rfind(L"\\\\?\\", 0) == 0)
        return path.native();
    std::wstring text = std::filesystem::absolute(path).lexically_normal().wstring();
    // Forward slashes are not separators once the prefix is there.
    for (wchar_t& character : text) {
        if (character == L'/')
            character = L'\\';
    }
    if (text.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + text.substr(2);
    return L"\\\\?\\" + text;
}

bool isGone()
{
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool removeEntry(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        bool complete = true;
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..")
                    complete &= removeEntry(path + L"\\" + name, entry.dwFileAttributes);
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        return (RemoveDirectoryW(path.c_str()) || isGone()) && complete;
    }
    if (folder)
        return RemoveDirectoryW(path.c_str()) || isGone();
    return DeleteFileW(path.c_str()) || isGone();
}

} // namespace

bool removeTree(const std::filesystem::path& path)
{
    const std::wstring extended = extendedPath(path);
    const DWORD attributes = GetFileAttributesW(extended.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return isGone();
    return removeEntry(extended, attributes);
}
