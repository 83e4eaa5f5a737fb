#include "InstallFolder.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "Handles.h"
#include "JFile.h"
#include "Paths.h"
#include "ProductConfig.h"
#include "Text.h"

const wchar_t kUninstallerHeaderName[] = L"uninstall.exe.bin";
const wchar_t kInstallRecordName[] = L"uninstall.exe.lst";

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SameName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Length of the root of a full path: "X:\" or "\\server\share" with the
// separator after it when there is one.
size_t RootLength(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 ? 3 : path.size();
    size_t end = 2;
    for (int part = 0; part < 2 && end < path.size(); ++part) {
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        if (end < path.size()) ++end;
    }
    return end;
}

void DropTrailingSeparators(std::wstring& path) {
    const size_t root = RootLength(path);
    while (path.size() > root && IsSeparator(path.back())) path.pop_back();
}

// Characters no folder name of the system holds: wildcards, a stream's
// colon past the drive, control characters.
bool HoldsForbiddenCharacter(const std::wstring& path) {
    if (path.find_first_of(L"*?\"<>|") != std::wstring::npos) return true;
    if (path.find(L':', 2) != std::wstring::npos) return true;
    for (wchar_t c : path)
        if (c < 0x20) return true;
    return false;
}

// A name after the root that ends with a blank or a dot: the system drops
// those at the end of a path but keeps them inside one, so the text would
// name one folder when listed and another with a name below it.
bool HoldsAmbiguousName(const std::wstring& path) {
    const size_t root = RootLength(path);
    for (size_t i = root; i < path.size(); ++i) {
        const bool nameEnds = i + 1 == path.size() || IsSeparator(path[i + 1]);
        if (nameEnds && !IsSeparator(path[i]) && (path[i] == L' ' || path[i] == L'.')) return true;
    }
    return false;
}

std::wstring FullPathName(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return {};
    full.resize(length);
    return full;
}

std::wstring LongPathName(const std::wstring& path) {
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::wstring out(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), &out[0], needed);
    if (length == 0 || length >= needed) return {};
    out.resize(length);
    return out;
}

// Short names made long in the longest part of the path that exists; the
// rest, not made yet, stays as it is.
std::wstring WithLongNames(const std::wstring& full) {
    const size_t root = RootLength(full);
    size_t end = full.size();
    while (end >= root) {
        const std::wstring head = full.substr(0, end);
        std::wstring longHead = LongPathName(head);
        if (!longHead.empty()) {
            std::wstring result = longHead + full.substr(end);
            DropTrailingSeparators(result);
            return result;
        }
        if (end == root) break;
        end = full.find_last_of(L"\\/", end - 1);
        if (end == std::wstring::npos || end < root) end = root;
    }
    return full;
}

// The folder a path really reaches, links in it followed, in the plain
// "X:\" or "\\server\share" form; empty when it cannot be opened.
std::wstring FinalPath(const std::wstring& path) {
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE || !handle) return {};
    const DWORD needed = GetFinalPathNameByHandleW(handle.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return {};
    std::wstring final(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(handle.get(), &final[0], needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) return {};
    final.resize(length);
    if (final.compare(0, 8, L"\\\\?\\UNC\\") == 0) final = L"\\\\" + final.substr(8);
    else if (final.compare(0, 4, L"\\\\?\\") == 0) final = final.substr(4);
    DropTrailingSeparators(final);
    return IsFullFolderPath(final) ? final : std::wstring();
}

// The native Program Files folders, where a 64-bit product installs: this
// 32-bit process is shown the x86 ones by its folder ids under WOW64, so the
// native ones come from the environment or the 64-bit registry view.
std::wstring NativeFolder(const wchar_t* variable, const wchar_t* registryValue) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(variable, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return buffer;
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS)
        return {};
    const UniqueHKey key(opened);
    DWORD type = 0;
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    const LONG read =
        RegQueryValueExW(key.get(), registryValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    buffer[size / sizeof(wchar_t)] = L'\0';
    return buffer;
}

// A known folder by its id, or by its older folder number where the id is
// unknown (an older system; Wine lacks some ids); empty when neither answers.
std::wstring KnownFolder(const KNOWNFOLDERID& id, int csidl) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path)) && path) result = path;
    CoTaskMemFree(path);
    if (result.empty() && csidl >= 0) {
        wchar_t buffer[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) result = buffer;
    }
    return result;
}

