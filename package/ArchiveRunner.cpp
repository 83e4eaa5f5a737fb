/*
 * Carries out ArchiveRunner's jobs by building an argument vector from the module's own path, a
 * command letter, the archive and one more argument. It hands that vector to alonemain, or to
 * RunArchiverTo for listings, and turns the exit code into true or false. ExtractFromMemory chains
 * MakeTempFolder, CreateFolders, WriteFile and Unzip, and once a folder is claimed it removes that
 * folder through DeleteTree on any failure. Paths stay UTF-8 with forward slashes and are widened
 * at each Windows call. The two __stdcall functions get the runner as their user pointer and
 * forward events to the callback set by SetCallback, which may be null.
 */
#include "ArchiveRunner.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "ArchiveEntry.h"
#include "Handles.h"
#include "JFile.h"
#include "Log.h"
#include "Text.h"

namespace {

const char kTempFolderName[] = "tarvex_7z/";
const char kTempArchiveName[] = "Zov7ZFile.7z";
// How long MakeTempFolder keeps trying new tick values before it gives up.
constexpr DWORD kTempFolderClaimMs = 5000;

// Narrow paths inside the runner are UTF-8, widened at every file call.
std::wstring Wide(const std::string& path) { return Utf8ToWide(path); }
// Lengths count characters as the system does (UTF-16 units), not bytes.
size_t PathLength(const std::string& path) { return Wide(path).size(); }

// Any attributes count, so a folder of that name also "exists".
bool FileExists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Removes a link itself, by the kind it is listed as; mode 1 keeps folder
// links and mode 2 file links, as for the entries they stand for.
int RemoveLink(const std::wstring& path, DWORD attributes, int mode) {
    // A link of the kind the mode keeps returns 1 without being touched, so skipping it never
    // counts as a failure.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return mode == 1 ? 1 : (RemoveDirectoryW(path.c_str()) ? 1 : 0);
    return mode == 2 ? 1 : (DeleteFileW(path.c_str()) ? 1 : 0);
}

// The folder must end in a separator, because the pattern and each entry name are appended to it
// directly. Each entry overwrites result, and a file skipped in mode 2 leaves it unchanged.
int DeleteTreeWide(const std::wstring& folder, int mode) {
    WIN32_FIND_DATAW fd;
    UniqueFindHandle find(FindFirstFileW((folder + L"*.*").c_str(), &fd));
    if (find.get() == INVALID_HANDLE_VALUE) return 0;
    int result = 1;
    do {
        if (IsDotEntry(fd.cFileName)) continue;
        const std::wstring entry = folder + fd.cFileName;
        const bool isFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (IsLink(fd.dwFileAttributes)) {
            // A link goes as a link; what it points at stays.
            result = RemoveLink(entry, fd.dwFileAttributes, mode);
        } else if (isFolder) {
            // Subfolders get the same mode, so mode 1 empties them without removing them.
            result = DeleteTreeWide(entry + L"/", mode);
        } else if (mode != 2) {
            // Clearing the attributes lets read-only files be deleted.
            SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
            result = DeleteFileW(entry.c_str()) ? 1 : 0;
        }
    } while (FindNextFileW(find.get(), &fd));
    // The listing is closed before the folder itself is removed.
    find.reset();
    if (mode != 1) result = RemoveDirectoryW(folder.c_str()) ? 1 : 0;
    return result;
}

}  // namespace

// A null user is ignored.
void __stdcall OnArchiveError(void* user, int code) {
    if (user) static_cast<ArchiveRunner*>(user)->NotifyError(code);
}

void __stdcall OnArchiveProgress(void* user, uint32_t low, uint32_t high) {
    if (user) static_cast<ArchiveRunner*>(user)->NotifyProgress(low, high);
}

void ArchiveRunner::NotifyError(int code) {
    if (callback_) callback_->OnError(code);
}

// Reports 0 when no callback is set.
int ArchiveRunner::NotifyProgress(uint32_t low, uint32_t high) {
    return callback_ ? callback_->OnProgress(low, high) : 0;
}

bool ArchiveRunner::RunArchiver(const char* command, const char* archive, const std::string& third,
                                const char* password) {
    wchar_t self[520] = {};
    GetModuleFileNameW(nullptr, self, 520);
    std::vector<std::string> arguments{WideToUtf8(self), command, archive, third};
    // An empty or null password adds no "-p" switch at all.
    if (password && *password) arguments.push_back(std::string("-p") + password);
    // Progress is printed, and so reported, only when asked for: the
    // process's standard output is no console.
    arguments.push_back("-bsp1");
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        // The limit is in bytes: "-o" followed by a 1022-byte folder makes 1024 bytes and is
        // refused before anything runs.
        if (argument.size() > kMaxArgument) {
            WriteLog("Archiver argument too long (%u bytes).", static_cast<unsigned>(argument.size()));
            return false;
        }
        argv.push_back(argument.c_str());
    }
    // argv points into the strings of arguments, which outlive the call.
    return alonemain(static_cast<int>(argv.size()), argv.data(), this, &OnArchiveError, &OnArchiveProgress) == 0;
}

