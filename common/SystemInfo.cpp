/*
 * Reports facts about the running system: the Windows version, bitness, free space of a volume,
 * membership in Administrators, and a machine identity built from network-adapter addresses. The
 * version is found by trying three probes in turn, and each attempt is logged. The identity runs
 * ReadAdapterList into BuildMachineId. That keeps the addresses of adapters that IsPciAdapter or
 * IsPhysicalAdapter accept, falls back to the non-VM ones among the first three, then to the first
 * three, and orders the result with SortMacList. GetMachineId caches that text in a global guarded
 * by a mutex, so the adapters and the registry are read again only while the cached text is empty.
 */
#include "SystemInfo.h"

#include <windows.h>
#include <iphlpapi.h>
#include <lm.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "Handles.h"
#include "Log.h"
#include "Registry.h"
#include "Text.h"

namespace {

// The three version probes, in the order the system trusts them: the
// workstation service and ntdll report the real version, GetVersionExW only
// what the program's manifest declares support for.
void ProbeWindowsVersion(DWORD& major, DWORD& minor) {
    WKSTA_INFO_100* info = nullptr;
    // Success with a buffer ends the probe; the buffer is freed before the log line, and the later
    // probes are not tried.
    if (NetWkstaGetInfo(nullptr, 100, reinterpret_cast<BYTE**>(&info)) == NERR_Success && info) {
        major = info->wki100_ver_major;
        minor = info->wki100_ver_minor;
        NetApiBufferFree(info);
        WriteLog("Window Version : %d,%d", static_cast<int>(major), static_cast<int>(minor));
        return;
    }
    // A buffer left behind by a failed call is freed as well.
    if (info) NetApiBufferFree(info);

    WriteLog("First get window version failed. Do second method.");
    // ntdll is loaded by name and its export is looked up at run time; UniqueModule frees the
    // library when this block ends.
    if (UniqueModule ntdll{LoadLibraryA("ntdll.dll")}) {
        using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
        auto getNumbers = reinterpret_cast<RtlGetNtVersionNumbersFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll.get(), "RtlGetNtVersionNumbers")));
        if (getNumbers) {
            // The function writes three values, so a place for the build number is needed even
            // though only major and minor are returned.
            DWORD build = 0;
            getNumbers(&major, &minor, &build);
            WriteLog("Window Version : %d,%d", static_cast<int>(major), static_cast<int>(minor));
        }
    }

    // A major still at 0 means neither earlier probe wrote it, which can be told only because the
    // caller zeroed it first.
    if (major == 0) {
        WriteLog("Second get window version failed. Do third method.");
        // Zeroed, so a failed call gives 0.0 and not whatever the stack held.
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof(version);
        GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
        WriteLog("Window Version : %d,%d", static_cast<int>(version.dwMajorVersion),
                 static_cast<int>(version.dwMinorVersion));
        major = version.dwMajorVersion;
        minor = version.dwMinorVersion;
    }
}

// Six bytes as lowercase two-digit hex with dashes, 17 characters plus NUL, which fits the 32-byte
// buffer.
std::string FormatAddress(const BYTE* bytes) {
    char text[32];
    snprintf(text, sizeof(text), "%02x-%02x-%02x-%02x-%02x-%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    return text;
}

// The separator goes only after text already exists, so {"a","b"} gives "a:b" and an empty list
// gives empty text.
std::string Join(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        if (!text.empty()) text += ":";
        text += piece;
    }
    return text;
}

// At most the first three adapters, in list order, with no VM filter.
std::string FirstAddresses(const std::vector<AdapterAddress>& adapters) {
    std::vector<std::string> first;
    for (size_t i = 0; i < adapters.size() && i < 3; ++i) first.push_back(adapters[i].address);
    return Join(first);
}

