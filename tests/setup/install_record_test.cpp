// The install record beside the uninstaller: what it holds when read back,
// when it counts, how it is written, and what the emptying plans from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "InstallFolder.h"
#include "PackageHeader.h"
#include "ProductConfig.h"
#include "TestSupport.h"
#include "Text.h"

using namespace testing_support;

namespace {

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
    std::sort(names.begin(), names.end());
    return names;
}

bool Holds(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Joined(const std::vector<std::wstring>& names) {
    std::string text;
    for (const std::wstring& name : names) text += WideToUtf8(name) + " | ";
    return text;
}

// An install's folder: the uninstaller header naming the product, or
// another product, or none.
bool PutHeader(const std::wstring& folder, const std::string& productName) {
    PackageHeader header;
    PackageHeader::SetFieldText(header.productName, productName);
    return WriteHeaderFile((folder + L"\\" + kUninstallerHeaderName).c_str(), header) == S_OK;
}

PackageHeader OurHeader() {
    PackageHeader header;
    PackageHeader::SetFieldText(header.productName, ProductConfig::GetProductName());
    return header;
}

}  // namespace

// Every name an install writes into its record is read back, whatever it
// begins with and whatever script it is in: only the first line is a remark.
// A top-level entry whose name begins with "#" lost on the way back would
// stop every later update as a user's entry and keep the uninstall from
// removing it.
TEST(InstallRecordTest, EveryRecordedNameIsReadBack) {
    ScratchFolder folder(L"record");
    ASSERT_TRUE(PutHeader(folder.path(), ProductConfig::GetProductName()));
    const std::vector<std::wstring> written = {L"#notes",     L"# two words", L"orvane.exe", L"Données",
                                               L"日本語.dll", L"Ünïcode Ordner", L"keep.",     L"#"};
    ASSERT_TRUE(WriteInstallRecord(folder.path(), written));
    const std::string text = ReadFileBytes(folder / kInstallRecordName);
    EXPECT_EQ(text[0], '#') << "a remark first";
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";
    EXPECT_NE(text.find("\r\n#notes\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n" + WideToUtf8(L"日本語.dll") + "\r\n"), std::string::npos) << text;

    std::vector<std::wstring> read;
    ASSERT_TRUE(ReadInstallRecord(folder.path(), OurHeader(), read));
    std::vector<std::wstring> expected = written;
    expected.push_back(kInstallRecordName);
    EXPECT_EQ(Sorted(read), Sorted(expected)) << Joined(read);

    // What the update and the uninstall make of it: the entry the record
    // names goes, and does not stop the update as a user's entry would.
    ASSERT_TRUE(WriteFileBytes(folder / L"#notes", "the product's"));
    ASSERT_TRUE(WriteFileBytes(folder / L"日本語.dll", "the product's"));
    const FolderEmptying plan = PlanFolderEmptying(folder.path(), OurHeader(), {L"#notes", L"日本語.dll"});
    EXPECT_TRUE(plan.listed);
    EXPECT_TRUE(plan.recorded);
    EXPECT_TRUE(plan.blocking.empty()) << Joined(plan.blocking);
    EXPECT_TRUE(Holds(plan.present, L"#notes")) << Joined(plan.present);
    EXPECT_TRUE(Holds(plan.present, L"日本語.dll")) << Joined(plan.present);
    EXPECT_TRUE(Holds(UninstallEntryNames(folder.path(), OurHeader()), L"#notes"));
}

