/*
 * Unpacks an installer package. It finds the package header and checks that the payload and
 * uninstaller regions lie inside the file. It then extracts the 7z payload into the install
 * folder, either from one memory buffer or through a temporary archive file, and writes the
 * uninstaller and its header file. UnpackJob carries one run's state from Run through
 * ChooseFolder, one extraction path and WriteUninstaller, and reports each failure once through
 * Fail. ListPackageEntries reuses the header lookup and the temporary-archive path to list the
 * payload's top-level names, while the last failure code and the chosen folder sit in globals that
 * other threads read through GetPackageError and GetInstallPath.
 */
#include "UnpackPackage.h"

#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ArchiveRunner.h"
#include "C7ZOperator.h"
#include "JFile.h"
#include "Log.h"
#include "PackageHeader.h"
#include "Paths.h"
#include "Text.h"

namespace {

// The last failure code of an unpack; only failures assign it, so a successful run leaves the
// previous value in place.
std::atomic<int> g_nPackageError(NoError);
// Written by the unpack step on the install worker, read by the registration
// and the product start on other threads.
std::mutex g_installPathLock;
std::wstring g_strInstallPath;  // guarded by g_installPathLock

void SetInstallPath(const std::wstring& folder) {
    std::lock_guard<std::mutex> guard(g_installPathLock);
    g_strInstallPath = folder;
}

const wchar_t kTempFolderName[] = L"tarvex_7z";
const wchar_t kTempArchiveName[] = L"Zov7ZFile.7z";
const wchar_t kUninstallerName[] = L"uninstall.exe";

// The log's "%d" texts show offsets and sizes as 32-bit decimals.
int AsLogInt(uint64_t value) { return static_cast<int>(static_cast<uint32_t>(value)); }
// The signed value is reinterpreted as unsigned first, then cut to its low 32 bits like the
// unsigned overload.
int AsLogInt(int64_t value) { return AsLogInt(static_cast<uint64_t>(value)); }

// How many folders below "tarvex_7z" are tried before the temporary archive
// is given up; each running installer claims one of its own.
constexpr int kTempFolderTries = 64;

// A buffer of size bytes, or null when it cannot be had. Not zero-filled:
// every byte used is read from the package, and a short read fails the step.
std::unique_ptr<char[]> AllocateBuffer(uint64_t size) {
    // The allocation takes one byte beyond size, so a size of SIZE_MAX or more would wrap the
    // request; it gets null instead.
    if (size >= SIZE_MAX) return nullptr;
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
}

// Claims a folder of this run's own below "<temp>\tarvex_7z": two installers
// at once must never write the same temporary archive.
bool ClaimTempFolder(std::wstring& folder) {
    wchar_t tempBuffer[MAX_PATH + 1] = {};
    // GetTempPathW returns the length without the terminator, or the needed size when the buffer
    // is too small, so anything above MAX_PATH means the path was not written.
    const DWORD n = GetTempPathW(MAX_PATH + 1, tempBuffer);
    if (n == 0 || n > MAX_PATH) return false;
    const std::wstring shared = PathJoin(tempBuffer, kTempFolderName);
    if (shared.empty()) return false;
    // Its result is not used: a failure shows up as every CreateDirectoryW below failing with an
    // error other than ERROR_ALREADY_EXISTS.
    CreateDirectories(shared);
    for (int i = 0; i < kTempFolderTries; ++i) {
        wchar_t name[32];
        // Names are the process id and the try number in hex, so process 0x1a2b tries "1a2b-0",
        // "1a2b-1" and so on; a name left by an earlier run with the same id is skipped.
        swprintf(name, 32, L"%lx-%x", static_cast<unsigned long>(GetCurrentProcessId()), i);
        const std::wstring candidate = PathJoin(shared, name);
        if (candidate.empty()) return false;
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            folder = candidate;
            return true;
        }
        // Only an existing folder moves on to the next name; any other error gives up at once.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

// Removes the run's temporary folder, and the shared folder above it once no
// other installer uses it.
struct TempFolderRemover {
    // A reference, so the remover deletes whatever the string holds when the remover is destroyed;
    // the string must be declared before the remover and outlive it. An empty string means no
    // folder was claimed.
    const std::wstring& folder;
    ~TempFolderRemover() {
        if (folder.empty()) return;
        DeleteDirectory(folder);
        // RemoveDirectoryW fails on a folder that is not empty, so the shared "tarvex_7z" folder
        // survives while another installer's folder is still inside it.
        RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
    }
};

// Copies size bytes of the package from offset into the open file out, chunk
// by chunk through the given buffer; false when that fails, readFailed set
// when a read fell short.
bool CopyRegionInto(JFile& package, uint64_t offset, uint64_t size, JFile& out, char* chunk, bool& readFailed) {
    // A failed seek counts as a read failure, so the caller reports a read error rather than a
    // write error.
    bool copied = package.Seek(static_cast<int64_t>(offset), SEEK_SET) == 0;
    readFailed = !copied;
    for (uint64_t done = 0; copied && done < size;) {
        // Each pass moves at most kUnpackCopyChunk bytes: a 25 MiB region with 10 MiB chunks goes
        // as 10, 10 and 5 MiB.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kUnpackCopyChunk, size - done));
        if (package.Read(chunk, count) != static_cast<int64_t>(count)) {
            copied = false;
            readFailed = true;
        } else if (out.Write(chunk, count) != static_cast<int64_t>(count)) {
            copied = false;
        }
        // The count is added even on failure; the loop then ends because copied is false.
        done += count;
    }
    return copied;
}

// The same into a new file at path, whose size is checked on disk.
bool CopyRegion(JFile& package, uint64_t offset, uint64_t size, const std::wstring& path, bool& readFailed) {
    readFailed = false;
    std::unique_ptr<char[]> chunk = AllocateBuffer(kUnpackCopyChunk);
    if (!chunk) return false;
    JFile out;
    if (!out.Open(path, E_File_Write | E_File_Binary)) return false;
    const bool copied = CopyRegionInto(package, offset, size, out, chunk.get(), readFailed);
    out.Close();
    // The size check on disk turns a write that reported success but left a shorter file into a
    // failure.
    return copied && FileSizeOnDisk(path) == static_cast<int64_t>(size);
}

// One unpack run. The constructor fixes the callback and flags, and Run is called once, driving
// the other methods in order; the package file stays open until the end or a failure closes it.
class UnpackJob {
public:
    UnpackJob(ProgressCallback callback, bool removeTemp, bool writeUninstaller)
        : callback_(std::move(callback)), removeTemp_(removeTemp), writeUninstaller_(writeUninstaller) {}

    HRESULT Run(const wchar_t* packagePath, const wchar_t* installFolder);

private:
    void Send(int event, unsigned value) {
        if (callback_) callback_(event, value, 0);
    }
    // Every failure after the package opened ends here: it closes the package, sends one
    // E_Unpack_Fail with eventValue, stores code and always returns E_FAIL.
    HRESULT Fail(int code, unsigned eventValue = SetupFileError) {
        package_.Close();
        Send(E_Unpack_Fail, eventValue);
        g_nPackageError = code;
        return E_FAIL;
    }
    bool ChooseFolder(const wchar_t* installFolder);
    HRESULT ExtractThroughFile();
    HRESULT ExtractFromMemory();
    HRESULT LogExtractFailure(const std::string& errorText);
    HRESULT WriteUninstaller();

    ProgressCallback callback_;
    bool removeTemp_;
    bool writeUninstaller_;
    JFile package_;
    uint64_t length_ = 0;
    PackageHeader header_;
    std::wstring folder_;
    std::string utf8Folder_;  // the folder as the archiver gets it
    std::string logFolder_;   // the folder as the log (ANSI) shows it
};

HRESULT UnpackJob::Run(const wchar_t* packagePath, const wchar_t* installFolder) {
    Send(E_Unpack_Start, 0);
    // The open failure is handled apart from Fail because it stores the open's own error number
    // rather than a PackageError code.
    if (!package_.Open(packagePath, E_File_Read | E_File_Binary)) {
        Send(E_Unpack_Fail, SetupFileError);
        g_nPackageError = package_.GetError();
        WriteLog("Open file error %d.\n", package_.GetError());
        return E_FAIL;
    }

    uint64_t headerOffset = 0;
    int64_t length = 0;
    // Fail runs before the log line; the offsets logged are those LocatePackageHeader left behind.
    if (!LocatePackageHeader(package_, headerOffset, length)) {
        Fail(OffsetError);
        WriteLog("Offset error %d  Offset - %d  file length- %d.\n", static_cast<int>(OffsetError),
                 AsLogInt(headerOffset), AsLogInt(length));
        return E_FAIL;
    }
    length_ = static_cast<uint64_t>(length);
    if (!ReadAt(package_, headerOffset, &header_, sizeof(header_))) {
        WriteLog("Read package header error.\n");
        return Fail(ReadFileError);
    }

    // ChooseFolder runs after the header is read, because without an installFolder the folder name
    // and the 64-bit flag come from the header.
    if (!ChooseFolder(installFolder)) {
        WriteLog("Install path too long.\n");
        return Fail(DirWriteError, DirWriteError);
    }
    WideToNarrow(folder_, logFolder_);
    WriteLog("lpszProgram path :%s \n", logFolder_.c_str());
    // The result of CreateDirectories in ChooseFolder is not used; this existence test decides
    // whether the folder is there.
    if (!PathFileExistsW(folder_.c_str())) return Fail(DirWriteError, DirWriteError);
    utf8Folder_ = WideToUtf8(folder_);

    // Both regions are checked before anything is extracted, so a truncated
    // package leaves no half-installed product behind.
    if (!RegionFitsInFile(header_.archiveOffset, header_.archiveSize, length_)) {
        WriteLog("Archive region error: start %lld, size %lld, file length %lld.\n",
                 static_cast<long long>(header_.archiveOffset), static_cast<long long>(header_.archiveSize),
                 static_cast<long long>(length_));
        return Fail(ReadFileError);
    }
    if (writeUninstaller_ && !RegionFitsInFile(header_.uninstallerOffset, header_.uninstallerSize, length_)) {
        WriteLog("Uninstaller region error: start %lld, size %u, file length %lld.\n",
                 static_cast<long long>(header_.uninstallerOffset), static_cast<unsigned>(header_.uninstallerSize),
                 static_cast<long long>(length_));
        return Fail(ReadFileError);
    }

    // Payloads above kUnpackMemoryLimit (500 MiB) always go through a file; one of exactly
    // 524288000 bytes still tries memory first.
    const HRESULT extracted = header_.archiveSize > kUnpackMemoryLimit ? ExtractThroughFile() : ExtractFromMemory();
    if (FAILED(extracted)) return extracted;
    // Reached only after a successful extraction, which leaves the package open for the
    // uninstaller's region.
    return WriteUninstaller();
}

bool UnpackJob::ChooseFolder(const wchar_t* installFolder) {
    if (installFolder) {
        // The path is stored before the length test, so GetInstallPath shows it even when the run
        // then fails as too long.
        SetInstallPath(installFolder);
        folder_ = installFolder;
        if (folder_.size() >= MAX_PATH) return false;
        CreateDirectories(folder_);
        WriteLog("StrCpyW lpszProgram. \n");
        return true;
    }
    wchar_t buffer[MAX_PATH] = {};
    const std::wstring name = NarrowToWide(PackageHeader::FieldText(header_.installFolderName));
    // The returned value tells whether the path fit into the buffer; the buffer is stored as the
    // install path either way.
    const int fits = GetProgramPath(buffer, name.c_str(), 1, header_.isX64);
    SetInstallPath(buffer);
    folder_ = buffer;
    WriteLog("GetProgramPath lpszProgram. \n");
    return fits != 0;
}

HRESULT UnpackJob::LogExtractFailure(const std::string& errorText) {
    WriteLog("Failed unpack file.\n");
    WriteLog("Install path %s.\n", logFolder_.c_str());
    WriteLog("UnZip error :%s.\n", errorText.c_str());
    return Fail(UnzipFileError);
}

HRESULT UnpackJob::ExtractThroughFile() {
    WriteLog("Unpack file use File.\n");
    std::unique_ptr<char[]> chunk = AllocateBuffer(kUnpackCopyChunk);
    // The chunk is taken before the temporary folder, so an allocation failure leaves nothing on
    // disk to remove.
    if (!chunk) return Fail(MallocBrror);

    std::wstring temp;
    if (!ClaimTempFolder(temp)) {
        WriteLog("Temp path error.\n");
        return Fail(OpenFileError);
    }
    // Whatever happens below, the run's folder goes again, and the shared
    // folder above it too once no other installer uses it.
    TempFolderRemover remover{temp};
    const std::wstring archive = PathJoin(temp, kTempArchiveName);
    if (archive.empty()) {
        WriteLog("Temp path error.\n");
        return Fail(OpenFileError);
    }

    JFile out;
    if (!out.Open(archive, E_File_Write | E_File_Binary)) {
        const int error = out.GetError();
        // Fail closes the package and stores the open's error number, as with the package's own
        // open.
        Fail(error);
        WriteLog("Open file 7z error %d.\n", error);
        return E_FAIL;
    }
    const uint64_t size = header_.archiveSize;
    bool readFailed = false;
    bool copied = CopyRegionInto(package_, header_.archiveOffset, size, out, chunk.get(), readFailed);
    out.Close();
    // The chunk is freed before extraction so the archiver has that memory.
    chunk.reset();
    // A copy that reported success still fails when the file on disk has another size; readFailed
    // is false then, so it counts as a write failure.
    if (copied && FileSizeOnDisk(archive) != static_cast<int64_t>(size)) copied = false;
    if (!copied) {
        WriteLog(readFailed ? "Read package error.\n" : "Write 7z file error.\n");
        return Fail(readFailed ? ReadFileError : InstallFileError);
    }

    C7ZOperator extractor;
    extractor.SetCallback(callback_);
    WriteLog("Begin unpack file.\n");
    std::string errorText;
    if (!extractor.ExtractFile(WideToUtf8(archive).c_str(), utf8Folder_.c_str(), nullptr, errorText))
        return LogExtractFailure(errorText);
    return S_OK;
}

HRESULT UnpackJob::ExtractFromMemory() {
    WriteLog("Unpack file use buffer.\n");
    std::unique_ptr<char[]> buffer = AllocateBuffer(header_.archiveSize);
    if (!buffer) {
        // A 32-bit process seldom has hundreds of MiB in one piece; the file
        // road needs one chunk.
        WriteLog("No buffer of %llu bytes, unpack through a file.\n",
                 static_cast<unsigned long long>(header_.archiveSize));
        // The fallback runs ExtractThroughFile, so a payload at or under the limit can still end
        // with a temporary archive.
        return ExtractThroughFile();
    }
    // The cast loses no bits here: AllocateBuffer succeeded, so the size is below SIZE_MAX.
    const size_t size = static_cast<size_t>(header_.archiveSize);
    if (!ReadAt(package_, header_.archiveOffset, buffer.get(), size)) {
        WriteLog("Read package error.\n");
        return Fail(ReadFileError);
    }
    WriteLog("Buffer Info: Start(%d), size(%d), pBuffer(%08X).\n", AsLogInt(header_.archiveOffset),
             AsLogInt(header_.archiveSize), static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer.get())));

