/*
 * Helpers that test packaging and archiving code by building file trees on disk, archiving or
 * packaging them, and reading results back. WriteTree and ReadTree both key a FileTree by paths
 * relative to a root, so a written tree can be read back and compared. RunArchiver is the path
 * into alonemain, with ArchiveEvents collecting its error and progress callbacks under a mutex.
 * CorruptArchive, HeaderOf and WithHeader damage or rewrite package bytes in memory. A file-scope
 * object gives the process its own temporary folder before any test runs.
 */
#include "ArchiveTestSupport.h"

#include <shlwapi.h>

#include "Handles.h"
#include "JFile.h"
#include "TestSupport.h"
#include "Text.h"

namespace {

// The suite's other programs unpack into the same user's temporary folder at
// the same time: this program gets a temporary folder of its own, so what
// the unpack step leaves there is this program's alone to count.
struct OwnTempFolder {
    // The folder name carries the process id, and any leftover tree of that name is removed first.
    // If the shared folder is unknown or the directory can't be created, path stays empty, TMP and
    // TEMP keep their old values, and the destructor does nothing.
    OwnTempFolder() {
        const std::wstring shared = testing_support::TempFolder();
        if (shared.empty()) return;
        path = shared + L"\\orvane-package-tests-" + std::to_wstring(GetCurrentProcessId());
        testing_support::RemoveTree(path);
        if (!CreateDirectoryW(path.c_str(), nullptr)) {
            path.clear();
            return;
        }
        SetEnvironmentVariableW(L"TMP", path.c_str());
        SetEnvironmentVariableW(L"TEMP", path.c_str());
    }
    ~OwnTempFolder() {
        if (!path.empty()) testing_support::RemoveTree(path);
    }
    std::wstring path;
};
// A namespace-scope object, so it is constructed before main and destroyed after it returns.
const OwnTempFolder ownTempFolder;

}  // namespace

namespace package_testing {

std::string NoiseBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Adding 1 keeps seed 0 from starting at state 0, which the xorshift steps below would never
    // leave. Equal seeds give equal bytes, so tests can regenerate expected content.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Only the top 8 bits of each state become a byte.
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

FileTree SampleTree() {
    FileTree tree;
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + " of the readme\r\n";
    tree[L"readme.txt"] = text;
    // 150000 pseudo-random bytes, next to a compressible readme, an empty file and a small binary
    // full of control bytes.
    tree[L"bin\\tool.dll"] = NoiseBytes(150000, 7);
    tree[L"bin\\data\\empty.dat"] = "";
    tree[L"bin\\data\\small.bin"] = std::string("\x00\x01\x02\xff\r\n\x1a", 7);
    tree[L"res\\strings.ini"] = "[root]\r\nkey=value\r\n";
    return tree;
}

void WriteTree(const std::wstring& root, const FileTree& tree) {
    for (const auto& entry : tree) {
        const std::wstring path = root + L"\\" + entry.first;
        // Parents are created first, so nested keys such as bin\data\small.bin work under an empty
        // root.
        CreateParentDirectories(path);
        testing_support::WriteFileBytes(path, entry.second);
    }
}

FileTree ReadTree(const std::wstring& root) {
    std::vector<std::wstring> files;
    ListFilesRecursive(root + L"\\", files);
    FileTree tree;
    // Strips the root and one backslash: with root C:\w, C:\w\bin\tool.dll becomes bin\tool.dll,
    // matching WriteTree's keys.
    for (const auto& file : files) tree[file.substr(root.size() + 1)] = testing_support::ReadFileBytes(file);
    return tree;
}

void __stdcall ArchiveEvents::OnError(void* user, int code) {
    // A null user pointer means no one is collecting, so the callback is ignored.
    if (!user) return;
    auto* events = static_cast<ArchiveEvents*>(user);
    std::lock_guard<std::mutex> guard(events->lock);
    events->errors.push_back(code);
}

void __stdcall ArchiveEvents::OnProgress(void* user, uint32_t low, uint32_t high) {
    if (!user) return;
    auto* events = static_cast<ArchiveEvents*>(user);
    std::lock_guard<std::mutex> guard(events->lock);
    // Rebuilds the 64-bit value from two halves: high 1, low 5 gives 4294967301. The thread id is
    // logged alongside, index for index.
    events->progress.push_back((static_cast<unsigned long long>(high) << 32) | low);
    events->progressThreads.push_back(GetCurrentThreadId());
}

std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

std::set<std::wstring> RunnerTempEntries() {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    UniqueFindHandle find(FindFirstFileW((testing_support::TempFolder() + L"\\*").c_str(), &fd));
    if (find.get() == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = fd.cFileName;
        // Keeps only the name tarvex_7z or names made solely of lowercase hex digits; "." and ".."
        // fail both tests.
        if (name == L"tarvex_7z" || name.find_first_not_of(L"0123456789abcdef") == std::wstring::npos)
            names.insert(name);
    } while (FindNextFileW(find.get(), &fd));
    return names;
}

int RunArchiver(const std::vector<std::wstring>& arguments, ArchiveEvents* events) {
    // alonemain expects argv[0] to be a program name, so one is prepended before the UTF-8
    // arguments.
    std::vector<std::string> narrow{"orvane_tests.exe"};
    for (const auto& a : arguments) narrow.push_back(Narrow(a));
    std::vector<const char*> argv;
    for (const auto& a : narrow) argv.push_back(a.c_str());
    return alonemain(static_cast<int>(argv.size()), argv.data(), events, &ArchiveEvents::OnError,
                     &ArchiveEvents::OnProgress);
}

bool MakeArchive(const std::wstring& archive, const std::wstring& folder, const std::wstring& password) {
    // Command a with folder\* adds the folder's contents rather than the folder itself; -p is
    // added only for a non-empty password.
    std::vector<std::wstring> args{L"a", archive, folder + L"\\*"};
    if (!password.empty()) args.push_back(L"-p" + password);
    return RunArchiver(args) == 0;
}

std::string CorruptArchive(const std::wstring& workFolder) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i * 7919 % 10007) + "\n";
    WriteTree(workFolder + L"\\corrupt-src", {{L"table.txt", text}});
    const std::wstring archive = workFolder + L"\\corrupt.7z";
    // Returns an empty string if the archive could not be built.
    if (!MakeArchive(archive, workFolder + L"\\corrupt-src")) return {};
    std::string bytes = testing_support::ReadFileBytes(archive);
    // The packed stream starts right after the 32-byte signature header.
    for (size_t i = 0; i < 16; ++i) bytes[32 + (bytes.size() - 32) / 4 + i] ^= 0x5a;
    return bytes;
}

}  // namespace package_testing