bool ArchiveRunner::List(const char* archive, std::vector<std::wstring>& paths) {
    paths.clear();
    if (!archive) return false;
    // For "a.7z" the listing goes to "a.7z.list", so an existing file of that name is overwritten
    // and then deleted.
    const std::wstring listing = Wide(archive) + L".list";
    std::string text;
    bool ran = false;
    {
        // "w+b" lets the same handle be read back after the run has written it.
        UniqueFile out(_wfopen(listing.c_str(), L"w+b"));
        if (!out) return false;
        wchar_t self[520] = {};
        GetModuleFileNameW(nullptr, self, 520);
        // -slt: one "Path = " line per item; -sccUTF-8: every name as it is.
        const std::string program = WideToUtf8(self);
        const char* argv[] = {program.c_str(), "l", archive, "-slt", "-sccUTF-8"};
        ran = RunArchiverTo(out.get(), 5, argv, this, &OnArchiveError, &OnArchiveProgress) == 0;
        fflush(out.get());
        // The flush and the seek to the start must come first, or the read would begin at the end
        // of what was written.
        if (ran && fseek(out.get(), 0, SEEK_SET) == 0) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof(chunk), out.get())) > 0;) text.append(chunk, n);
        }
    }
    // The file was closed at the end of the block above, and it is deleted whether or not the run
    // succeeded.
    DeleteFileW(listing.c_str());
    if (!ran) return false;
    // The archive's own properties come first; its items follow the line of
    // dashes.
    bool items = false;
    std::vector<std::string> lines;
    SplitString(lines, text, "\n");
    for (std::string& line : lines) {
        if (line.back() == '\r') line.pop_back();
        // "Path = " lines before the first dashes line describe the archive itself and are
        // skipped, and an empty path is never added. The result is false when no dashes line
        // appeared.
        if (line == "----------") items = true;
        else if (items && line.compare(0, 7, "Path = ") == 0 && line.size() > 7)
            paths.push_back(Utf8ToWide(line.substr(7)));
    }
    return items;
}

bool ArchiveRunner::Unzip(const char* folder, const char* archive, const char* password) {
    if (!folder || !archive) return false;
    // The folder is joined to "-o" with no space.
    return RunArchiver("x", archive, std::string("-o") + folder, password);
}

bool ArchiveRunner::Compress(const char* folder, const char* archive, const char* password) {
    if (!folder || !archive) return false;
    WriteLog("begin run alonemain!");
    const bool ok = RunArchiver("a", archive, std::string(folder) + "/*", password);
    WriteLog("end run alonemain!");
    return ok;
}

bool ArchiveRunner::ExtractFile(const char* archive, const char* folder, const char* password,
                                std::string& errorText) {
    if (!folder || !archive) return false;
    // Both failures report E_Arc_RunnerFailed, and success leaves errorText untouched.
    if (FileExists(archive)) {
        if (Unzip(folder, archive, password)) return true;
        NotifyError(E_Arc_RunnerFailed);
        errorText = "Read 7z file error";
        return false;
    }
    NotifyError(E_Arc_RunnerFailed);
    errorText = std::string("File path not exists : ") + archive;
    return false;
}

bool ArchiveRunner::ExtractFromMemory(const void* bytes, size_t length, const char* folder, const char* password,
                                      std::string& errorText, bool removeTemp) {
    // Null bytes are refused even when length is 0.
    if (!bytes || !folder) return false;
    std::string temp;
    if (!MakeTempFolder(temp)) {
        NotifyError(E_Arc_RunnerFailed);
        errorText = "Create temp folder error";
        return false;
    }
    // For temp "C:/T/1a2b/" the archive becomes "C:/T/1a2b/tarvex_7z/Zov7ZFile.7z".
    const std::string folder7z = temp + kTempFolderName;
    const std::string archive = folder7z + kTempArchiveName;
    // Whatever fails, the folders made here go again: nothing of a failed
    // job stays in the user's temporary folder.
    auto fail = [&](const std::string& text) {
        // Mode 0 removes the tick folder together with everything below it.
        DeleteTree(temp, 0);
        NotifyError(E_Arc_RunnerFailed);
        errorText = text;
        return false;
    };
    if (PathLength(archive) > kMaxPath) return fail("Temp path too long : " + archive);
    // The trailing "/" of folder7z makes CreateFolders create tarvex_7z itself. Its result goes
    // unchecked, and a failure here shows up at WriteFile.
    CreateFolders(folder7z);

    WriteLog("begin run WriteFile!");
    if (!WriteFile(archive.c_str(), bytes, length)) return fail("Write 7z file error");
    WriteLog("end run WriteFile!");
    const bool exists = FileExists(archive);
    printf("Temp File : %s, Flag : %d\n", archive.c_str(), exists ? 1 : 0);
    if (!exists) return fail("File path not exists : " + archive);

    WriteLog("begin run Unzip!");
    if (!Unzip(folder, archive.c_str(), password)) return fail("Read 7z file error");
    WriteLog("end run Unzip!");
    // Without removeTemp the folder and the archive stay after success.
    if (removeTemp) DeleteTree(temp, 0);
    WriteLog("end remove temp dir!");
    return true;
}

