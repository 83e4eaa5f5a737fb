/*
 * Shared helpers for the tests, written to run both on Windows and under Wine. The source and
 * build roots arrive as Unix paths and are reached through Wine's Z: drive. Scratch folders,
 * scratch drive letters, a file held by a helper process and the saved pending restart operations
 * are each set up by a constructor and undone by the destructor. Where Wine runs a Unix program
 * such as ln or rm, there is no handle to wait on, so the helpers poll for the program's effect
 * instead.
 */
#include "TestSupport.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winioctl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Handles.h"

namespace testing_support {

namespace {

// Two calls: the first sizes the UTF-8 to UTF-16 result, the second fills it.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

// Example: root "/src/orvane" and relative "tests/x" give "Z:\src\orvane\tests\x".
std::wstring TreePath(const char* root, const std::wstring& relative) {
    std::wstring path = FromUnixPath(root);
    std::wstring rel = relative;
    for (auto& c : rel)
        if (c == L'/') c = L'\\';
    return path + L"\\" + rel;
}

// CSIDL_FLAG_CREATE makes the folder if it is missing; on failure the buffer stays zeroed and the
// result is empty.
std::wstring KnownFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return buffer;
}

}  // namespace

// If the API fails or reports 0, the count falls back to probing each handle value that is a
// multiple of 4 below 0x10000, so it counts only handles in that range.
DWORD ProcessHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
    for (uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// The condition is checked before any sleep, so one that already holds returns at once; the
// unsigned tick difference stays correct across GetTickCount wraparound, and the wait can overrun
// timeoutMs by one 50 ms sleep plus one check.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(50);
    }
    return true;
}

double UnixNow() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns ticks since 1601; the constant is the tick count from 1601 to 1970,
    // and dividing by 1e7 turns ticks into seconds.
    return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

constexpr wchar_t kRunOnceKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Reads from HKEY_LOCAL_MACHINE; a missing value, or one too long for the buffer, gives an empty
// string.
std::wstring RunOnceValue(const wchar_t* name) {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kRunOnceKey, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    return data;
}

// Nothing happens if the key cannot be opened for writing.
void RemoveRunOnceValue(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunOnceKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Trailing backslashes are trimmed, but never below 3 characters: "/tmp/" gives "Z:\tmp", while
// "/" gives "Z:\".
std::wstring FromUnixPath(const std::string& unixPath) {
    std::wstring path = L"Z:" + Widen(unixPath);
    for (auto& c : path)
        if (c == L'/') c = L'\\';
    while (path.size() > 3 && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring SourcePath(const std::wstring& relative) { return TreePath(ORVANE_SOURCE_DIR, relative); }
std::wstring BuildPath(const std::wstring& relative) { return TreePath(ORVANE_BINARY_DIR, relative); }

std::wstring DocumentsFolder() { return KnownFolder(CSIDL_PERSONAL); }

std::wstring DownloadsFolder() {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path))) result = path;
    CoTaskMemFree(path);
    return result;
}

std::wstring TempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, buffer);
    std::wstring path = buffer;
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// The process id and tick count make the name unique per run. RemoveTree first clears any leftover
// folder of the same name, and SHCreateDirectoryExW also makes missing parent folders.
ScratchFolder::ScratchFolder(const std::wstring& name) {
    path_ = TempFolder() + L"\\orvane-test-" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount());
    RemoveTree(path_);
    SHCreateDirectoryExW(nullptr, path_.c_str(), nullptr);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

namespace {

// Whether drive shows folder: a marker file made in the folder is seen
// through the drive, waiting (bounded) for a drive that is still being made.
bool DriveShows(const std::wstring& drive, const std::wstring& folder) {
    // Polls up to 100 times 50 ms, so about 5 s. The marker is always deleted through the folder,
    // whether or not the drive showed it.
    const std::wstring marker = L"scratch-drive-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(GetTickCount()) + L".mark";
    if (!WriteFileBytes(folder + L"\\" + marker, "")) return false;
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = FileExists(drive + L"\\" + marker);
        if (!shown) Sleep(50);
    }
    DeleteFileW((folder + L"\\" + marker).c_str());
    return shown;
}

}  // namespace