// Every spelling of the folders whose loss would reach far past the product:
// the resolved path of each, and where a link leads elsewhere, its target.
std::vector<std::wstring> BuildProtectedFolders() {
    static const struct {
        const KNOWNFOLDERID* id;
        int csidl;
    } kKnown[] = {
        {&FOLDERID_Windows, CSIDL_WINDOWS},
        {&FOLDERID_System, CSIDL_SYSTEM},
        {&FOLDERID_SystemX86, CSIDL_SYSTEMX86},
        {&FOLDERID_ProgramFiles, CSIDL_PROGRAM_FILES},
        {&FOLDERID_ProgramFilesX86, CSIDL_PROGRAM_FILESX86},
        {&FOLDERID_ProgramFilesX64, -1},
        {&FOLDERID_ProgramFilesCommon, CSIDL_PROGRAM_FILES_COMMON},
        {&FOLDERID_ProgramFilesCommonX86, CSIDL_PROGRAM_FILES_COMMONX86},
        {&FOLDERID_ProgramFilesCommonX64, -1},
        {&FOLDERID_ProgramData, CSIDL_COMMON_APPDATA},
        {&FOLDERID_UserProfiles, -1},
        {&FOLDERID_Profile, CSIDL_PROFILE},
        {&FOLDERID_Desktop, CSIDL_DESKTOPDIRECTORY},
        {&FOLDERID_Documents, CSIDL_PERSONAL},
        {&FOLDERID_Downloads, -1},
        {&FOLDERID_Music, CSIDL_MYMUSIC},
        {&FOLDERID_Pictures, CSIDL_MYPICTURES},
        {&FOLDERID_Videos, CSIDL_MYVIDEO},
        {&FOLDERID_Public, -1},
        {&FOLDERID_PublicDesktop, CSIDL_COMMON_DESKTOPDIRECTORY},
        {&FOLDERID_PublicDocuments, CSIDL_COMMON_DOCUMENTS},
        {&FOLDERID_PublicDownloads, -1},
        {&FOLDERID_PublicMusic, CSIDL_COMMON_MUSIC},
        {&FOLDERID_PublicPictures, CSIDL_COMMON_PICTURES},
        {&FOLDERID_PublicVideos, CSIDL_COMMON_VIDEO},
        {&FOLDERID_RoamingAppData, CSIDL_APPDATA},
        {&FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA},
        {&FOLDERID_LocalAppDataLow, -1},
        {&FOLDERID_StartMenu, CSIDL_STARTMENU},
        {&FOLDERID_CommonStartMenu, CSIDL_COMMON_STARTMENU},
        {&FOLDERID_Programs, CSIDL_PROGRAMS},
        {&FOLDERID_CommonPrograms, CSIDL_COMMON_PROGRAMS},
    };
    std::vector<std::wstring> named;
    for (const auto& known : kKnown) named.push_back(KnownFolder(*known.id, known.csidl));
    named.push_back(NativeFolder(L"ProgramW6432", L"ProgramFilesDir"));
    named.push_back(NativeFolder(L"CommonProgramW6432", L"CommonFilesDir"));

    std::vector<std::wstring> folders;
    for (const std::wstring& name : named) {
        const std::wstring resolved = ResolveFolderPath(name);
        if (resolved.empty()) continue;
        folders.push_back(resolved);
        const std::wstring target = FinalPath(resolved);
        if (!target.empty() && !SameName(target, resolved)) folders.push_back(target);
    }
    return folders;
}

// Built on the first judgement and kept for the run: each folder costs a
// shell look-up and a handle, and the system's and the user's folders stay
// where they are while the installer runs. The window's thread and the
// workers may judge at the same moment; the static is built once.
const std::vector<std::wstring>& ProtectedFolders() {
    static const std::vector<std::wstring> folders = BuildProtectedFolders();
    return folders;
}

bool IsRoot(const std::wstring& path) { return RootLength(path) >= path.size(); }

// inner is outer or lies below it.
bool IsAtOrBelow(const std::wstring& inner, const std::wstring& outer) {
    if (SameName(inner, outer)) return true;
    std::wstring prefix = outer;
    if (!IsSeparator(prefix.back())) prefix += L'\\';
    return inner.size() > prefix.size() && SameName(inner.substr(0, prefix.size()), prefix);
}

