/*
 * Reads, writes and deletes registry string values and keys under the current-user or
 * local-machine hive, returning the raw Win32 status codes. Every function opens its key through
 * KeyHandle, which closes it on each return path. Strings are written as REG_SZ with their
 * terminator. They are read back with a size query, then a data query, and REG_SZ and
 * REG_EXPAND_SZ are both accepted. notifyAssociationsChanged is separate, and callers invoke it
 * after changing file associations.
 */
#include "platform/registry.h"

// shlobj.h relies on the base types windows.h declares, so the order matters.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <cstddef>

// advapi32 implementation. Every call opens and closes its own key handle, so nothing is kept
// between calls and the functions are safe on any thread.

namespace {

// Any hive other than LocalMachine selects HKEY_CURRENT_USER.
HKEY rootKey(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// The default value is addressed with a null name.
const wchar_t* valueNameOrNull(const std::wstring& name)
{
    return name.empty() ? nullptr : name.c_str();
}

// Owns one open key and closes it in the destructor, so each early return below releases the
// handle; copying is deleted so it is never closed twice.
class KeyHandle
{
public:
    KeyHandle() = default;
    ~KeyHandle()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    // Hands the empty slot to the create or open call that fills it.
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

namespace registry {

RegistryStatus createKeyAndSetString(RegistryHive hive, const std::wstring& keyPath,
                                     const std::wstring& valueName, const std::wstring& text,
                                     RegistryWriteStep* failedStep)
{
    KeyHandle key;
    const LONG created = RegCreateKeyExW(rootKey(hive), keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (created != ERROR_SUCCESS) {
        // failedStep is optional; when given it tells the caller whether creating the key or
        // setting the value failed.
        if (failedStep)
            *failedStep = RegistryWriteStep::CreateKey;
        return created;
    }
    // REG_SZ data carries its terminating null: 2 * (length + 1) bytes.
    const DWORD byteCount = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    const LONG written = RegSetValueExW(key.get(), valueNameOrNull(valueName), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()), byteCount);
    if (written != ERROR_SUCCESS) {
        if (failedStep)
            *failedStep = RegistryWriteStep::SetValue;
        return written;
    }
    return ERROR_SUCCESS;
}

RegistryStatus openAndQueryString(RegistryHive hive, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring* text)
{
    KeyHandle key;
    const LONG opened = RegOpenKeyExW(rootKey(hive), keyPath.c_str(), 0, KEY_QUERY_VALUE, key.out());
    if (opened != ERROR_SUCCESS)
        return opened;

    DWORD type = 0;
    DWORD size = 0;
    // A null data buffer makes this call report only the type and the byte size.
    LONG queried = RegQueryValueExW(key.get(), valueNameOrNull(valueName), nullptr, &type, nullptr, &size);
    if (queried != ERROR_SUCCESS)
        return queried;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // Fewer than two bytes cannot hold even a terminator, for example a size of 0.
    if (size < sizeof(wchar_t))
        return kRegistryInvalidData;

    // One spare character so an odd byte count cannot overrun the buffer.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    // The second call stores the bytes it actually wrote here, which may differ if the value
    // changed after the first query.
    DWORD readSize = size;
    queried = RegQueryValueExW(key.get(), valueNameOrNull(valueName), nullptr, &type,
                               reinterpret_cast<BYTE*>(buffer.data()), &readSize);
    if (queried != ERROR_SUCCESS)
        return queried;
    // Checked again because the value may have been rewritten between the two queries.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // For example, 12 bytes give 6 characters, and "hello" plus its terminator leaves "hello"; an
    // odd 13 also gives 6.
    buffer.resize(readSize / sizeof(wchar_t));
    if (!buffer.empty() && buffer.back() == L'\0')
        buffer.pop_back();
    // With a null text the call only checks that a string value exists.
    if (text)
        *text = buffer;
    return ERROR_SUCCESS;
}

RegistryStatus deleteValues(RegistryHive hive, const std::wstring& keyPath,
                            const std::vector<std::wstring>& valueNames)
{
    KeyHandle key;
    const LONG opened =
        RegOpenKeyExW(rootKey(hive), keyPath.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, key.out());
    if (opened != ERROR_SUCCESS)
        return opened;
    // Every name is attempted, and the first failure is reported; an empty list returns success
    // once the key opens.
    LONG result = ERROR_SUCCESS;
    for (const std::wstring& name : valueNames) {
        const LONG deleted = RegDeleteValueW(key.get(), valueNameOrNull(name));
        if (deleted != ERROR_SUCCESS && result == ERROR_SUCCESS)
            result = deleted;
    }
    return result;
}

RegistryStatus deleteKey(RegistryHive hive, const std::wstring& keyPath)
{
    // Unlike deleteTree, this removes the key only when it has no subkeys.
    return RegDeleteKeyW(rootKey(hive), keyPath.c_str());
}

RegistryStatus deleteTree(RegistryHive hive, const std::wstring& keyPath)
{
    return RegDeleteTreeW(rootKey(hive), keyPath.c_str());
}

void notifyAssociationsChanged()
{
    // SHCNE_ASSOCCHANGED tells the shell that file associations changed, so it refreshes icons and
    // handlers.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace registry
