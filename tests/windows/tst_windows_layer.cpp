// The Windows implementations of the platform layer, built with a cross compiler and run under
// Wine (or Windows): the shared registry, signature, process-wait, child-lifetime and ZIP-check
// cases that tst_platform_layer.cpp runs natively, the PowerShell commands (elevation included),
// and the executable's resources. Plain C++ and Win32 only, so it builds without a Windows Qt.

#include "platform/elevation.h"
#include "platform/extraction.h"
#include "platform/links.h"
#include "platform/shortcut.h"
#include "platform/treeremoval.h"
#include "platform/windowhittest.h"
#include "tests/windows/blockcodeccases.h"
#include "tests/windows/deltacodeccases.h"
#include "tests/windows/childlifetimecases.h"
#include "tests/windows/layercheck.h"
#include "tests/windows/processwaitcases.h"
#include "tests/windows/registrycases.h"
#include "tests/windows/signaturecases.h"
#include "tests/windows/zipcheckcases.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>
#include <winioctl.h>

// The version the build declares, given by the build script, which the resource script must carry.
#ifndef ORVANE_EXPECTED_VERSION_TEXT
#error "ORVANE_EXPECTED_VERSION_TEXT (the project's version text, a wide literal) is required"
#endif
#ifndef ORVANE_EXPECTED_VERSION
#error "ORVANE_EXPECTED_VERSION (major,minor,patch) is required"
#endif

namespace {

// STATUS_INVALID_SIGNATURE, what BCryptVerifySignature returns for a signature that does not match.
constexpr CryptoStatus kInvalidSignature = static_cast<CryptoStatus>(0xC000A000u);

// Wine's version, or empty on Windows.
std::string wineVersion()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return {};
    const FARPROC address = GetProcAddress(ntdll, "wine_get_version");
    if (!address)
        return {};
    using WineGetVersion = const char* (*)();
    const auto getVersion = reinterpret_cast<WineGetVersion>(reinterpret_cast<void (*)()>(address));
    return getVersion();
}

std::string narrow(const std::wstring& text)
{
    std::string result;
    for (const wchar_t c : text)
        result += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    return result;
}

std::wstring modulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Children are copies of this program started with "--sleep <ms>"; their handles stay open so
// that an ended child's id is not reused.
std::vector<PROCESS_INFORMATION> children;

// Starts a copy of this program with the arguments; its process handle is the caller's to close.
bool startSelf(const std::wstring& arguments, PROCESS_INFORMATION* process)
{
    std::wstring commandLine = L"\"" + modulePath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    *process = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        process))
        return false;
    CloseHandle(process->hThread);
    return true;
}

std::uint32_t startChild(std::uint32_t milliseconds)
{
    PROCESS_INFORMATION process{};
    if (!startSelf(L"--sleep " + std::to_wstring(milliseconds), &process))
        return 0;
    children.push_back(process);
    return process.dwProcessId;
}

bool awaitChildEnd(std::uint32_t id)
{
    for (const PROCESS_INFORMATION& process : children) {
        if (process.dwProcessId == id)
            return WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    }
    return false;
}

void releaseChildren()
{
    for (const PROCESS_INFORMATION& process : children) {
        TerminateProcess(process.hProcess, 0);
        WaitForSingleObject(process.hProcess, 5000);
        CloseHandle(process.hProcess);
    }
    children.clear();
}

// The intermediate is this program started with "--abandon <0|1>": it starts a sleeping child,
// ties it when asked and ends with the child's id as its exit code.
int abandonAndExit(bool tie)
{
    PROCESS_INFORMATION process{};
    if (!startSelf(L"--sleep 60000", &process))
        return 0;
    CloseHandle(process.hProcess);
    if (tie) {
        prepareChildToEndWithParent(GetCurrentProcessId());
        if (!endWithThisProcess(process.dwProcessId))
            return 0;
    }
    return static_cast<int>(process.dwProcessId);
}

std::uint32_t abandonChild(bool tie)
{
    PROCESS_INFORMATION process{};
    if (!startSelf(tie ? L"--abandon 1" : L"--abandon 0", &process))
        return 0;
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 &&
                       GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return ended ? code : 0;
}