// Converts in place over the string's own length, so an empty string passes a length of 0.
std::string Upper(std::string text) {
    CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

// g_machineId is read and written only under g_machineIdLock; an empty value means not built yet.
std::mutex g_machineIdLock;
std::string g_machineId;

const char kNetClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
const char kNetworkKey[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";

}  // namespace

void GetWindowsVersion(DWORD& major, DWORD& minor) { ProbeWindowsVersion(major, minor); }

bool IsWin7OrLater() {
    DWORD major = 0, minor = 0;
    ProbeWindowsVersion(major, minor);
    // 6.1 is the threshold: 6.1 and 10.0 pass, and 6.0 and a failed probe's 0.0 do not.
    return major > 6 || (major == 6 && minor >= 1);
}

std::string WindowsVersionName(DWORD major, DWORD minor) {
    // Any major of 10 or more maps to win10, and major 6 is split by minor, so 6.4 gives unknown;
    // every other major, including 5 and the 0 of failed probes, gives xp.
    if (major >= 10) return "win10";
    if (major == 6) {
        switch (minor) {
            case 3: return "win8.1";
            case 2: return "win8";
            case 1: return "win7";
            case 0: return "vista";
            default: return "unknown";
        }
    }
    return "xp";
}

std::string GetWindowsVersionName() {
    DWORD major = 0, minor = 0;
    GetWindowsVersion(major, minor);
    return WindowsVersionName(major, minor);
}

bool IsVistaOrLater() {
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // If the system rejects the extended structure's size, the call is retried with the plain
    // structure's size, which still fills major and minor; a second failure answers false.
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        version = {};
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) return false;
    }
    return version.dwMajorVersion >= 6;
}

void GetNativeSystemInfoSafe(SYSTEM_INFO* info) {
    if (!info) return;
    using GetNativeSystemInfoFn = void(WINAPI*)(SYSTEM_INFO*);
    // Looked up at run time so the program still runs where kernel32 lacks GetNativeSystemInfo;
    // there GetSystemInfo fills the structure instead.
    auto getNative = reinterpret_cast<GetNativeSystemInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo")));
    if (getNative)
        getNative(info);
    else
        GetSystemInfo(info);
}

bool Is64BitWindows() {
    // Looked up at run time: old systems lack IsWow64Process.
    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    // A process under WOW64 is a 32-bit one on a 64-bit system; a native 64-bit process is not
    // under WOW64, so the processor architecture is checked next.
    if (isWow64 && isWow64(GetCurrentProcess(), &wow64) && wow64) return true;
    SYSTEM_INFO info = {};
    GetNativeSystemInfoSafe(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ||
           info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64;
}

int64_t GetDiskFreeSpaceMB(char letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    // The root is built as "X:\". The third figure is the volume's whole free space, ignoring
    // quotas; bytes are divided twice by 1024 and truncated, so 1,610,612,736 bytes gives 1536.
    if (!GetDiskFreeSpaceExA(root, &available, &total, &totalFree)) return 0;
    return static_cast<int64_t>(static_cast<double>(totalFree.QuadPart) / 1024.0 / 1024.0);
}

std::wstring VolumeRootOf(const std::wstring& path) {
    if (path.empty()) return {};
    // A root is at most the path itself with a closing separator, or the
    // current drive's root for a relative path.
    std::vector<wchar_t> root(std::max<size_t>(path.size(), MAX_PATH) + 2, L'\0');
    if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        // Not every system resolves a share's path (Wine does not): its root
        // as written, "\\server\share", or a drive's "X:\".
        std::fill(root.begin(), root.end(), L'\0');
        // The buffer is zero-filled and at least two characters longer than the path, so the copy
        // stays NUL-terminated and PathStripToRootW can work in place.
        std::copy(path.begin(), path.end(), root.begin());
        if (!PathStripToRootW(root.data())) return {};
    }
    std::wstring text(root.data());
    // The stripped fallback such as "\\server\share" lacks the closing separator, so one is added,
    // giving "\\server\share\".
    if (!text.empty() && text.back() != L'\\') text += L'\\';
    return text;
}

int64_t GetFolderFreeSpaceMB(const std::wstring& path) { return GetFolderSpaceMB(path).totalFreeMB; }