// Tries the letters P to Y that are not yet in GetLogicalDrives' mask; letter P tests bit 15. A
// letter whose DefineDosDeviceW mapping does not show the folder loses that mapping and gets a
// Wine link instead. Without WINEPREFIX or a Unix path, the constructor returns and drive_ stays
// empty.
ScratchDrive::ScratchDrive(const std::wstring& folder) {
    const DWORD used = GetLogicalDrives();
    for (wchar_t letter = L'P'; letter <= L'Y' && drive_.empty(); ++letter) {
        if (used & (1u << (letter - L'A'))) continue;
        const std::wstring name = std::wstring(1, letter) + L":";
        if (DefineDosDeviceW(0, name.c_str(), folder.c_str())) {
            if (DriveShows(name, folder)) {
                drive_ = name;
                break;
            }
            DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
        }
        // Wine 8 defines the name but resolves drive letters only through the
        // links in its prefix's "dosdevices" folder: one is made there. A link
        // that shows another folder (another test's) is left alone.
        wchar_t prefix[MAX_PATH] = {};
        const std::string unixFolder = ToUnixPath(folder);
        if (!GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH) || unixFolder.empty()) return;
        // letter | 0x20 lowercases the letter (P, 0x50, becomes p, 0x70).
        const std::wstring link = std::wstring(prefix) + L"/dosdevices/" + static_cast<wchar_t>(letter | 0x20) + L":";
        const std::wstring target = Widen(unixFolder);
        // Wine hands the command line to the Unix program split at blanks.
        if (link.find(L' ') != std::wstring::npos || target.find(L' ') != std::wstring::npos) return;
        // If the link already exists, ln leaves it alone, the check below fails, and the loop
        // moves on to the next letter.
        RunProcess(L"Z:\\bin\\ln -s " + target + L" " + link, 10000);
        if (DriveShows(name, folder)) {
            drive_ = name;
            unixLink_ = link;
        }
    }
}

// A DefineDosDeviceW mapping is removed directly; a Wine link is deleted with rm, then the
// destructor waits up to about 5 s for the drive root to disappear.
ScratchDrive::~ScratchDrive() {
    if (drive_.empty()) return;
    if (unixLink_.empty()) {
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, drive_.c_str(), nullptr);
        return;
    }
    RunProcess(L"Z:\\bin\\rm " + unixLink_, 10000);
    // Wine gives no waitable handle for a Unix program: watch for its result.
    for (int i = 0; i < 100 && FolderExists(drive_ + L"\\"); ++i) Sleep(50);
}

bool FileExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A file that cannot be opened gives an empty string.
std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Truncates any existing file. The stream's state is returned, so a failure either to open or to
// write gives false.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Paths shorter than 4 characters are refused, so a drive root such as "C:\" is never deleted.
// c_str's own terminator after the pushed NUL makes the double NUL that pFrom needs.
void RemoveTree(const std::wstring& path) {
    if (path.size() < 4 || !FolderExists(path)) return;
    std::wstring from = path;
    from.push_back(L'\0');  // double NUL-terminated list
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
}