// Records as they may lie on the disk: the first line is a remark only when
// it begins with "#"; every later line is a name, "#" or not; line ends of
// either kind; a line that is no plain name is never acted on.
TEST(InstallRecordTest, OnlyTheFirstLineIsARemark) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::wstring> names;  // besides the record's own
    } cases[] = {
        {"a remark, then names that begin with #", "# remark\r\n#hash\r\nname\r\n", {L"#hash", L"name"}},
        {"line feeds alone, no last line end", "# remark\n#hash\nname", {L"#hash", L"name"}},
        {"no remark: the first line is a name", "name\r\n#second\r\n", {L"name", L"#second"}},
        {"a remark alone", "# remark\r\n", {}},
        {"empty lines and what is no plain name", "# remark\r\n\r\n..\r\nsub\\x\r\na:b\r\n*\r\nok\r\n", {L"ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder(L"record-text");
        ASSERT_TRUE(PutHeader(folder.path(), ProductConfig::GetProductName()));
        ASSERT_TRUE(WriteFileBytes(folder / kInstallRecordName, c.text));
        std::vector<std::wstring> read;
        ASSERT_TRUE(ReadInstallRecord(folder.path(), OurHeader(), read));
        std::vector<std::wstring> expected = c.names;
        expected.push_back(kInstallRecordName);
        EXPECT_EQ(Sorted(read), Sorted(expected)) << Joined(read);
    }
}

// A record says what the product wrote only beside the uninstaller header
// naming the product: another program's "uninstall.exe.lst", or one left
// where the header is gone, must not make a user's entry the product's. The
// update then removes only the package's names and the road's own, and the
// uninstall only the road's own and the product's files.
TEST(InstallRecordTest, ARecordCountsOnlyBesideTheHeaderNamingTheProduct) {
    enum class Header { Ours, None, Another, CutShort };
    const struct {
        const char* name;
        Header header;
        bool counts;
    } cases[] = {
        {"the header names the product", Header::Ours, true},
        {"no header", Header::None, false},
        {"the header names another product", Header::Another, false},
        {"the header is cut short", Header::CutShort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder(L"record-header");
        bool headerPut = true;
        if (c.header == Header::Ours) headerPut = PutHeader(folder.path(), ProductConfig::GetProductName());
        if (c.header == Header::Another) headerPut = PutHeader(folder.path(), "Someone Else's");
        if (c.header == Header::CutShort) headerPut = WriteFileBytes(folder / kUninstallerHeaderName, "short");
        ASSERT_TRUE(headerPut);
        ASSERT_TRUE(WriteInstallRecord(folder.path(), {L"mine.txt", L"orvane.exe"}));
        ASSERT_TRUE(WriteFileBytes(folder / L"mine.txt", "the user's"));
        ASSERT_TRUE(WriteFileBytes(folder / L"orvane.exe", "earlier"));

        std::vector<std::wstring> read;
        EXPECT_EQ(ReadInstallRecord(folder.path(), OurHeader(), read), c.counts);
        EXPECT_EQ(Holds(read, L"mine.txt"), c.counts) << Joined(read);
        const FolderEmptying plan = PlanFolderEmptying(folder.path(), OurHeader(), {L"orvane.exe"});
        EXPECT_EQ(plan.recorded, c.counts);
        EXPECT_EQ(Holds(plan.remove, L"mine.txt"), c.counts) << Joined(plan.remove);
        EXPECT_TRUE(Holds(plan.remove, L"orvane.exe")) << Joined(plan.remove);
        EXPECT_EQ(Holds(UninstallEntryNames(folder.path(), OurHeader()), L"mine.txt"), c.counts);
    }
}

// The record is written whole or not at all: into a new file beside it,
// then moved over the old one. Whatever keeps that from finishing leaves the
// old record as it was and no new file behind, and says so.
TEST(InstallRecordTest, ARecordIsWrittenWholeOrNotAtAll) {
    const std::wstring newName = std::wstring(kInstallRecordName) + L".new";
    enum class Block { None, RecordHeld, FolderInTheNewFilesPlace, NoFolder };
    const struct {
        const char* name;
        Block block;
    } cases[] = {
        {"nothing in the way", Block::None},
        {"the old record held open without sharing its deletion", Block::RecordHeld},
        {"a folder in the new file's place", Block::FolderInTheNewFilesPlace},
        {"the folder is gone", Block::NoFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch(L"record-write");
        const std::wstring folder = c.block == Block::NoFolder ? scratch / L"gone" : scratch.path();
        const std::string old = "# the old record\r\norvane.exe\r\nData\r\n";
        if (c.block != Block::NoFolder) {
            ASSERT_TRUE(WriteFileBytes(folder + L"\\" + kInstallRecordName, old));
        }
        if (c.block == Block::FolderInTheNewFilesPlace) {
            ASSERT_TRUE(CreateDirectoryW((folder + L"\\" + newName).c_str(), nullptr));
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.block == Block::RecordHeld) {
            held = CreateFileW((folder + L"\\" + kInstallRecordName).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        const bool written = WriteInstallRecord(folder, {L"orvane.exe", L"Data", L"orvane32.dll"});
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        EXPECT_EQ(written, c.block == Block::None);
        const std::string now = ReadFileBytes(folder + L"\\" + kInstallRecordName);
        if (written) {
            EXPECT_NE(now.find("\r\norvane32.dll\r\n"), std::string::npos) << now;
        } else if (c.block != Block::NoFolder) {
            EXPECT_EQ(now, old) << "the old record, whole";
        }
        EXPECT_FALSE(FileExists(folder + L"\\" + newName)) << "no new file left behind";
        EXPECT_EQ(FolderExists(folder + L"\\" + newName), c.block == Block::FolderInTheNewFilesPlace)
            << "a folder that is not the record's own stays";
        EXPECT_EQ(FolderExists(folder), c.block != Block::NoFolder);
    }
}

// A folder that cannot be listed tells nothing of what it holds: the plan
// says so rather than act on "nothing there", and so does EntriesAmong.
TEST(InstallRecordTest, AFolderThatCannotBeListedIsNoEmptyFolder) {
    ScratchFolder folder(L"record-unlisted");
    ASSERT_TRUE(PutHeader(folder.path(), ProductConfig::GetProductName()));
    ASSERT_TRUE(WriteInstallRecord(folder.path(), {L"orvane.exe"}));
    ASSERT_TRUE(WriteFileBytes(folder / L"orvane.exe", "earlier"));
    ASSERT_TRUE(WriteFileBytes(folder / L"Data", "a user's file under a name the package writes"));
    std::vector<std::wstring> found;
    EXPECT_TRUE(EntriesAmong(folder.path(), {L"orvane.exe", L"Data"}, found));
    EXPECT_EQ(Sorted(found), Sorted({L"orvane.exe", L"Data"}));

    HANDLE held = CreateFileW(folder.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const bool listed = EntriesAmong(folder.path(), {L"orvane.exe", L"Data"}, found);
    const FolderEmptying plan = PlanFolderEmptying(folder.path(), OurHeader(), {L"orvane.exe", L"Data"});
    CloseHandle(held);
    EXPECT_FALSE(listed);
    EXPECT_FALSE(plan.listed);
    EXPECT_TRUE(plan.blocking.empty() && plan.present.empty()) << "nothing can be said of the entries";

    const FolderEmptying again = PlanFolderEmptying(folder.path(), OurHeader(), {L"orvane.exe", L"Data"});
    EXPECT_TRUE(again.listed);
    EXPECT_EQ(again.blocking, std::vector<std::wstring>{L"Data"});
}
