/*
 * Tests for the JFile stream wrapper and the folder helpers: folder creation, tree deletion,
 * deletion of named entries, folder path resolution, listing, pattern deletion, minidump writing
 * and the removal of entries moved aside. Each test builds its own tree in a fresh ScratchFolder
 * and checks both the return values and what is left on disk. Witness files placed outside the
 * target prove that a deletion went no further than it should. Link cases depend on MakeFolderLink
 * and are skipped when it yields None. Where Windows and Wine differ, the test branches on the
 * link kind or on the host's behaviour instead of assuming one.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "JFile.h"
#include "TestSupport.h"

using namespace testing_support;

TEST(JFileTest, MissingFileForReadingFailsWithMinusOneAndCreatesNothing) {
    ScratchFolder folder(L"jfile");
    JFile file;
    // The path runs through a missing "sub" folder, so the test also shows that opening for
    // reading never creates the folder chain, which opening for writing does in the next test.
    EXPECT_EQ(file.Open(folder / L"sub\\missing.bin", E_File_Read | E_File_Binary), 0);
    EXPECT_EQ(file.GetError(), -1);
    EXPECT_FALSE(FolderExists(folder / L"sub"));
    // Even a zero-length read returns -1 after a failed open. A failed open therefore cannot be
    // mistaken for an empty file by any of these calls.
    EXPECT_EQ(file.Read(nullptr, 0), -1);
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.GetSize(), -1);
    EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
}

TEST(JFileTest, WritingCreatesFolderChainAndBinaryRoundTrips) {
    ScratchFolder folder(L"jfile");
    const std::wstring path = folder / L"a\\b\\c\\data.bin";
    // The explicit length of nine keeps the leading zero byte, which a C string would cut off. The
    // bytes hold CR, LF and 0x1a, which only binary mode leaves untouched.
    const std::string bytes("\x00\x01\r\n\x1a tail", 9);
    {
        JFile file;
        ASSERT_EQ(file.Open(path, E_File_Write | E_File_Binary), 1);
        EXPECT_EQ(file.Write(bytes.data(), bytes.size()), int64_t(bytes.size()));
        // A null source with a nonzero length returns -1 and adds nothing, so the file still
        // equals bytes when it is read back below.
        EXPECT_EQ(file.Write(nullptr, 3), -1);
        file.Close();
    }
    EXPECT_EQ(ReadFileBytes(path), bytes);

    JFile file;
    ASSERT_EQ(file.Open(path, E_File_Read | E_File_Binary), 1);
    EXPECT_EQ(file.GetSize(), int64_t(bytes.size()));
    // Seek returns 0 on success. GetSize called afterwards must leave the position where the seek
    // put it.
    EXPECT_EQ(file.Seek(4, SEEK_SET), 0);
    EXPECT_EQ(file.GetSize(), int64_t(bytes.size()));
    EXPECT_EQ(file.Tell(), 4);  // GetSize keeps the position
    char buffer[16] = {};
    // Nine bytes with the position at 4 leave 9 - 4 = 5 to read. The 16-byte buffer takes only
    // those five, and the return says so.
    EXPECT_EQ(file.Read(buffer, sizeof(buffer)), int64_t(bytes.size() - 4));
    EXPECT_EQ(std::string(buffer, 5), bytes.substr(4));
    // SeekToEnd leaves Tell at the size, nine. SeekToBegin brings it back to 0, and both return 0
    // on success.
    EXPECT_EQ(file.SeekToEnd(), 0);
    EXPECT_EQ(file.Tell(), int64_t(bytes.size()));
    EXPECT_EQ(file.SeekToBegin(), 0);
    EXPECT_EQ(file.Tell(), 0);
    file.Close();
}

// Read with write with text appends: each of the two opens adds "line\n", written as "line\r\n",
// so the file ends at 12 bytes. A write-only binary open afterwards cuts it to the single byte
// "x".
TEST(JFileTest, ReadWriteTextAppendsWithCrLfAndWriteTruncates) {
    ScratchFolder folder(L"jfile");
    const std::wstring path = folder / L"log.txt";
    for (int i = 0; i < 2; ++i) {
        JFile file;
        ASSERT_EQ(file.Open(path, E_File_Read | E_File_Write | E_File_Text), 1);
        file.Write("line\n", 5);
        file.Close();
    }
    EXPECT_EQ(ReadFileBytes(path), "line\r\nline\r\n");

    JFile file;
    ASSERT_EQ(file.Open(path, E_File_Write | E_File_Binary), 1);
    file.Write("x", 1);
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "x");
}

TEST(JFileTest, ReopeningClosesThePreviousStream) {
    ScratchFolder folder(L"jfile");
    WriteFileBytes(folder / L"one", "1");
    WriteFileBytes(folder / L"two", "22");
    JFile file;
    ASSERT_EQ(file.Open(folder / L"one", E_File_Read | E_File_Binary), 1);
    ASSERT_EQ(file.Open(folder / L"two", E_File_Read | E_File_Binary), 1);
    // A size of 2 shows the stream now reads "two" and not "one". An error of 0 shows the second
    // open left no failure behind.
    EXPECT_EQ(file.GetSize(), 2);
    EXPECT_EQ(file.GetError(), 0);
    // The first file is no longer held open: it can be deleted.
    EXPECT_TRUE(DeleteFileW((folder / L"one").c_str()));
    file.Close();
}

// CreateDirectories returns 1 for a new chain, for a path with a trailing backslash and for a
// chain that already exists. It returns 0 for a path longer than MAX_PATH and makes nothing in
// that case.
TEST(FoldersTest, CreateDirectoriesMakesEveryLevelAndRefusesLongPaths) {
    ScratchFolder folder(L"dirs");
    EXPECT_EQ(CreateDirectories(folder / L"a\\b\\c"), 1);
    EXPECT_TRUE(FolderExists(folder / L"a\\b\\c"));
    EXPECT_EQ(CreateDirectories(folder / L"x\\y\\"), 1);
    EXPECT_TRUE(FolderExists(folder / L"x\\y"));
    EXPECT_EQ(CreateDirectories(folder / L"a\\b\\c"), 1);  // existing

    // The path is the scratch path plus a backslash, padded with 'd' to 261 characters, one more
    // than MAX_PATH. The resize trims it back to 261 if the scratch path was already longer.
    std::wstring longPath = folder.path() + L"\\";
    while (longPath.size() < 261) longPath += L"d";
    longPath.resize(261);
    EXPECT_EQ(CreateDirectories(longPath), 0);
    EXPECT_FALSE(FolderExists(longPath));

    // CreateParentDirectories makes only the folders before the last name. The file name itself
    // never becomes a folder.
    EXPECT_EQ(CreateParentDirectories(folder / L"p\\q\\file.txt"), 1);
    EXPECT_TRUE(FolderExists(folder / L"p\\q"));
    EXPECT_FALSE(FolderExists(folder / L"p\\q\\file.txt"));
}

// DeleteDirectory returns 1 once a tree with nested files is gone. It returns 0 for a folder that
// is not there, with or without a trailing backslash.
TEST(FoldersTest, DeleteDirectoryRemovesTreeAndReportsMissingFolder) {
    ScratchFolder folder(L"del");
    const std::wstring tree = folder / L"tree";
    CreateDirectories(tree + L"\\sub\\deeper");
    WriteFileBytes(tree + L"\\a.txt", "a");
    WriteFileBytes(tree + L"\\sub\\deeper\\b.txt", "b");
    EXPECT_EQ(DeleteDirectory(tree), 1);
    EXPECT_FALSE(FolderExists(tree));
    EXPECT_EQ(DeleteDirectory(tree), 0);
    EXPECT_EQ(DeleteDirectory(folder / L"missing\\"), 0);
}

// One read-only file does not fail the call, which still returns 1. The file stays, and so do the
// folders that hold it, while its free neighbour goes.
TEST(FoldersTest, DeleteDirectoryKeepsReadOnlyFileAndItsFolders) {
    ScratchFolder folder(L"del");
    const std::wstring tree = folder / L"tree";
    CreateDirectories(tree + L"\\keep");
    WriteFileBytes(tree + L"\\keep\\ro.txt", "r");
    WriteFileBytes(tree + L"\\gone.txt", "g");
    SetFileAttributesW((tree + L"\\keep\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DeleteDirectory(tree + L"\\"), 1);
    EXPECT_TRUE(FileExists(tree + L"\\keep\\ro.txt"));
    EXPECT_FALSE(FileExists(tree + L"\\gone.txt"));
    // The attribute is lifted again before the scratch folder goes out of scope.
    SetFileAttributesW((tree + L"\\keep\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FoldersTest, DeleteDirectoryRefusesEmptyRelativeAndRootPaths) {
    // Each of these would reach far past anything the installer made.
    ScratchFolder folder(L"del");
    // The witness beside the current folder must survive every refused path in the list.
    WriteFileBytes(folder / L"witness.txt", "w");
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    // The current folder is the scratch folder, so relative names such as "." and "sub\\dir" would
    // name entries inside it if they were not refused.
    SetCurrentDirectoryW(folder.path().c_str());
    // The list covers empty and relative names, a bare drive, drive roots (one on a drive that may
    // not exist), the current drive's root, and a root with a doubled backslash. Each must return
    // 0.
    for (const wchar_t* path : {L"", L".", L"relative", L"sub\\dir", L"C:", L"C:\\", L"Z:\\", L"\\", L"C:\\\\"}) {
        // The narrowed copy of the path is made only for the failure message.
        EXPECT_EQ(DeleteDirectory(path), 0) << "path: [" << std::string(path, path + wcslen(path)) << "]";
    }
    SetCurrentDirectoryW(previous);
    EXPECT_TRUE(FileExists(folder / L"witness.txt"));
}

namespace {
// Keeps each wide character's low byte, which is enough for the plain ASCII paths these tests
// build and print.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Asks the system's listing for the entry itself. A link counts as present whatever its target is,
// and whether or not the link can be followed.
bool IsListed(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}
}  // namespace

// A link inside the tree and a link at the top both point at "outside". The precious file there
// must survive both deletions. Both links must be of the same kind, so that the checks below hold
// for each.
TEST(FoldersTest, DeleteDirectoryNeverEntersLinks) {
    ScratchFolder folder(L"del");
    const std::wstring outside = folder / L"outside";
    CreateDirectories(outside);
    WriteFileBytes(outside + L"\\precious.txt", "p");
    const std::wstring tree = folder / L"tree";
    CreateDirectories(tree);
    WriteFileBytes(tree + L"\\own.txt", "o");
    const FolderLink inner = MakeFolderLink(tree + L"\\link", outside);
    if (inner == FolderLink::None) GTEST_SKIP() << "no folder link can be made here";
    const FolderLink top = MakeFolderLink(folder / L"toplink", outside);
    ASSERT_EQ(top, inner);

    // The return value is not checked here: what matters is what stays and what goes.
    DeleteDirectory(tree);
    EXPECT_FALSE(FileExists(tree + L"\\own.txt"));
    EXPECT_TRUE(FileExists(outside + L"\\precious.txt"));
    // A folder that is itself a link: the target stays.
    DeleteDirectory(folder / L"toplink");
    EXPECT_TRUE(FileExists(outside + L"\\precious.txt"));

    // Removal of the links is checked only for a Windows link. For any other kind, only the
    // survival of the target is asserted.
    if (inner == FolderLink::Windows) {
        // The links themselves go, and with the inner one the whole tree.
        EXPECT_FALSE(FolderExists(tree));
        EXPECT_FALSE(IsListed(folder / L"toplink"));
    }
}

// Only the entries named go, read-only ones and their trees included; a name
// is never a path or a pattern, a link is removed as a link, and a folder
// that is itself a link is not entered.
TEST(FoldersTest, DeleteFolderEntriesRemovesOnlyTheNamedEntries) {
    // The tree holds a.txt, a read-only "Sub" folder with a read-only file deep in it, a read-only
    // ro.dat and keep.txt. A file beside the tree and a file in "outside" act as witnesses.
    ScratchFolder folder(L"entries");
    const std::wstring outside = folder / L"outside";
    CreateDirectories(outside);
    WriteFileBytes(outside + L"\\precious.txt", "p");
    const std::wstring tree = folder / L"tree";
    CreateDirectories(tree + L"\\Sub\\deeper");
    WriteFileBytes(tree + L"\\a.txt", "a");
    WriteFileBytes(tree + L"\\Sub\\deeper\\ro.txt", "r");
    SetFileAttributesW((tree + L"\\Sub\\deeper\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((tree + L"\\Sub").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
    WriteFileBytes(tree + L"\\ro.dat", "r");
    SetFileAttributesW((tree + L"\\ro.dat").c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFileBytes(tree + L"\\keep.txt", "k");
    WriteFileBytes(folder / L"beside.txt", "b");
    const FolderLink link = MakeFolderLink(tree + L"\\link", outside);

    std::vector<std::wstring> remaining;
    // "A.TXT" and "sub" show that names match without regard to case. "missing" is simply absent.
    // The other names would reach past one named entry: a parent, a pattern, a trailing "..", a
    // relative path, a "?" wildcard or a stream. None of them may remove keep.txt or beside.txt,
    // and none is reported as remaining.
    EXPECT_TRUE(DeleteFolderEntries(tree,
                                    {L"A.TXT", L"sub", L"ro.dat", L"missing", L"..", L"*", L"keep.txt\\..",
                                     L"..\\beside.txt", L"k?ep.txt", L"keep.txt:stream"},
                                    &remaining));
    std::string left;
    // Joins the remaining names only for the failure message.
    for (const std::wstring& name : remaining) left += std::string(name.begin(), name.end()) + " ";
    EXPECT_TRUE(remaining.empty()) << left;
    for (const wchar_t* gone : {L"\\a.txt", L"\\Sub", L"\\ro.dat"}) EXPECT_FALSE(IsListed(tree + gone)) << gone;
    EXPECT_TRUE(FileExists(tree + L"\\keep.txt"));
    EXPECT_TRUE(FileExists(folder / L"beside.txt"));
    EXPECT_TRUE(FileExists(outside + L"\\precious.txt"));
    // A link named goes as a link (where the system can remove it: a Unix
    // link seen through Wine stays and is told), its target never entered.
    if (link != FolderLink::None) {
        // The remaining list from the earlier call is reused. It must be empty exactly when the
        // link is no longer listed, so it reports the named entry that stayed and nothing else.
        EXPECT_TRUE(DeleteFolderEntries(tree, {L"link"}, &remaining));
        EXPECT_TRUE(FileExists(outside + L"\\precious.txt"));
        EXPECT_EQ(remaining.empty(), !IsListed(tree + L"\\link"));
        if (link == FolderLink::Windows) EXPECT_FALSE(IsListed(tree + L"\\link"));
        // Records on the host which way the link case went, since only a Windows link is required
        // to go.
        printf("  a link of kind %d %s\n", static_cast<int>(link), remaining.empty() ? "went" : "stayed");
    }

    // A file held open without sharing its deletion stays, and is told.
    HANDLE held = CreateFileW((tree + L"\\keep.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // keep.txt is held open with no sharing, so its deletion fails. The call still returns true
    // because the folder was listed, and it names the entry in remaining. The return reports on
    // the folder, while remaining reports on the entries.
    EXPECT_TRUE(DeleteFolderEntries(tree, {L"keep.txt"}, &remaining));
    CloseHandle(held);
    EXPECT_EQ(remaining, std::vector<std::wstring>{L"keep.txt"});

    // A folder that is itself a link, a missing folder, a root.
    if (link != FolderLink::None) {
        const FolderLink top = MakeFolderLink(folder / L"toplink", outside);
        ASSERT_EQ(top, link);
        // Called on a folder that is itself a link, the call returns false and leaves the target's
        // file in place.
        EXPECT_FALSE(DeleteFolderEntries(folder / L"toplink", {L"precious.txt"}));
        EXPECT_TRUE(FileExists(outside + L"\\precious.txt"));
    }
    // A missing folder returns true with nothing remaining: nothing is there, so nothing was left.
    // A root and a relative path return false.
    EXPECT_TRUE(DeleteFolderEntries(folder / L"missing", {L"a.txt"}, &remaining));
    EXPECT_TRUE(remaining.empty());
    EXPECT_FALSE(DeleteFolderEntries(L"C:\\", {L"windows"}));
    EXPECT_FALSE(DeleteFolderEntries(L"relative", {L"a.txt"}));
}

// Resolved folders use backslashes and have no doubled or trailing separator. "." and ".." are
// applied to the text, and a ".." past the first level stops at the root, so
// "C:\\a\\..\\..\\..\\b" gives "C:\\b". The drive letter keeps its case. A result that would be a
// root gives "", as does a path relative to the current folder or drive, a device or verbatim
// prefix, or any of "*", "?" and "<". For a UNC path, "\\\\server\\share" counts as the root.
TEST(FoldersTest, ResolveDeletableFolderGivesTheFolderThePathReallyNames) {
    struct Case { const wchar_t* path; const wchar_t* resolved; };  // "" means refused
    const Case cases[] = {
        {L"C:\\a\\b", L"C:\\a\\b"},
        {L"C:/a/b/", L"C:\\a\\b"},
        {L"C:\\a\\b\\\\", L"C:\\a\\b"},
        {L"C:\\a\\.\\b\\.", L"C:\\a\\b"},
        {L"C:\\a\\c\\..\\b", L"C:\\a\\b"},
        {L"C:\\a\\..\\..\\..\\b", L"C:\\b"},
        {L"c:\\a", L"c:\\a"},
        {L"\\\\server\\share\\a", L"\\\\server\\share\\a"},
        {L"//server/share/a/", L"\\\\server\\share\\a"},
        // Walks out to a root.
        {L"C:\\a\\..", L""},
        {L"C:/a/..", L""},
        {L"C:\\a\\.\\..\\", L""},
        {L"C:\\a\\..\\.", L""},
        {L"C:\\a\\b\\..\\..", L""},
        {L"\\\\server\\share\\a\\..", L""},
        // Roots, and paths whose meaning depends on the current folder or drive.
        {L"C:\\", L""}, {L"C:/", L""}, {L"C:\\\\", L""}, {L"C:", L""}, {L"C:a", L""}, {L"\\a", L""},
        {L"/a", L""}, {L"a", L""}, {L".", L""}, {L"..", L""}, {L"", L""},
        {L"\\\\server\\share", L""}, {L"\\\\server\\share\\", L""}, {L"\\\\server", L""},
        // Device and verbatim forms skip the system's path rules.
        {L"\\\\?\\C:\\a", L""}, {L"\\\\.\\C:\\a", L""}, {L"//?/C:/a", L""}, {L"//./C:/a", L""},
        {L"\\\\?\\UNC\\server\\share\\a", L""}, {L"\\??\\C:\\a", L""},
        // Wildcards would list other entries than the one named.
        {L"C:\\a\\*", L""}, {L"C:\\a?", L""}, {L"C:\\a<", L""}, {L"C:\\a\\*\\..", L""},
    };
    // The narrowed path is part of the message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveDeletableFolder(c.path), c.resolved) << "path: [" << Narrow(c.path) << "]";
}

namespace {

// What one deletion may touch: below the scratch drive's root a witness file,
// the tree "x" and a folder "outside" that "link" points at.
struct DeletionCase {
    const wchar_t* path;  // "%D" stands for the scratch drive ("P:")
    // Refused: the call returns 0 and x is untouched. DeletesX: the call returns 1 and x is gone.
    // RemovesOnlyTheLink: x and outside stay, and a Windows link must be gone with a return of 1.
    enum Effect { Refused, DeletesX, RemovesOnlyTheLink } effect;
};

// Replaces every "%D". The search starts again from the beginning after each replacement: with
// "P:", "\\\\?\\%D\\x" becomes "\\\\?\\P:\\x".
std::wstring OnDrive(const std::wstring& path, const std::wstring& drive) {
    std::wstring out = path;
    for (size_t at = out.find(L"%D"); at != std::wstring::npos; at = out.find(L"%D"))
        out.replace(at, 2, drive);
    return out;
}

}  // namespace

// The drive letter makes "root" a drive root. That way the root-naming and walk-out spellings in
// the table are tried against a real root that holds nothing of value.
TEST(FoldersTest, DeleteDirectoryActsOnTheResolvedFolderAndNeverThroughALink) {
    ScratchFolder folder(L"del-table");
    const std::wstring root = folder / L"root";
    CreateDirectories(root);
    ScratchDrive scratch(root);
    // Without a drive letter, no row of the table can be tried, so the test fails instead of
    // passing empty.
    ASSERT_FALSE(scratch.drive().empty()) << "no drive letter could be defined";
    const std::wstring drive = scratch.drive();
    CreateDirectories(root + L"\\outside");
    WriteFileBytes(root + L"\\outside\\precious.txt", "p");
    WriteFileBytes(root + L"\\witness.txt", "w");
    // A link kind of None skips every RemovesOnlyTheLink row below.
    const FolderLink link = MakeFolderLink(root + L"\\link", root + L"\\outside");

    // The rows cover spellings that must be refused, that must resolve to x (including one that
    // passes through "outside\\.."), and that must resolve to the link (including
    // "x\\..\\link\\.", which names x on the way).
    const DeletionCase cases[] = {
        {L"", DeletionCase::Refused},
        {L".", DeletionCase::Refused},
        {L"..", DeletionCase::Refused},
        {L"sub", DeletionCase::Refused},
        {L"%D", DeletionCase::Refused},
        {L"%Dsub", DeletionCase::Refused},
        {L"\\x", DeletionCase::Refused},
        {L"%D\\", DeletionCase::Refused},
        {L"%D/", DeletionCase::Refused},
        {L"%D\\x\\..", DeletionCase::Refused},
        {L"%D/x/..", DeletionCase::Refused},
        {L"%D\\x\\.\\..\\", DeletionCase::Refused},
        {L"%D\\x\\..\\.", DeletionCase::Refused},
        {L"%D\\x\\sub\\..\\..", DeletionCase::Refused},
        {L"%D\\x\\..\\..\\..", DeletionCase::Refused},
        {L"\\\\?\\%D\\x", DeletionCase::Refused},
        {L"\\\\.\\%D\\x", DeletionCase::Refused},
        {L"\\\\?\\%D\\", DeletionCase::Refused},
        {L"%D\\x\\*", DeletionCase::Refused},
        {L"%D\\*", DeletionCase::Refused},
        {L"%D\\x", DeletionCase::DeletesX},
        {L"%D\\x\\", DeletionCase::DeletesX},
        {L"%D\\x\\\\", DeletionCase::DeletesX},
        {L"%D/x/", DeletionCase::DeletesX},
        {L"%D\\x\\.", DeletionCase::DeletesX},
        {L"%D\\x\\sub\\..", DeletionCase::DeletesX},
        {L"%D/x/sub/../", DeletionCase::DeletesX},
        {L"%D\\outside\\..\\x", DeletionCase::DeletesX},
        {L"%D\\link", DeletionCase::RemovesOnlyTheLink},
        {L"%D\\link\\", DeletionCase::RemovesOnlyTheLink},
        {L"%D\\link\\.", DeletionCase::RemovesOnlyTheLink},
        {L"%D/link/", DeletionCase::RemovesOnlyTheLink},
        {L"%D\\x\\..\\link\\.", DeletionCase::RemovesOnlyTheLink},
    };
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    for (const DeletionCase& c : cases) {
        if (c.effect == DeletionCase::RemovesOnlyTheLink && link == FolderLink::None) continue;
        // A Windows link removed by the row before is made again, and it must be of the same kind
        // as before.
        if (c.effect == DeletionCase::RemovesOnlyTheLink && !IsListed(root + L"\\link")) {
            // A real link went with the case before; the next one gets a new one.
            ASSERT_EQ(MakeFolderLink(root + L"\\link", root + L"\\outside"), link);
        }
        // x and its files are made anew on every row, since any DeletesX row removes them.
        CreateDirectories(root + L"\\x\\sub");
        WriteFileBytes(root + L"\\x\\inner.txt", "i");
        WriteFileBytes(root + L"\\x\\sub\\deep.txt", "d");
        // Relative and drive-relative paths would name the drive's root from here.
        SetCurrentDirectoryW((drive + L"\\").c_str());
        const std::wstring path = OnDrive(c.path, drive);
        const int result = DeleteDirectory(path);
        // The previous folder is restored right after the call, so the process never stays on the
        // scratch drive beyond one deletion.
        SetCurrentDirectoryW(previous);

        const std::string name = "path: [" + Narrow(path) + "]";
        // These two witnesses must survive every row, refused or not.
        EXPECT_TRUE(FileExists(root + L"\\witness.txt")) << name;
        EXPECT_TRUE(FileExists(root + L"\\outside\\precious.txt")) << name;
        switch (c.effect) {
            case DeletionCase::Refused:
                EXPECT_EQ(result, 0) << name;
                EXPECT_TRUE(FileExists(root + L"\\x\\sub\\deep.txt")) << name;
                break;
            case DeletionCase::DeletesX:
                EXPECT_EQ(result, 1) << name;
                EXPECT_FALSE(FolderExists(root + L"\\x")) << name;
                break;
            case DeletionCase::RemovesOnlyTheLink:
                // Here x's contents always stay. The result and the link's removal are checked
                // only for a Windows link.
                EXPECT_TRUE(FileExists(root + L"\\x\\sub\\deep.txt")) << name;
                // Wine cannot remove the Unix link it lists; a Windows link goes.
                if (link == FolderLink::Windows) {
                    EXPECT_EQ(result, 1) << name;
                    EXPECT_FALSE(IsListed(root + L"\\link")) << name;
                }
                break;
        }
    }
}

// Only files are listed, as full paths with a single backslash after the folder, although the
// folder is passed with a trailing one. Folders whose names start with a dot are skipped, and a
// missing folder gives -1. The result is sorted because listing order is not fixed.
TEST(FoldersTest, ListFilesRecursiveSkipsDotFolders) {
    ScratchFolder folder(L"list");
    CreateDirectories(folder / L"sub\\deep");
    CreateDirectories(folder / L".hidden");
    WriteFileBytes(folder / L"a.txt", "a");
    WriteFileBytes(folder / L"sub\\deep\\b.txt", "b");
    WriteFileBytes(folder / L".hidden\\c.txt", "c");
    std::vector<std::wstring> files;
    EXPECT_EQ(ListFilesRecursive(folder.path() + L"\\", files), 0);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], folder / L"a.txt");
    EXPECT_EQ(files[1], folder / L"sub\\deep\\b.txt");
    EXPECT_EQ(ListFilesRecursive(folder / L"missing\\", files), -1);
}

TEST(FoldersTest, DeleteMatchingEntriesRemovesOnlyMatchingNames) {
    ScratchFolder folder(L"match");
    CreateDirectories(folder / L"data\\cache_old\\x");
    WriteFileBytes(folder / L"data\\cache_old\\x\\f", "f");
    WriteFileBytes(folder / L"data\\cache.bin", "c");
    WriteFileBytes(folder / L"data\\keep.txt", "k");
    // Matches inside "data" below the scratch path. Both the folder with its tree and the file,
    // whose names begin with "cache", go, while keep.txt stays.
    DeleteMatchingEntries(folder.path(), L"data", L"cache");
    EXPECT_FALSE(FolderExists(folder / L"data\\cache_old"));
    EXPECT_FALSE(FileExists(folder / L"data\\cache.bin"));
    EXPECT_TRUE(FileExists(folder / L"data\\keep.txt"));
    EXPECT_TRUE(FolderExists(folder / L"data"));  // not empty, so it stays
}

TEST(FoldersTest, WriteMiniDumpCreatesDumpFile) {
    ScratchFolder folder(L"dump");
    const std::wstring path = folder / L"crash.dmp";
    // Old contents are written first, so the signature check below proves the dump replaced them.
    WriteFileBytes(path, "old contents");
    // A null first argument still yields a dump. The test is skipped where the system call fails
    // on the host.
    if (!WriteMiniDump(nullptr, path)) GTEST_SKIP() << "MiniDumpWriteDump failed here: " << GetLastError();
    const std::string bytes = ReadFileBytes(path);
    // A dump file begins with the signature "MDMP".
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");
}

// ---- Entries reached by their exact names, and removed aside ---------------------

namespace {

// The form of a full path the system takes as written, for names that end in
// a dot or a blank.
std::wstring Exact(const std::wstring& path) { return L"\\\\?\\" + path; }

// Creates or truncates the file through the exact form, so a trailing dot or blank stays in its
// name. Returns true only when every byte was written.
bool WriteExact(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(Exact(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// Compares each listed name exactly, with case, and stops at the first match. "." and ".." are
// listed too but never match the names used here.
bool ListedExactly(const std::wstring& folder, const std::wstring& name) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool listed = false;
    do listed = listed || name == entry.cFileName;
    while (!listed && FindNextFileW(find, &entry));
    FindClose(find);
    return listed;
}

// The names a folder lists, without "." and "..", sorted.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    // A missing folder gives an empty list. Sorting lets the result compare against expected
    // vectors whatever the listing order.
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Builds text only for failure messages and printed notes.
std::string Joined(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += Narrow(name) + " ";
    return text;
}

}  // namespace

// The system drops the dots and blanks at the end of a plain path's last
// name, so "keep." named plainly is the user's "keep": both removals reach
// the entry the listing named, and nothing beside it.
TEST(FoldersTest, AnEntryWhoseNameEndsInADotOrABlankIsRemovedByItsExactName) {
    // Each case makes an entry whose name ends in a dot or a blank, and next to it a plainly named
    // twin holding "the user's". After removal, only the twin may be listed, with its contents
    // unchanged. The folder cases also hold an "inner." file that must go with its folder.
    const struct {
        const char* name;
        std::wstring entry;  // removed
        std::wstring beside; // stays
        bool folder;
        bool aside;          // through RemoveFolderEntriesAside, else DeleteFolderEntries
    } cases[] = {
        {"a file ending in a dot", L"keep.", L"keep", false, false},
        {"a file ending in a blank", L"keep ", L"keep", false, false},
        {"a folder ending in a dot, with its tree", L"Data.", L"Data", true, false},
        {"moved aside: a file ending in a dot", L"keep.", L"keep", false, true},
        {"moved aside: a folder ending in a blank", L"Data ", L"Data", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so that no case sees another's entries.
        ScratchFolder folder(L"exact");
        const std::wstring entry = folder / c.entry, beside = folder / c.beside;
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(Exact(entry).c_str(), nullptr));
            ASSERT_TRUE(WriteExact(entry + L"\\inner.", "the product's"));
            ASSERT_TRUE(CreateDirectoryW(beside.c_str(), nullptr));
            ASSERT_TRUE(WriteFileBytes(beside + L"\\inner", "the user's"));
        } else {
            ASSERT_TRUE(WriteExact(entry, "the product's"));
            ASSERT_TRUE(WriteFileBytes(beside, "the user's"));
        }
        // Confirms the exact name really exists before removal, so a pass cannot come from an
        // entry that was never made.
        ASSERT_TRUE(ListedExactly(folder.path(), c.entry));
        if (c.aside) {
            RestartOperationsKept restartOperations;
            // The entry is both asked for and required to go, so it must be removed and not be
            // left for a restart.
            const FolderEntriesRemoval removal = RemoveFolderEntriesAside(folder.path(), {c.entry}, {c.entry});
            EXPECT_TRUE(removal.listed);
            EXPECT_TRUE(removal.stuck.empty()) << Narrow(removal.stuck);
            EXPECT_TRUE(removal.atRestart.empty()) << Joined(removal.atRestart);
        } else {
            std::vector<std::wstring> remaining;
            EXPECT_TRUE(DeleteFolderEntries(folder.path(), {c.entry}, &remaining));
            EXPECT_TRUE(remaining.empty()) << Joined(remaining);
        }
        EXPECT_EQ(Listing(folder.path()), std::vector<std::wstring>{c.beside});
        EXPECT_EQ(ReadFileBytes(c.folder ? beside + L"\\inner" : beside), "the user's");
    }
}

// Every entry asked for is moved aside before any is removed, so an entry in
// use that must go is known while everything is still in place. Each way the
// removal can end: all gone; stopped by an entry that must go and cannot be
// moved (every entry back under its name); an entry that may stay, left for
// the next restart under its own name; a folder moved aside whose entry is
// still in use, left for the next restart under its fresh name (what it
// holds first); and the folders it never acts on.
TEST(FoldersTest, RemovingEntriesAsideLearnsFirstWhetherEachCanGo) {
    // Windows renames no folder that holds an open file; Wine does.
    const bool folderWithOpenFileRenames = FolderHoldingAnOpenFileRenames();
    // Records the host's behaviour, since the fourth case expects a different end on each.
    printf("  a folder holding an open file %s renamed here\n", folderWithOpenFileRenames ? "is" : "is not");
    // How a case ends maps to the result. listed is false only for NotListed, stuck is set only
    // for Stuck, and atRestart is filled only for AtRestart.
    enum class End { AllGone, Stuck, AtRestart, NotListed };
    struct Case {
        const char* name;
        const wchar_t* held;      // held open without sharing its deletion, below the folder
        std::vector<std::wstring> mustGo;
        End end;
        std::vector<std::wstring> gone, kept;  // entries of the folder afterwards
    };
    // The four entries asked for in every case. mine.txt is never named and must survive every
    // case with its contents.
    const std::vector<std::wstring> names = {L"a.txt", L"ro.dat", L"Data", L"orvane.tmp"};
    const Case cases[] = {
        {"free entries go, read-only ones and their trees too", nullptr, names, End::AllGone,
         {L"a.txt", L"ro.dat", L"Data", L"orvane.tmp"}, {L"mine.txt"}},
        {"an entry that must go, held open", L"a.txt", names, End::Stuck, {},
         {L"a.txt", L"ro.dat", L"Data", L"orvane.tmp", L"mine.txt"}},
        {"an entry that may stay, held open", L"orvane.tmp", {L"a.txt", L"ro.dat", L"Data"}, End::AtRestart,
         {L"a.txt", L"ro.dat", L"Data"}, {L"orvane.tmp", L"mine.txt"}},
        {"a folder that must go, an entry in it held open", L"Data\\readme.txt", names,
         folderWithOpenFileRenames ? End::AtRestart : End::Stuck,
         folderWithOpenFileRenames ? std::vector<std::wstring>{L"a.txt", L"ro.dat", L"Data", L"orvane.tmp"}
                                   : std::vector<std::wstring>{},
         folderWithOpenFileRenames ? std::vector<std::wstring>{L"mine.txt"}
                                   : std::vector<std::wstring>{L"a.txt", L"ro.dat", L"Data", L"orvane.tmp"}},
        {"the folder itself held so that it cannot be listed", L"", names, End::NotListed, {},
         {L"a.txt", L"ro.dat", L"Data", L"orvane.tmp", L"mine.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder(L"aside");
        CreateDirectories(folder / L"Data\\Sub");
        ASSERT_TRUE(WriteFileBytes(folder / L"a.txt", "a"));
        ASSERT_TRUE(WriteFileBytes(folder / L"ro.dat", "r"));
        ASSERT_TRUE(WriteFileBytes(folder / L"Data\\readme.txt", "d"));
        ASSERT_TRUE(WriteFileBytes(folder / L"Data\\Sub\\ro.txt", "s"));
        ASSERT_TRUE(WriteFileBytes(folder / L"orvane.tmp", "t"));
        ASSERT_TRUE(WriteFileBytes(folder / L"mine.txt", "the user's"));
        for (const wchar_t* name : {L"ro.dat", L"Data\\Sub\\ro.txt"})
            SetFileAttributesW((folder / name).c_str(), FILE_ATTRIBUTE_READONLY);
        const std::vector<std::wstring> before = Listing(folder.path());
        // nullptr means nothing is held. An empty name means the folder itself is opened with no
        // sharing; FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened. Any other name is a
        // file opened with read sharing only, which denies both deletion and renaming.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.held && !*c.held)
            held = CreateFileW(folder.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        else if (c.held)
            held = CreateFileW((folder / c.held).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        // A case that needs a handle fails here, rather than running without one.
        ASSERT_TRUE(!c.held || held != INVALID_HANDLE_VALUE);

        RestartOperationsKept restartOperations;
        const FolderEntriesRemoval removal = RemoveFolderEntriesAside(folder.path(), names, c.mustGo);
        // The handle is closed right after the call, so the checks see exactly what the call left
        // and the entries can be cleaned up afterwards.
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        const std::vector<std::wstring> after = Listing(folder.path());
        printf("  left: %s; at the next restart: %s\n", Joined(after).c_str(), Joined(removal.atRestart).c_str());
        // std::count serves as a truth value: zero means a name is gone, nonzero means it is kept.
        for (const std::wstring& name : c.gone)
            EXPECT_FALSE(std::count(after.begin(), after.end(), name)) << Narrow(name);
        for (const std::wstring& name : c.kept)
            EXPECT_TRUE(std::count(after.begin(), after.end(), name)) << Narrow(name);
        // No entry may fail to return to its name, and none may fail to be scheduled, in any case.
        EXPECT_TRUE(removal.notBack.empty()) << Joined(removal.notBack);
        EXPECT_TRUE(removal.notScheduled.empty()) << Joined(removal.notScheduled);
        EXPECT_EQ(removal.listed, c.end != End::NotListed);
        EXPECT_EQ(removal.stuck.empty(), c.end != End::Stuck) << Narrow(removal.stuck);
        switch (c.end) {
            case End::AllGone:
                EXPECT_TRUE(removal.atRestart.empty()) << Joined(removal.atRestart);
                EXPECT_EQ(after, std::vector<std::wstring>{L"mine.txt"});
                break;
            case End::Stuck:
            case End::NotListed:
                // Everything in place: names, contents, attributes.
                EXPECT_EQ(after, before);
                EXPECT_EQ(ReadFileBytes(folder / L"a.txt"), "a");
                EXPECT_EQ(ReadFileBytes(folder / L"Data\\Sub\\ro.txt"), "s");
                EXPECT_TRUE(GetFileAttributesW((folder / L"ro.dat").c_str()) & FILE_ATTRIBUTE_READONLY);
                EXPECT_TRUE(removal.atRestart.empty()) << Joined(removal.atRestart);
                if (c.end == End::Stuck) {
                    // stuck names the top-level entry, the part of the held path before its first
                    // backslash. For "Data\\readme.txt" that is "Data", and for "a.txt" it is the
                    // whole name.
                    EXPECT_EQ(removal.stuck, std::wstring(c.held).substr(0, std::wstring(c.held).find(L'\\')));
                    EXPECT_EQ(removal.stuckError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
                }
                break;
            case End::AtRestart: {
                // Each entry left is one the system removes when it starts,
                // what a folder holds before the folder.
                ASSERT_FALSE(removal.atRestart.empty());
                // For each name left for restart, the test collects the indices of the pending
                // operations whose paths end in that name. Ascending indices mean the held file is
                // removed before the folder that holds it.
                std::vector<size_t> order;
                const auto operations = PendingRestartOperations();
                for (const std::wstring& name : removal.atRestart) {
                    EXPECT_TRUE(RemovalAtRestartPending(folder / name)) << Narrow(name);
                    for (size_t i = 0; i < operations.size(); ++i) {
                        const std::wstring& path = operations[i].first;
                        if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0)
                            order.push_back(i);
                    }
                }
                EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
                const std::wstring first = removal.atRestart.front();
                // The entry that may stay is left under its own name and is the only one left. In
                // the other AtRestart case, the folder was moved aside.
                if (std::wstring(c.held) == L"orvane.tmp") {
                    EXPECT_EQ(removal.atRestart, std::vector<std::wstring>{L"orvane.tmp"});
                } else {
                    // The folder under its fresh name: its held file, then itself.
                    ASSERT_EQ(removal.atRestart.size(), 2u) << Joined(removal.atRestart);
                    // The first entry is the held file inside the folder's new name, and the
                    // second is that folder. The file's contents are still readable there.
                    EXPECT_EQ(removal.atRestart[0], removal.atRestart[1] + L"\\readme.txt");
                    EXPECT_EQ(ReadFileBytes(folder / removal.atRestart[0]), "d");
                    EXPECT_EQ(after.size(), 2u) << "the user's file and the folder moved aside";
                }
                break;
            }
        }
        EXPECT_EQ(ReadFileBytes(folder / L"mine.txt"), "the user's");
        // Read-only attributes are lifted so the scratch folder can be emptied after each case.
        for (const std::wstring& name : after) SetFileAttributesW((folder / name).c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW((folder / L"Data\\Sub\\ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
    }

    // Folders it never acts on: a missing one holds nothing; a root, a
    // relative path and a folder that is a link are refused.
    ScratchFolder folder(L"aside-refused");
    // A missing folder counts as listed with nothing stuck, since nothing is there to remove.
    FolderEntriesRemoval missing = RemoveFolderEntriesAside(folder / L"missing", names, names);
    EXPECT_TRUE(missing.listed);
    EXPECT_TRUE(missing.stuck.empty());
    // A root and a relative path are refused, which shows as listed being false.
    EXPECT_FALSE(RemoveFolderEntriesAside(L"C:\\", {L"windows"}, {L"windows"}).listed);
    EXPECT_FALSE(RemoveFolderEntriesAside(L"relative", {L"a.txt"}, {L"a.txt"}).listed);
    CreateDirectories(folder / L"outside");
    WriteFileBytes(folder / L"outside\\a.txt", "a");
    if (MakeFolderLink(folder / L"link", folder / L"outside") != FolderLink::None) {
        // A folder that is itself a link is refused, and its target's file stays.
        EXPECT_FALSE(RemoveFolderEntriesAside(folder / L"link", {L"a.txt"}, {L"a.txt"}).listed);
        EXPECT_TRUE(FileExists(folder / L"outside\\a.txt"));
    }
}