#include "PackageBuilder.h"

namespace package_testing {

bool BuildTestPackage(const std::wstring& path, const std::wstring& workFolder, const FileTree& tree,
                      const std::string& uninstaller, const std::string& level) {
    const std::wstring source = workFolder + L"\\package-src";
    testing_support::RemoveTree(source);
    // The source tree and the uninstaller image are both deleted afterwards, whether or not the
    // build succeeds; the error text is dropped.
    CreateDirectoryW(source.c_str(), nullptr);
    WriteTree(source, tree);
    PackageBuildOptions options;
    options.sourceFolder = source;
    options.output = path;
    options.level = level;
    {
        options.uninstaller = workFolder + L"\\uninstaller-image.exe";
        testing_support::WriteFileBytes(options.uninstaller, uninstaller);
    }
    PackageHeader::SetFieldText(options.header.productName, "Orvane");
    PackageHeader::SetFieldText(options.header.installFolderName, "Orvane");
    std::string error;
    const bool ok = BuildPackage(options, error);
    testing_support::RemoveTree(source);
    DeleteFileW(options.uninstaller.c_str());
    return ok;
}

PackageHeader HeaderOf(const std::string& package) {
    PackageHeader h;
    uint64_t offset = 0;
    // The header's position is the 8-byte value at byte 32; the package must be long enough for
    // that value and for a full header at it.
    memcpy(&offset, package.data() + 32, 8);
    memcpy(static_cast<void*>(&h), package.data() + offset, sizeof(h));
    return h;
}

// The package is taken by value, so the caller's copy is unchanged and the patched copy is
// returned.
std::string WithHeader(std::string package, const PackageHeader& header) {
    uint64_t offset = 0;
    memcpy(&offset, package.data() + 32, 8);
    package.replace(static_cast<size_t>(offset), sizeof(header), reinterpret_cast<const char*>(&header),
                    sizeof(header));
    return package;
}

}  // namespace package_testing