void endAbandonedChild(std::uint32_t id)
{
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!process)
        return;
    TerminateProcess(process, 0);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
}

void runCommandCases(LayerCheck& log)
{
    log.setGroup("commands");

    const ExtractionCommand extraction =
        extractionCommand(L"C:\\Temp\\it's here\\a.zip", L"C:\\Stage $x`\\Orvane Encoder");
    const std::vector<std::wstring> extractionArguments{
        L"-NoLogo",
        L"-NoProfile",
        L"-NonInteractive",
        L"-ExecutionPolicy",
        L"Bypass",
        L"-Command",
        L"$ErrorActionPreference='Stop'; Expand-Archive -LiteralPath 'C:\\Temp\\it''s here\\a.zip' "
        L"-DestinationPath 'C:\\Stage $x`\\Orvane Encoder' -Force"};
    log.check(extraction.program == L"powershell.exe" && extraction.arguments == extractionArguments,
              "extraction runs Expand-Archive with quoted literal paths",
              narrow(extraction.arguments.empty() ? std::wstring() : extraction.arguments.back()));
    log.check(checkExtractedTree(L"C:\\Stage", nullptr) == ExtractedTreeProblem::None,
              "Expand-Archive needs no link check");

    ShortcutProperties properties;
    properties.shortcutPath =
        L"C:\\Users\\u\\Start Menu\\Programs\\Orvane Suite\\" + shortcutFileName(L"Orvane Encoder");
    properties.targetPath = L"C:\\Users\\u\\Orvane Suite\\Orvane Encoder\\Orvane Encoder.exe";
    properties.workingDirectory = L"C:\\Users\\u\\Orvane Suite\\Orvane Encoder";
    properties.name = L"Orvane Encoder";
    properties.description = L"Encode what's next";
    const ShortcutAction shortcut = shortcutAction(properties);
    const std::vector<std::wstring> shortcutArguments{
        L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command",
        L"$s=(New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\u\\Start "
        L"Menu\\Programs\\Orvane "
        L"Suite\\Orvane Encoder.lnk');$s.TargetPath='C:\\Users\\u\\Orvane Suite\\Orvane Encoder\\Orvane "
        L"Encoder.exe';$s.WorkingDirectory='C:\\Users\\u\\Orvane Suite\\Orvane "
        L"Encoder';$s.Description='Encode "
        L"what''s next';$s.Save()"};
    log.check(shortcut.program == L"powershell.exe" && shortcut.arguments == shortcutArguments &&
                  shortcut.fileText.empty(),
              "shortcut is written by WScript.Shell through PowerShell",
              narrow(shortcut.arguments.empty() ? std::wstring() : shortcut.arguments.back()));

    const ElevationCommand elevation =
        elevationCommand(L"C:\\Users\\it's me\\Orvane Suite.exe",
                         {L"--install-product", L"encoder", L"--target",
                          L"C:/Program Files/Orvane Suite/it's \"x\"", L"--manifest", L"C:\\catalog\\"});
    const std::vector<std::wstring> elevationArguments{
        L"-NoLogo", L"-NoProfile", L"-NonInteractive", L"-Command",
        L"$p=Start-Process -FilePath 'C:\\Users\\it''s me\\Orvane Suite.exe' -ArgumentList "
        L"'\"--install-product\" \"encoder\" \"--target\" \"C:/Program Files/Orvane Suite/it''s \\\"x\\\"\" "
        L"\"--manifest\" \"C:\\catalog\\\\\"' -Verb RunAs -Wait -PassThru; exit $p.ExitCode"};
    log.check(elevation.program == L"powershell.exe" && elevation.arguments == elevationArguments,
              "elevation starts the installer through Start-Process -Verb RunAs",
              narrow(elevation.arguments.empty() ? std::wstring() : elevation.arguments.back()));
    log.check(elevatesWritableTargets(), "Program Files and the plug-in folder always take the prompt");
}

std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name)
{
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value || length == 0)
        return {};
    return static_cast<const wchar_t*>(value);
}