    C7ZOperator extractor;
    extractor.SetCallback(callback_);
    WriteLog("Begin unpack file.\n");
    std::string errorText;
    // removeTemp_ is passed on only on this path; the file path removes its folder through
    // TempFolderRemover.
    if (!extractor.ExtractFromMemory(buffer.get(), size, utf8Folder_.c_str(), nullptr, errorText, removeTemp_))
        return LogExtractFailure(errorText);
    WriteLog("Finish unpack file.\n");
    return S_OK;
}

HRESULT UnpackJob::WriteUninstaller() {
    if (!writeUninstaller_) {
        // Without the uninstaller, success closes the package here, since nothing more is read.
        package_.Close();
        Send(E_Unpack_Succeed, 0);
        return S_OK;
    }
    const size_t imageSize = header_.uninstallerSize;
    // uninstallerSize was checked against the file length in Run before extraction began.
    std::unique_ptr<char[]> image = AllocateBuffer(imageSize);
    if (!image) return Fail(MallocBrror);
    if (!ReadAt(package_, header_.uninstallerOffset, image.get(), imageSize)) {
        WriteLog("Read uninstall file error.\n");
        return Fail(ReadFileError);
    }
    // The package is closed once its last region is read, before the uninstaller is written.
    package_.Close();

    const std::wstring uninstaller = folder_ + (folder_.back() == L'\\' ? L"" : L"\\") + kUninstallerName;
    WriteLog("Write uninstall file.\n");
    if (!WriteWholeFile(uninstaller, image.get(), imageSize)) {
        WriteLog("Write uninstall file error.\n");
        return Fail(InstallFileError);
    }
    WriteLog("Write uninstall bin.\n");
    if (FAILED(WriteHeaderFile((uninstaller + L".bin").c_str(), header_))) {
        WriteLog("Write uninstall bin error.\n");
        return Fail(InstallFileError);
    }
    Send(E_Unpack_Succeed, 0);
    return S_OK;
}

}  // namespace