bool ArchiveRunner::WriteFile(const char* path, const void* bytes, size_t length) {
    // Null bytes are allowed only when length is 0, which writes an empty file.
    if (!path || (!bytes && length != 0)) return false;
    UniqueFile file(_wfopen(Wide(path).c_str(), L"wb"));
    if (!file) return false;
    const bool written = length == 0 || fwrite(bytes, 1, length, file.get()) == length;
    // Releasing before fclose lets the close's result be checked, and UniqueFile does not close
    // the file a second time.
    const bool closed = fclose(file.release()) == 0;
    return written && closed;
}

int ArchiveRunner::MakeTempFolder(std::string& out) {
    wchar_t wideTemp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, wideTemp);
    // GetTempPathW returns the size it needs when the buffer is too small, so anything above
    // MAX_PATH is treated as a failure.
    if (n == 0 || n > MAX_PATH) return 0;
    std::string temp = WideToUtf8(wideTemp);
    if (temp.empty()) return 0;
    ToForwardSlashes(temp);
    if (!temp.empty() && temp.back() != '/') temp += '/';
    // Creates the temp folder and its parents when they are missing.
    CreateFolders(temp);

    // CreateDirectory either claims the name or says that it exists, so two
    // runs (in this process or another) never share a folder.
    const DWORD start = GetTickCount();
    for (;;) {
        char name[16];
        // At most 8 hex digits plus "/" and a null fit in 16 bytes.
        snprintf(name, sizeof(name), "%lx/", static_cast<unsigned long>(GetTickCount()));
        const std::string candidate = temp + name;
        // Each sizeof counts a trailing null, hence the 2: 11 + 13 - 2 = 22, so the candidate may
        // have at most 237 characters.
        if (PathLength(candidate) + sizeof(kTempFolderName) + sizeof(kTempArchiveName) - 2 > kMaxPath) return 0;
        if (CreateDirectoryW(Wide(candidate).c_str(), nullptr)) {
            out = candidate;
            return 1;
        }
        // Only "already exists" is retried: after Sleep(1) a new tick is tried, for up to 5000 ms.
        // The unsigned subtraction stays correct across a tick wrap.
        if (GetLastError() != ERROR_ALREADY_EXISTS || GetTickCount() - start > kTempFolderClaimMs) return 0;
        Sleep(1);
    }
}

int ArchiveRunner::CreateFolders(const std::string& path) {
    // This limit is MAX_PATH, one more than kMaxPath.
    if (PathLength(path) > MAX_PATH) return 0;
    int result = 1;
    for (size_t i = path.find_first_of("/\\"); i != std::string::npos; i = path.find_first_of("/\\", i + 1)) {
        // A leading separator and the separator after a drive colon are skipped, so "C:/a/b/"
        // creates "C:/a" and then "C:/a/b".
        if (i > 0 && path[i - 1] != ':') result = CreateFolder(path.substr(0, i)) ? 1 : 0;
    }
    return result;
}

bool ArchiveRunner::CreateFolder(const std::string& path) {
    // GetLastError is read only when CreateDirectoryW failed.
    return CreateDirectoryW(Wide(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool ArchiveRunner::IsDirectory(const char* path) {
    if (!path) return false;
    // A UTF-8 character takes at most 4 bytes; the copy keeps MAX_PATH characters.
    std::wstring copy = Wide(std::string(path, strnlen(path, 4 * MAX_PATH)));
    if (copy.size() > MAX_PATH) copy.resize(MAX_PATH);
    if (copy.size() < 2) return false;
    // A bare drive such as "C:" gets "/" so that it names the root of that drive, not its current
    // folder.
    if (copy.size() == 2) {
        if (copy[1] != L':') return false;
        copy += L'/';
    } else if (copy.back() == L'/') {
        copy.pop_back();
    }
    const DWORD attributes = GetFileAttributesW(copy.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ArchiveRunner::ToForwardSlashes(std::string& path) {
    for (auto& c : path)
        if (c == '\\') c = '/';
}

int ArchiveRunner::DeleteTree(const std::string& folder, int mode) {
    const std::wstring resolved = ResolveDeletableFolder(Wide(folder));
    // An empty result means the folder was refused.
    if (resolved.empty()) return 0;
    WIN32_FIND_DATAW self;
    // The search on the path itself, with no wildcard, reads the folder's own attributes, and the
    // handle is closed at once.
    UniqueFindHandle find(FindFirstFileW(resolved.c_str(), &self));
    if (find.get() == INVALID_HANDLE_VALUE) return 0;
    find.reset();
    // A folder that is itself a link is removed as a link, never entered.
    if (IsLink(self.dwFileAttributes)) return RemoveLink(resolved, self.dwFileAttributes, mode);
    // Entries below are joined as "\" and then "/" for deeper levels, and Windows accepts both
    // separators.
    return DeleteTreeWide(resolved + L"\\", mode);
}