FolderSpaceMB GetFolderSpaceMB(const std::wstring& path) {
    const std::wstring root = VolumeRootOf(path);
    ULARGE_INTEGER available = {}, total = {}, totalFree = {};
    // An empty root, from an empty path or one the system cannot resolve, gives the zeroed pair,
    // as does a failed query.
    if (root.empty() || !GetDiskFreeSpaceExW(root.c_str(), &available, &total, &totalFree)) return {};
    const auto mb = [](const ULARGE_INTEGER& bytes) {
        return static_cast<int64_t>(static_cast<double>(bytes.QuadPart) / 1024.0 / 1024.0);
    };
    // The first figure counts the caller's quota and the third does not, matching the two fields
    // in order.
    return {mb(available), mb(totalFree)};
}

bool IsUserAdmin() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators))
        return false;
    BOOL member = FALSE;
    // CheckTokenMembership with a null token tests the calling thread's effective token, so an
    // unelevated process whose group is for deny only gets false.
    const bool ok = CheckTokenMembership(nullptr, administrators, &member) && member;
    // The SID is freed on every path once it has been allocated.
    FreeSid(administrators);
    return ok;
}

const std::vector<std::string>& VmMacPrefixes() {
    // Built on first call; C++ makes that static initialization safe across threads.
    static const std::vector<std::string> prefixes = {"00-05-69", "00-0C-29", "00-50-56", "00-1c-14", "00-1C-42",
                                                      "00-03-FF", "00-0F-4B", "00-16-3E", "08-00-27"};
    return prefixes;
}

bool IsVmAddress(const std::string& address) {
    // Both sides are upper-cased, so letter case in an address or a prefix does not matter, and a
    // match anywhere in the text counts.
    const std::string upper = Upper(address);
    for (const std::string& prefix : VmMacPrefixes())
        if (upper.find(Upper(prefix)) != std::string::npos) return true;
    return false;
}

bool ReadAdapterList(std::vector<AdapterAddress>& adapters) {
    ULONG size = 648;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]());
    DWORD result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
    // The first call's small buffer may be too short; ERROR_BUFFER_OVERFLOW sets size to what is
    // needed and one retry follows.
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.reset(new BYTE[size]());
        result = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()), &size);
    }
    // Any other result, including no adapters at all, returns false and leaves adapters untouched.
    if (result != ERROR_SUCCESS) return false;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()); adapter; adapter = adapter->Next) {
        BYTE address[6] = {};
        // At most six bytes are copied; a shorter address keeps trailing zeros, so four bytes
        // print as "aa-bb-cc-dd-00-00".
        std::memcpy(address, adapter->Address, std::min<size_t>(adapter->AddressLength, sizeof(address)));
        adapters.push_back({adapter->AdapterName, FormatAddress(address)});
    }
    return true;
}

std::string BuildMachineId(const std::vector<AdapterAddress>& adapters,
                           const std::function<bool(const std::string&)>& isHardware) {
    std::vector<std::string> identity, fallback;
    for (size_t i = 0; i < adapters.size(); ++i) {
        // fallback looks only at the first three adapters and skips VM prefixes, while identity
        // checks every adapter through isHardware.
        if (i < 3 && !IsVmAddress(adapters[i].address)) fallback.push_back(adapters[i].address);
        if (isHardware(adapters[i].name)) identity.push_back(adapters[i].address);
    }
    std::string text = Join(identity);
    if (text.empty()) text = Join(fallback);
    // With no adapters the identity stays empty, and GetMachineId builds it again on its next
    // call.
    if (text.empty()) text = FirstAddresses(adapters);
    // Sorting removes the dependence on adapter order: "bb-..:aa-.." becomes "aa-..:bb-..".
    SortMacList(text);
    return text;
}