// WM_NCHITTEST against a hidden pop-up window at a known place: corners before sides, nothing in
// the middle, nothing while maximised and nothing for other messages.
void runHitTestCases(LayerCheck& log)
{
    log.setGroup("hit-test");
    const HWND window = CreateWindowExW(0, L"STATIC", L"hit-test", WS_POPUP, 100, 50, 1000, 700, nullptr,
                                        nullptr, GetModuleHandleW(nullptr), nullptr);
    RECT rect{};
    if (!window || !GetWindowRect(window, &rect)) {
        log.note("no window could be made here: hit-test cases skipped");
        if (window)
            DestroyWindow(window);
        return;
    }
    const auto ask = [window](int x, int y, UINT message, bool maximized, std::intptr_t* code) {
        const auto packed = static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) |
                            static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16;
        MSG msg{};
        msg.hwnd = window;
        msg.message = message;
        msg.lParam = static_cast<LPARAM>(packed);
        return answerResizeHitTest(&msg, 1.0, maximized, code);
    };
    struct Case
    {
        const char* name;
        int x;
        int y;
        std::intptr_t code;
    };
    const int left = rect.left;
    const int top = rect.top;
    const int right = rect.right;
    const int bottom = rect.bottom;
    for (const Case& item :
         {Case{"top left", left, top, HTTOPLEFT}, Case{"top right", right, top + 7, HTTOPRIGHT},
          Case{"bottom left", left + 7, bottom, HTBOTTOMLEFT},
          Case{"bottom right", right - 7, bottom - 7, HTBOTTOMRIGHT}, Case{"left", left, top + 300, HTLEFT},
          Case{"right", right, top + 300, HTRIGHT}, Case{"top", left + 400, top, HTTOP},
          Case{"bottom", left + 400, bottom, HTBOTTOM}}) {
        std::intptr_t code = 0;
        log.check(ask(item.x, item.y, WM_NCHITTEST, false, &code) && code == item.code, item.name,
                  "code " + std::to_string(code));
    }
    std::intptr_t unused = 0;
    log.check(!ask(left + 400, top + 300, WM_NCHITTEST, false, &unused), "the middle is left to the system");
    log.check(!ask(left, top, WM_NCHITTEST, true, &unused), "a maximised window has no borders");
    log.check(!ask(left, top, WM_MOUSEMOVE, false, &unused), "other messages are left alone");
    DestroyWindow(window);
}

void runResourceCases(LayerCheck& log)
{
    log.setGroup("resources");
    const HMODULE self = GetModuleHandleW(nullptr);

    log.check(FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)) != nullptr,
              "icon group 1 is present");

    const HRSRC manifestResource = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    const HGLOBAL manifestData = manifestResource ? LoadResource(self, manifestResource) : nullptr;
    const char* manifest = manifestData ? static_cast<const char*>(LockResource(manifestData)) : nullptr;
    const std::string manifestText =
        manifest ? std::string(manifest, SizeofResource(self, manifestResource)) : std::string();
    log.check(manifestText.find("level=\"asInvoker\"") != std::string::npos,
              "manifest asks for no elevation at start", manifestText.substr(0, 80));

    const std::wstring path = modulePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (!log.check(size != 0 && GetFileVersionInfoW(path.c_str(), 0, size, block.data()),
                   "version information is readable", "error " + std::to_string(GetLastError())))
        return;

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    const unsigned expected[] = {ORVANE_EXPECTED_VERSION};
    const bool fixedMatches =
        VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) && fixed &&
        HIWORD(fixed->dwFileVersionMS) == expected[0] && LOWORD(fixed->dwFileVersionMS) == expected[1] &&
        HIWORD(fixed->dwFileVersionLS) == expected[2] &&
        fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
        fixed->dwProductVersionLS == fixed->dwFileVersionLS;
    log.check(fixedMatches, "file and product version are the project's");

    const std::wstring versionText = ORVANE_EXPECTED_VERSION_TEXT;
    const std::wstring fileVersion = versionString(block, L"FileVersion");
    const std::wstring productVersion = versionString(block, L"ProductVersion");
    log.check(fileVersion == versionText && productVersion == versionText, "version texts are the project's",
              narrow(fileVersion) + " / " + narrow(productVersion));
    log.check(versionString(block, L"ProductName") == L"Orvane Suite" &&
                  versionString(block, L"OriginalFilename") == L"Orvane Suite.exe",
              "product and file name",
              narrow(versionString(block, L"ProductName")) + " / " +
                  narrow(versionString(block, L"OriginalFilename")));
}