HRESULT UnpackPackage(const wchar_t* packagePath, ProgressCallback callback, const wchar_t* installFolder,
                      bool removeTemp, bool writeUninstaller) {
    // A null path returns before any event is sent, so the callback never sees E_Unpack_Start.
    if (!packagePath) {
        g_nPackageError = PointNull;
        return E_POINTER;
    }
    UnpackJob job(std::move(callback), removeTemp, writeUninstaller);
    return job.Run(packagePath, installFolder);
}

HRESULT ListPackageEntries(const wchar_t* packagePath, std::vector<std::wstring>& names, std::string& why) {
    names.clear();
    why.clear();
    JFile package;
    // A null path is reported like a failed open.
    if (!packagePath || !package.Open(packagePath, E_File_Read | E_File_Binary)) {
        why = "cannot open the package";
        return E_FAIL;
    }
    uint64_t headerOffset = 0;
    int64_t length = 0;
    PackageHeader header;
    // The short-circuit order matters: the header is read only once located, and its region is
    // tested only once read.
    if (!LocatePackageHeader(package, headerOffset, length) || !ReadAt(package, headerOffset, &header, sizeof(header)) ||
        !RegionFitsInFile(header.archiveOffset, header.archiveSize, static_cast<uint64_t>(length))) {
        why = "the payload does not lie inside the package";
        return E_FAIL;
    }
    std::wstring temp;
    if (!ClaimTempFolder(temp)) {
        why = "no temporary folder";
        return E_FAIL;
    }
    TempFolderRemover remover{temp};
    const std::wstring archive = PathJoin(temp, kTempArchiveName);
    bool readFailed = false;
    if (archive.empty() || !CopyRegion(package, header.archiveOffset, header.archiveSize, archive, readFailed)) {
        why = readFailed ? "cannot read the payload" : "cannot copy the payload";
        return E_FAIL;
    }
    package.Close();
    ArchiveRunner runner;
    std::vector<std::wstring> paths;
    if (!runner.List(WideToUtf8(archive).c_str(), paths)) {
        why = "the payload cannot be listed";
        return E_FAIL;
    }
    for (const std::wstring& path : paths) {
        // The top name is everything before the first backslash or slash; a path with neither is
        // itself a top-level name.
        const std::wstring top = path.substr(0, path.find_first_of(L"\\/"));
        // A path that starts with a separator gives an empty top and is skipped.
        if (top.empty()) continue;
        bool known = false;
        for (const std::wstring& name : names)
            if (CompareStringOrdinal(name.c_str(), -1, top.c_str(), -1, TRUE) == CSTR_EQUAL) known = true;
        if (!known) names.push_back(top);
    }
    return S_OK;
}

int GetPackageError() { return g_nPackageError; }

const char* GetPackageErrorName(int code) {
    switch (code) {
        case NoError: return "NoError";
        case PointNull: return "PointNull";
        case SetupFileError: return "SetupFileError";
        case DirWriteError: return "DirWriteError";
        case MallocBrror: return "MallocBrror";
        case InstallFileError: return "InstallFileError";
        case OpenFileError: return "OpenFileError";
        case OffsetError: return "OffsetError";
        case ReadFileError: return "ReadFileError";
        case UnzipFileError: return "UnzipFileError";
    }
    // Unknown codes are written into a per-thread string, so the pointer stays valid until the
    // same thread next asks for an unknown code's name.
    static thread_local std::string text;
    text = std::to_string(code);
    return text.c_str();
}

const char* GetPackageErrorName() { return GetPackageErrorName(g_nPackageError); }

const wchar_t* GetInstallPath() {
    // The copy is taken under the lock into a per-thread string, so the returned pointer does not
    // follow later changes made by the unpack thread.
    static thread_local std::wstring copy;
    std::lock_guard<std::mutex> guard(g_installPathLock);
    copy = g_strInstallPath;
    return copy.c_str();
}