std::string GetMachineId() {
    // The statistics thread and the install worker may ask at the same time:
    // the identity is built under the lock, the log line written after it
    // (the log hands its lines to a callback).
    bool listed = true;
    std::string identity;
    {
        std::lock_guard<std::mutex> guard(g_machineIdLock);
        if (g_machineId.empty()) {
            std::vector<AdapterAddress> adapters;
            listed = ReadAdapterList(adapters);
            // One registry test accepting the adapter is enough for it to count as hardware.
            g_machineId = BuildMachineId(adapters, [](const std::string& name) {
                return IsPciAdapter(name) || IsPhysicalAdapter(name);
            });
        }
        identity = g_machineId;
    }
    if (!listed) WriteLog("failed to call GetAdaptersInfo\n");
    return identity;
}

std::string GetFirstMacAddresses() {
    std::vector<AdapterAddress> adapters;
    // Unlike GetMachineId, nothing is cached here; the list is read afresh on each call.
    if (!ReadAdapterList(adapters)) WriteLog("failed to call GetAdaptersInfo\n");
    return FirstAddresses(adapters);
}

std::vector<std::string> GetMacAddressList() {
    std::vector<AdapterAddress> adapters;
    // A failed read leaves the list empty, and no log line is written.
    ReadAdapterList(adapters);
    std::vector<std::string> list;
    for (size_t i = 0; i < adapters.size() && i < 3; ++i)
        if (!IsVmAddress(adapters[i].address)) list.push_back(adapters[i].address);
    // VM addresses are dropped and the rest sorted, unlike GetFirstMacAddresses, which keeps list
    // order unfiltered.
    if (list.size() > 1) std::sort(list.begin(), list.end());
    return list;
}

bool IsPhysicalAdapter(const std::string& name) {
    CMyRegKey classKey;
    RegKeyInfo info = {};
    if (classKey.Create(HKEY_LOCAL_MACHINE, kNetClassKey) != ERROR_SUCCESS || classKey.QueryInfo(info) != ERROR_SUCCESS)
        return false;
    // The subkey count is read once before the walk; entries that cannot be opened or read are
    // skipped.
    for (DWORD index = 0; index < info.subKeys; ++index) {
        RegKeyName subKey = {};
        if (classKey.EnumKey(index, subKey) != ERROR_SUCCESS) continue;
        CMyRegKey entry;
        if (entry.Create(HKEY_LOCAL_MACHINE, std::string(kNetClassKey) + "\\" + subKey.name) != ERROR_SUCCESS) continue;
        char instanceId[260] = {};
        DWORD size = sizeof(instanceId);
        if (entry.QueryStringValueChecked("NetCfgInstanceId", instanceId, size) != ERROR_SUCCESS) continue;
        // Only the entry whose NetCfgInstanceId equals the adapter name is examined further.
        if (name != instanceId) continue;
        int characteristics = 0;
        // A matching entry returns true only with bit 0x4 of Characteristics set; otherwise the
        // walk goes on through the remaining entries.
        if (entry.QueryDWORDValueChecked("Characteristics", characteristics) == ERROR_SUCCESS &&
            (characteristics & 0x4))
            return true;
    }
    return false;
}

bool IsPciAdapter(const std::string& name) {
    const std::string path = std::string(kNetworkKey) + name + "\\Connection";
    // Paths of 260 or more characters are refused before the key is opened.
    if (path.size() >= 260) return false;
    CMyRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) return false;
    char instanceId[260] = {};
    DWORD size = sizeof(instanceId);
    if (key.QueryStringValueChecked("PnpInstanceID", instanceId, size) != ERROR_SUCCESS) return false;
    // Real PnpInstanceID values begin "PCI\", so this test rarely holds. It is
    // kept as it is: the statistics service keys machines on this identity,
    // and matching "PCI" would change the identity of every machine (VMs
    // included, whose emulated adapters sit on PCI).
    return std::strncmp(instanceId, ";PCI", 4) == 0;
}

void SortMacList(std::string& text) {
    std::vector<std::string> pieces;
    SplitString(pieces, text, ":");
    // Fewer than two pieces are left in their order; the text is joined with ":" again in either
    // case.
    if (pieces.size() > 1) std::sort(pieces.begin(), pieces.end());
    text = Join(pieces);
}
