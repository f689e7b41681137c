#include "platform/treeremoval.h"

#include <string>
#include <vector>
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
    std::filesystem::path normal = path.lexically_normal();
    if (!normal.has_filename())
        normal = normal.parent_path();
    if (!normal.has_filename() || normal.filename() == L"..")
        return false;
    return removeTreeBelow(normal.parent_path(), normal.filename());
}

bool removeTreeBelow(const std::filesystem::path& base, const std::filesystem::path& relative)
{
    std::vector<std::wstring> names;
    for (const std::filesystem::path& part : relative.lexically_normal()) {
        const std::wstring name = part.wstring();
        if (name.empty() || name == L".")
            continue;
        if (name == L".." || part.has_root_path())
            return false;
        names.push_back(name);
    }
    if (names.empty())
        return false;

    std::wstring path = extendedPath(base.empty() ? std::filesystem::path(L".") : base);
    while (path.size() > 1 && path.back() == L'\\')
        path.pop_back();
    // No level below the base is entered through a reparse point: a link or a file in the middle
    // ends the removal with nothing touched.
    for (std::size_t level = 0; level < names.size(); ++level) {
        path += L"\\" + names[level];
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return isGone();
        if (level + 1 == names.size())
            return removeEntry(path, attributes);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
    }
    return false;
}
