#pragma once

// String values in the two registry hives the installer writes to, and the shell notification
// that follows a change of file associations. Plain C++ with Win32 status codes, so the advapi32
// implementation and the file-backed one behave alike and one table of cases can check both.
//
// Key paths are relative to the hive and use backslashes ("Software\Classes\.ovmt"); key and
// value names compare without regard to case; an empty value name is the key's default value.
//
// The file-backed implementation keeps each hive in a JSON file, rewritten atomically:
//   HKEY_CURRENT_USER:  <generic config location>/Orvane Motion/registry/current-user.json
//   HKEY_LOCAL_MACHINE: /var/lib/orvane-suite/registry/local-machine.json (writable by root only)
// The environment variable ORVANE_REGISTRY_DIR moves both files into one directory, and
// ORVANE_REGISTRY_MACHINE_DIR moves the machine hive alone (it takes precedence). A hive whose
// file or directory cannot be created or replaced refuses writes with ERROR_ACCESS_DENIED. In Qt's
// test mode the machine hive defaults to <generic data location>/orvane-suite/registry/ instead.
// A key stored there with "denyWrite": true refuses changes, as one whose access control list
// denies them would.

#include <string>
#include <vector>

enum class RegistryHive
{
    CurrentUser,
    LocalMachine,
};

// A Win32 error code as the registry functions return it (LONG).
using RegistryStatus = long;

inline constexpr RegistryStatus kRegistrySuccess = 0;            // ERROR_SUCCESS
inline constexpr RegistryStatus kRegistryFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr RegistryStatus kRegistryAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr RegistryStatus kRegistryInvalidData = 13;       // ERROR_INVALID_DATA
inline constexpr RegistryStatus kRegistryBadPathname = 161;      // ERROR_BAD_PATHNAME
inline constexpr RegistryStatus kRegistryCorrupt = 1009;         // ERROR_BADDB
inline constexpr RegistryStatus kRegistryIoFailed = 1016;        // ERROR_REGISTRY_IO_FAILED
inline constexpr RegistryStatus kRegistryUnsupportedType = 1630; // ERROR_UNSUPPORTED_TYPE

// Which call of a write failed: creating (or opening) the key, or setting the value.
enum class RegistryWriteStep
{
    CreateKey,
    SetValue,
};

namespace registry {

// Creates the key and any missing ancestors (RegCreateKeyExW, non-volatile, KEY_SET_VALUE) and
// sets one REG_SZ value including its terminating null (RegSetValueExW). On failure *failedStep,
// when given, tells which of the two calls failed.
RegistryStatus createKeyAndSetString(RegistryHive hive, const std::wstring& keyPath,
                                     const std::wstring& valueName, const std::wstring& text,
                                     RegistryWriteStep* failedStep = nullptr);

// Reads a REG_SZ or REG_EXPAND_SZ value (the latter unexpanded) of at least two bytes; one
// trailing null character is dropped. *text is set only on success.
RegistryStatus openAndQueryString(RegistryHive hive, const std::wstring& keyPath,
                                  const std::wstring& valueName, std::wstring* text);

// Opens the key once with KEY_SET_VALUE | KEY_QUERY_VALUE and deletes each named value. Every
// name is tried; the result is the open status or else the first failed deletion.
RegistryStatus deleteValues(RegistryHive hive, const std::wstring& keyPath,
                            const std::vector<std::wstring>& valueNames);

// Deletes one key without subkeys (RegDeleteKeyW); a key that has subkeys is refused with
// ERROR_ACCESS_DENIED.
RegistryStatus deleteKey(RegistryHive hive, const std::wstring& keyPath);

// Deletes a key with all its subkeys and values (RegDeleteTreeW).
RegistryStatus deleteTree(RegistryHive hive, const std::wstring& keyPath);

// Tells the shell that file associations changed (SHChangeNotify, SHCNE_ASSOCCHANGED). Nothing
// outside Windows listens.
void notifyAssociationsChanged();

} // namespace registry