// A name in the system's temporary folder that belongs to this run of the test alone.
std::wstring scratchPath(const std::wstring& prefix)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::wstring(temp, length) + prefix + std::to_wstring(GetCurrentProcessId());
}

// Makes the file with the bytes and attributes; true when all the bytes were written.
bool writeFile(const std::wstring& path, const std::string& bytes = {},
               DWORD attributes = FILE_ATTRIBUTE_NORMAL)
{
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                      written == bytes.size();
    CloseHandle(file);
    return done;
}

// A tree deeper than MAX_PATH with read-only entries, and a link to a folder outside it: the tree
// goes, the outside folder and its file stay.
void runTreeRemovalCases(LayerCheck& log)
{
    log.setGroup("tree removal");
    // Created with the long-path prefix, removed by the plain path.
    const std::wstring plain = scratchPath(L"orvane-removal-");
    const std::wstring base = L"\\\\?\\" + plain;
    const std::wstring outside = base + L"-outside";
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(outside.c_str(), nullptr);
    writeFile(outside + L"\\kept.txt", {}, FILE_ATTRIBUTE_READONLY);

    std::wstring folder = base;
    for (int depth = 0; depth < 5; ++depth) { // about 500 characters
        folder += L"\\" + std::wstring(100, L'd');
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    writeFile(folder + L"\\deep.txt", {}, FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY);
    const bool linked = CreateSymbolicLinkW((base + L"\\link").c_str(), outside.c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */);
    if (!linked)
        log.note("no symbolic link could be made here; the link case is left out");

    log.check(removeTree(std::filesystem::path(plain)) &&
                  GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES,
              "a deep tree with read-only entries is removed");
    log.check(GetFileAttributesW((outside + L"\\kept.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
              "a link inside the tree is removed, not what it points to");
    SetFileAttributesW((outside + L"\\kept.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW((outside + L"\\kept.txt").c_str());
    RemoveDirectoryW(outside.c_str());
}

// A junction as the Win32 API makes it: a folder given a mount-point reparse point that names the
// target in its NT form. The buffer's layout is the system's REPARSE_DATA_BUFFER, which the
// user-mode headers do not declare.
bool makeJunction(const std::wstring& junction, const std::wstring& target)
{
    if (!CreateDirectoryW(junction.c_str(), nullptr))
        return false;
    const std::wstring substitute = L"\\??\\" + target;
    const std::size_t nameBytes = substitute.size() * sizeof(wchar_t);
    // Tag, data length, reserved; four name offsets and lengths; the names, each null-terminated.
    const std::size_t dataLength = 8 + nameBytes + sizeof(wchar_t) + sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + dataLength, 0);
    const auto put16 = [&buffer](std::size_t at, std::size_t value) {
        buffer[at] = static_cast<unsigned char>(value & 0xff);
        buffer[at + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof(tag));
    put16(4, dataLength);
    put16(8, 0);                                  // substitute name offset
    put16(10, nameBytes);                         // substitute name length
    put16(12, nameBytes + sizeof(wchar_t));       // print name offset (an empty print name)
    put16(14, 0);                                 // print name length
    std::memcpy(buffer.data() + 16, substitute.data(), nameBytes);
    const HANDLE folder =
        CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(folder);
    return made;
}

// A junction made with the Win32 API in the test's own folder is a link to the check that every
// walk and removal of the engine asks, and the download cache's files are never opened through
// one, nor through a second name of a file.
void runLinkCases(LayerCheck& log)
{
    log.setGroup("links");
    const std::wstring base = scratchPath(L"orvane-links-");
    const std::wstring target = base + L"-target"; // outside the tree that is removed
    const std::wstring junction = base + L"\\junction";
    const std::wstring file = base + L"\\file.txt";
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW(target.c_str(), nullptr);
    writeFile(target + L"\\kept.txt");
    writeFile(file);

    const bool made = makeJunction(junction, target);
    const DWORD reason = GetLastError();
    if (!made && reason == ERROR_NOT_SUPPORTED && !wineVersion().empty()) {
        // Wine before 9 has no reparse points of its own to set.
        log.note("this Wine cannot make a junction (FSCTL_SET_REPARSE_POINT is not supported); the junction "
                 "cases are left out");
    } else {
        log.check(made, "a junction is made with FSCTL_SET_REPARSE_POINT", "error " + std::to_string(reason));
        log.check(made && GetFileAttributesW((junction + L"\\kept.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
                  "the junction leads to its target");
        log.check(made && isLinkOrJunction(junction), "a junction is a link");
        log.check(openOwnFile(junction) < 0, "a junction is not opened as a cache file");
    }
    const std::wstring folderLink = base + L"\\folder-link";
    if (!CreateSymbolicLinkW(folderLink.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */))
        log.note("no symbolic link could be made here; the folder link case is left out");
    else if (!isLinkOrJunction(folderLink) && !wineVersion().empty())
        log.note("this Wine does not report the symbolic link it made as a reparse point; the folder link case "
                 "is left out");
    else
        log.check(isLinkOrJunction(folderLink), "a symbolic link to a folder is a link");
    log.check(!isLinkOrJunction(target), "a folder is not a link");
    log.check(!isLinkOrJunction(file), "a file is not a link");
    log.check(!isLinkOrJunction(base + L"\\missing"), "a missing entry is not a link");

    const int own = openOwnFile(base + L"\\new.partial");
    log.check(own >= 0, "a new cache file is made and opened");
    if (own >= 0)
        _close(own);
    const std::wstring second = base + L"\\second-name.partial";
    if (CreateHardLinkW(second.c_str(), file.c_str(), nullptr))
        log.check(openOwnFile(second) < 0, "a file with a second name is not opened as a cache file");
    else
        log.note("no hard link could be made here; the second-name case is left out");

    log.check(removeTree(std::filesystem::path(base)) &&
                  GetFileAttributesW(base.c_str()) == INVALID_FILE_ATTRIBUTES,
              "a tree holding a junction is removed");
    log.check(GetFileAttributesW((target + L"\\kept.txt").c_str()) != INVALID_FILE_ATTRIBUTES,
              "what the junction leads to stays");
    DeleteFileW((target + L"\\kept.txt").c_str());
    RemoveDirectoryW(target.c_str());
}

// The ZIP checks the engine runs before Expand-Archive, on packages in a folder of the test's own.
void runZipCases(LayerCheck& log)
{
    const std::wstring folder = scratchPath(L"orvane-zip-") + L"\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    runZipCheckCases(log, folder, [](const std::wstring& path, const std::string& bytes) {
        return writeFile(path, bytes);
    });
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(folder), ignored);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--sleep") {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--abandon")
        return abandonAndExit(std::string(argv[2]) == "1");

    LayerCheck log;
    const std::string wine = wineVersion();
    log.setGroup("system");
    log.note(wine.empty() ? "running on Windows" : "running under Wine " + wine);

    runRegistryCases(log);
    // The shell is told once per change; nothing here can observe it, but the call must return.
    registry::notifyAssociationsChanged();

    SignatureBehaviour signatures;
    signatures.invalidSignatureStatus = kInvalidSignature;
    // Wine's bcrypt imports any point and leaves the curve check to verification.
    signatures.importRefusesOffCurvePoint = wine.empty();
    runSignatureCases(log, signatures);

    runProcessWaitCases(log, {startChild, awaitChildEnd, releaseChildren});
    runChildLifetimeCases(log, {abandonChild, endAbandonedChild});
    runCommandCases(log);
    runResourceCases(log);
    runTreeRemovalCases(log);
    runLinkCases(log);
    runBlockCodecCases(log);
    runDeltaCodecCases(log);
    runZipCases(log);
    runHitTestCases(log);
    return log.finish();
}