// True when the uninstaller's header file in folder was written by an install
// of this product: its product name is the package's or this product's.
bool HoldsOurUninstallerHeader(const std::wstring& folder, const PackageHeader& header) {
    PackageHeader written;
    if (FAILED(ReadHeaderFile(PathJoin(folder, kUninstallerHeaderName).c_str(), written))) return false;
    const std::string name = PackageHeader::FieldText(written.productName);
    return !name.empty() && (name == PackageHeader::FieldText(header.productName) ||
                             name == ProductConfig::GetProductName());
}

// The names directly inside a folder, without "." and ".."; false when the
// listing failed for any reason but "no files".
bool ListFolder(const std::wstring& folder, std::vector<std::wstring>& names) {
    WIN32_FIND_DATAW found;
    UniqueFindHandle find(FindFirstFileW(PathJoin(folder, L"*").c_str(), &found));
    if (find.get() == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find.get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SamePath(std::wstring a, std::wstring b) {
    while (!a.empty() && IsSeparator(a.back())) a.pop_back();
    while (!b.empty() && IsSeparator(b.back())) b.pop_back();
    return !a.empty() && SameName(a, b);
}

std::wstring OfferedInstallFolder(const PackageHeader& header) {
    std::wstring sub = NarrowToWide(PackageHeader::FieldText(header.installFolderName));
    const std::wstring maker = ProductConfig::GetMakerNameW();
    if (!maker.empty()) sub = maker + L"\\" + sub;
    wchar_t buffer[MAX_PATH] = {};
    if (!GetProgramPath(buffer, sub, 0, header.isX64)) return {};
    return buffer;
}

bool IsFullFolderPath(const std::wstring& path) {
    if (path.size() >= 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
        path[1] == L':' && IsSeparator(path[2]))
        return true;
    if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
    // "\\server\share": both names present, neither a device prefix.
    const size_t serverEnd = path.find_first_of(L"\\/", 2);
    if (serverEnd == std::wstring::npos || serverEnd == 2) return false;
    const std::wstring server = path.substr(2, serverEnd - 2);
    if (server == L"?" || server == L".") return false;
    const size_t shareEnd = path.find_first_of(L"\\/", serverEnd + 1);
    return (shareEnd == std::wstring::npos ? path.size() : shareEnd) > serverEnd + 1;
}

std::wstring ResolveFolderPath(const std::wstring& typed) {
    if (!IsFullFolderPath(typed) || HoldsForbiddenCharacter(typed)) return {};
    std::wstring full = FullPathName(typed);
    if (!IsFullFolderPath(full) || HoldsForbiddenCharacter(full)) return {};
    DropTrailingSeparators(full);
    if (HoldsAmbiguousName(full)) return {};
    const std::wstring resolved = WithLongNames(full);
    if (!IsFullFolderPath(resolved) || HoldsAmbiguousName(resolved)) return {};
    return resolved;
}

bool IsProtectedFolder(const std::wstring& folder) {
    const std::wstring resolved = ResolveFolderPath(folder);
    if (resolved.empty() || IsRoot(resolved)) return true;
    std::vector<std::wstring> spellings = {resolved};
    const std::wstring target = FinalPath(resolved);
    if (!target.empty() && !SameName(target, resolved)) spellings.push_back(target);
    if (IsRoot(spellings.back())) return true;
    for (const std::wstring& guarded : ProtectedFolders())
        for (const std::wstring& spelling : spellings)
            if (IsAtOrBelow(guarded, spelling)) return true;
    return false;
}

const char* FolderVerdictName(FolderVerdict verdict) {
    switch (verdict) {
        case FolderVerdict::Own: return "the product's own";
        case FolderVerdict::Unresolved: return "no folder a full path names";
        case FolderVerdict::Protected: return "a folder of the user or of the system";
        case FolderVerdict::NotAFolder: return "a file, not a folder";
        case FolderVerdict::Link: return "a link to another folder";
        case FolderVerdict::Unlistable: return "a folder that cannot be listed";
        case FolderVerdict::Foreign: return "holds other files";
    }
    return "?";
}

FolderVerdict JudgeFolder(const std::wstring& folder, const PackageHeader& header) {
    const std::wstring resolved = ResolveFolderPath(folder);
    if (resolved.empty()) return FolderVerdict::Unresolved;
    if (IsProtectedFolder(resolved)) return FolderVerdict::Protected;
    // The folder's own entry, as its parent lists it: a link is not followed.
    WIN32_FIND_DATAW self;
    {
        UniqueFindHandle find(FindFirstFileW(resolved.c_str(), &self));
        if (find.get() == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // Missing: emptying it costs nothing.
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return FolderVerdict::Own;
            return FolderVerdict::Unlistable;
        }
    }
    if (!(self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FolderVerdict::NotAFolder;
    // A link shows as a reparse point in the listed entry or in the
    // attributes asked of the path; either is enough.
    const DWORD attributes = GetFileAttributesW(resolved.c_str());
    if ((self.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)))
        return FolderVerdict::Link;

    std::vector<std::wstring> names;
    if (!ListFolder(resolved, names)) return FolderVerdict::Unlistable;
    if (names.empty()) return FolderVerdict::Own;
    // The folder the ready page offers is the product's by its place.
    const std::wstring offered = OfferedInstallFolder(header);
    if (!offered.empty() && SamePath(resolved, ResolveFolderPath(offered))) return FolderVerdict::Own;
    // An older version's folder may hold nothing else that names the product.
    const std::wstring exeNames[] = {ProductConfig::GetMainExeNameW(), ProductConfig::GetMainExeNameX64W()};
    bool holdsHeader = false;
    for (const auto& name : names) {
        for (const auto& exe : exeNames)
            if (!exe.empty() && SameName(name, exe)) return FolderVerdict::Own;
        if (SameName(name, kUninstallerHeaderName)) holdsHeader = true;
    }
    return holdsHeader && HoldsOurUninstallerHeader(resolved, header) ? FolderVerdict::Own : FolderVerdict::Foreign;
}

bool IsProductsOwnFolder(const std::wstring& folder, const PackageHeader& header) {
    return JudgeFolder(folder, header) == FolderVerdict::Own;
}

std::wstring ProductSubFolder(const std::wstring& folder, const PackageHeader& header) {
    const std::wstring name = NarrowToWide(PackageHeader::FieldText(header.installFolderName));
    const std::wstring resolved = ResolveFolderPath(folder);
    if (name.empty() || resolved.empty()) return {};
    const std::wstring sub = ResolveFolderPath(PathJoin(resolved, name));
    return sub.empty() || SamePath(sub, resolved) ? std::wstring() : sub;
}

bool ProductCanUseFolder(const std::wstring& folder, const PackageHeader& header) {
    if (IsProductsOwnFolder(folder, header)) return true;
    const std::wstring sub = ProductSubFolder(folder, header);
    return !sub.empty() && IsProductsOwnFolder(sub, header);
}

// ---- What the product wrote into its folder -----------------------------------

namespace {

constexpr wchar_t kUninstallerName[] = L"uninstall.exe";
constexpr wchar_t kInstallerTempName[] = L"InstallerTemp";
// The new record is written here first, then moved over the old one.
constexpr wchar_t kNewInstallRecordName[] = L"uninstall.exe.lst.new";
constexpr char kRecordRemark[] = "# The entries an install put into this folder; an update or the uninstall removes these alone.";

bool Among(const std::wstring& name, const std::vector<std::wstring>& names) {
    for (const std::wstring& known : names)
        if (SameName(name, known)) return true;
    return false;
}

void AddOnce(std::vector<std::wstring>& names, const std::wstring& name) {
    if (IsPlainEntryName(name) && !Among(name, names)) names.push_back(name);
}

void AddAll(std::vector<std::wstring>& names, const std::vector<std::wstring>& more) {
    for (const std::wstring& name : more) AddOnce(names, name);
}

}  // namespace

std::vector<std::wstring> RoadEntryNames() {
    std::vector<std::wstring> names;
    for (const wchar_t* name :
         {kUninstallerName, kUninstallerHeaderName, kInstallRecordName, kNewInstallRecordName, kInstallerTempName})
        AddOnce(names, name);
    AddAll(names, ProductConfig::GetProductStepEntryNames());
    return names;
}

std::vector<std::wstring> ExtractedEntryNames(const std::vector<std::wstring>& packageNames) {
    std::vector<std::wstring> names;
    AddAll(names, packageNames);
    AddOnce(names, kUninstallerName);
    AddOnce(names, kUninstallerHeaderName);
    return names;
}

bool ListFolderEntries(const std::wstring& folder, std::vector<std::wstring>& names) {
    names.clear();
    if (!IsFolder(folder)) return !PathExists(folder);
    return ListFolder(folder, names);
}

bool EntriesAmong(const std::wstring& folder, const std::vector<std::wstring>& names,
                  std::vector<std::wstring>& found) {
    found.clear();
    std::vector<std::wstring> present;
    if (!ListFolderEntries(folder, present)) return false;
    for (const std::wstring& name : present)
        if (Among(name, names)) found.push_back(name);
    return true;
}

bool ReadInstallRecord(const std::wstring& folder, const PackageHeader& header, std::vector<std::wstring>& names) {
    names.clear();
    if (!HoldsOurUninstallerHeader(folder, header)) return false;
    JFile file;
    if (!file.Open(PathJoin(folder, kInstallRecordName), E_File_Read | E_File_Binary)) return false;
    const int64_t size = file.GetSize();
    std::string text;
    if (size > 0 && size < (1 << 20)) {
        text.resize(static_cast<size_t>(size));
        if (file.Read(&text[0], text.size()) != size) text.clear();
    }
    file.Close();
    if (text.empty()) return false;
    // Only the first line is a remark: a later line that begins with '#' is
    // an entry's name like any other.
    if (text[0] == '#') text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    std::vector<std::string> lines;
    SplitString(lines, text, "\n");
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A name that is no plain name (a path, "..") is never acted on.
        if (!line.empty()) AddOnce(names, Utf8ToWide(line));
    }
    AddOnce(names, kInstallRecordName);
    return true;
}

namespace {

// A new file holding text, its bytes on the disk before it is closed.
bool WriteNewFile(const std::wstring& path, const std::string& text) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
    if (file.get() == INVALID_HANDLE_VALUE || !file) return false;
    DWORD written = 0;
    return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size() && FlushFileBuffers(file.get());
}

}  // namespace

bool WriteInstallRecord(const std::wstring& folder, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> unique;
    AddAll(unique, names);
    AddOnce(unique, kInstallRecordName);
    std::string text = std::string(kRecordRemark) + "\r\n";
    for (const std::wstring& name : unique) text += WideToUtf8(name) + "\r\n";
    // Written beside the record and moved over it in one step: a full disk or
    // an error mid-way leaves the old record as it was, never a cut one.
    const std::wstring record = PathJoin(folder, kInstallRecordName);
    const std::wstring fresh = PathJoin(folder, kNewInstallRecordName);
    if (record.empty() || fresh.empty()) return false;
    if (WriteNewFile(fresh, text) &&
        MoveFileExW(fresh.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(fresh.c_str());
    return false;
}

FolderEmptying PlanFolderEmptying(const std::wstring& folder, const PackageHeader& header,
                                  const std::vector<std::wstring>& packageNames) {
    FolderEmptying plan;
    std::vector<std::wstring> recorded;
    plan.recorded = ReadInstallRecord(folder, header, recorded);
    AddAll(plan.remove, RoadEntryNames());
    AddAll(plan.remove, plan.recorded ? recorded : packageNames);
    plan.rewritten = ExtractedEntryNames(packageNames);
    AddOnce(plan.rewritten, kInstallRecordName);
    AddAll(plan.rewritten, ProductConfig::GetProductStepFolderNames());
    std::vector<std::wstring> entries;
    plan.listed = ListFolderEntries(folder, entries);
    for (const std::wstring& name : entries) {
        if (Among(name, plan.remove)) plan.present.push_back(name);
        else if (plan.recorded && Among(name, packageNames)) plan.blocking.push_back(name);
    }
    return plan;
}

std::vector<std::wstring> UninstallEntryNames(const std::wstring& folder, const PackageHeader& header) {
    std::vector<std::wstring> names;
    if (ReadInstallRecord(folder, header, names)) {
        AddAll(names, RoadEntryNames());
        return names;
    }
    names = RoadEntryNames();
    AddOnce(names, ProductConfig::GetMainExeNameW());
    AddOnce(names, ProductConfig::GetMainExeNameX64W());
    AddAll(names, ProductConfig::GetHelperFileNames());
    return names;
}

std::string JoinNames(const std::vector<std::wstring>& names) {
    if (names.empty()) return "(none)";
    std::string text;
    for (const std::wstring& name : names) {
        if (!text.empty()) text += ", ";
        text += WideToNarrow(name);
    }
    return text;
}