// Looks up Wine's kernel32 export; on Windows it is absent and the result is empty. The returned
// string comes from the process heap and is freed there after copying.
std::string ToUnixPath(const std::wstring& windowsPath) {
    using ToUnixFn = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnixFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* unixPath = toUnix(windowsPath.c_str());
    if (!unixPath) return {};
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

namespace {
// FindFirstFileW reports the attributes of the directory entry itself, not of its target, so a
// link is seen even when its target is missing.
bool IsListedAsLink(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
}  // namespace

namespace {

// A junction (a mount-point reparse point), which needs no privilege: an
// empty folder whose reparse data names the target's NT path.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
    wchar_t full[MAX_PATH] = {};
    if (!GetFullPathNameW(target.c_str(), MAX_PATH, full, nullptr)) return false;
    const std::wstring substitute = std::wstring(L"\\??\\") + full;
    const std::wstring print = full;
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    UniqueHandle folder(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    bool made = false;
    if (folder.get() != INVALID_HANDLE_VALUE) {
        // REPARSE_DATA_BUFFER with its MountPointReparseBuffer: both names,
        // each NUL-terminated, one after the other in PathBuffer.
        const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
        const size_t printBytes = print.size() * sizeof(wchar_t);
        const size_t pathBytes = substituteBytes + printBytes + 2 * sizeof(wchar_t);
        std::vector<BYTE> data(8 + 8 + pathBytes, 0);
        auto put16 = [&](size_t at, size_t value) {
            data[at] = static_cast<BYTE>(value);
            data[at + 1] = static_cast<BYTE>(value >> 8);
        };
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        memcpy(&data[0], &tag, 4);
        put16(4, 8 + pathBytes);                           // ReparseDataLength
        put16(8, 0);                                       // SubstituteNameOffset
        put16(10, substituteBytes);                        // SubstituteNameLength
        put16(12, substituteBytes + sizeof(wchar_t));      // PrintNameOffset
        put16(14, printBytes);                             // PrintNameLength
        memcpy(&data[16], substitute.data(), substituteBytes);
        memcpy(&data[16 + substituteBytes + sizeof(wchar_t)], print.data(), printBytes);
        DWORD returned = 0;
        made = DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                               nullptr, 0, &returned, nullptr) != FALSE;
    }
    // The handle must be closed before the empty folder can be removed; removing it after a
    // failure leaves the name free for the fallbacks in MakeFolderLink.
    folder.reset();
    if (!made) RemoveDirectoryW(link.c_str());
    return made && IsListedAsLink(link);
}

}  // namespace

// Tries a junction first, then a directory symbolic link, then a Unix symlink made through Wine.
// The first two both report Windows.
FolderLink MakeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (MakeJunction(link, target)) return FolderLink::Windows;
    CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (IsListedAsLink(link)) return FolderLink::Windows;
    const std::string unixLink = ToUnixPath(link), unixTarget = ToUnixPath(target);
    // Wine hands the command line to the Unix program split at blanks, quotes and all.
    if (unixLink.empty() || unixTarget.empty() || unixLink.find(' ') != std::string::npos ||
        unixTarget.find(' ') != std::string::npos)
        return FolderLink::None;
    // Wine starts Unix programs through CreateProcess.
    RunProcess(L"Z:\\bin\\ln -s " + Widen(unixTarget) + L" " + Widen(unixLink), 10000);
    // Wine gives no waitable handle for a Unix program: watch for its result.
    for (int i = 0; i < 100 && !IsListedAsLink(link); ++i) Sleep(50);
    return IsListedAsLink(link) ? FolderLink::UnixThroughWine : FolderLink::None;
}

namespace {

constexpr DWORD kHolderWaitMs = 30000;

}  // namespace

// The pid and a static counter make the event names unique within and across processes. held_ is
// true only if the held event fires before the holder exits or 30 s pass; if the holder exits
// first, the wait returns index 1 and held_ is false.
FileHeldElsewhere::FileHeldElsewhere(const std::wstring& path, How how) {
    static LONG holders = 0;
    const std::wstring tag = L"OrvaneTestFileHolder-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(InterlockedIncrement(&holders));
    const std::wstring heldName = tag + L"-held", releaseName = tag + L"-release";
    UniqueHandle heldEvent(CreateEventW(nullptr, TRUE, FALSE, heldName.c_str()));
    release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    if (!heldEvent || !release_) return;
    std::wstring command = L"\"" + BuildPath(L"tests\\support\\file_holder.exe") + L"\" " +
                           (how == How::Load ? L"load" : L"open") + L" \"" + path + L"\" " + heldName + L" " +
                           releaseName;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    const HANDLE waits[] = {heldEvent.get(), process_};
    held_ = WaitForMultipleObjects(2, waits, FALSE, kHolderWaitMs) == WAIT_OBJECT_0;
}

FileHeldElsewhere::~FileHeldElsewhere() {
    Release();
    if (release_) CloseHandle(release_);
}

// Can be called more than once: after the first call, process_ is null. A holder that does not
// exit within 30 s of the release event is terminated.
void FileHeldElsewhere::Release() {
    held_ = false;
    if (release_) SetEvent(release_);
    if (!process_) return;
    if (WaitForSingleObject(process_, kHolderWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, kHolderWaitMs);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

// Checks whether a folder can be renamed while a file inside it is open with read sharing only.
// Any failure while setting up also gives false. open is destroyed before probe, so the handle is
// closed before the folder is removed.
bool FolderHoldingAnOpenFileRenames() {
    ScratchFolder probe(L"rename-probe");
    CreateDirectoryW((probe / L"a").c_str(), nullptr);
    if (!WriteFileBytes(probe / L"a\\f", "f")) return false;
    UniqueHandle open(
        CreateFileW((probe / L"a\\f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (open.get() == INVALID_HANDLE_VALUE || !open) return false;
    return MoveFileExW((probe / L"a").c_str(), (probe / L"b").c_str(), 0) != FALSE;
}

namespace {

constexpr wchar_t kSessionManagerKey[] = L"System\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";

// Two calls: the first gets the size, the second reads the value; bytes is then cut to the size
// actually read.
bool ReadPendingRenames(DWORD& type, std::vector<BYTE>& bytes) {
    bytes.clear();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD size = 0;
    bool read = RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (read) {
        bytes.resize(size);
        read = RegQueryValueExW(key, kPendingRenamesValue, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS;
        bytes.resize(size);
    }
    RegCloseKey(key);
    return read;
}

}  // namespace

std::vector<std::pair<std::wstring, std::wstring>> PendingRestartOperations() {
    std::vector<std::pair<std::wstring, std::wstring>> operations;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    if (!ReadPendingRenames(type, bytes)) return operations;
    const wchar_t* text = reinterpret_cast<const wchar_t*>(bytes.data());
    const size_t count = bytes.size() / sizeof(wchar_t);
    std::vector<std::wstring> strings;
    for (size_t at = 0; at < count;) {
        size_t end = at;
        while (end < count && text[end] != L'\0') ++end;
        strings.emplace_back(text + at, end - at);
        at = end + 1;
    }
    // The list ends with an empty string of its own; what is left are pairs.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) operations.emplace_back(strings[i], strings[i + 1]);
    return operations;
}

bool RemovalAtRestartPending(const std::wstring& path) {
    const std::wstring nt = L"\\??\\" + path;
    for (const auto& operation : PendingRestartOperations())
        if (operation.second.empty() &&
            CompareStringOrdinal(operation.first.c_str(), -1, nt.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    return false;
}

// Saves the value and its type; the destructor writes them back exactly, or deletes the value if
// it did not exist, undoing whatever the test queued.
RestartOperationsKept::RestartOperationsKept() { existed_ = ReadPendingRenames(type_, saved_); }

RestartOperationsKept::~RestartOperationsKept() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (existed_)
        RegSetValueExW(key, kPendingRenamesValue, 0, type_, saved_.data(), static_cast<DWORD>(saved_.size()));
    else
        RegDeleteValueW(key, kPendingRenamesValue);
    RegCloseKey(key);
}

// The command is copied into a writable buffer because CreateProcessW may modify it. On timeout
// the process is terminated and waited for up to 5 s; finished then stays false and exitCode keeps
// its default.
ProcessResult RunProcess(const std::wstring& commandLine, DWORD timeoutMs, const std::wstring& folder) {
    ProcessResult result;
    std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back(L'\0');
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &si, &pi)) {
        result.startError = GetLastError();
        return result;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    const DWORD wait = WaitForSingleObject(pi.hProcess, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        result.finished = true;
        GetExitCodeProcess(pi.hProcess, &result.exitCode);
    } else if (wait == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    return result;
}

}  // namespace testing_support
