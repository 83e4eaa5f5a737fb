/*
 * Checks the system-information helpers against the Wine prefix the tests run in. It covers the
 * reported Windows version and its name, processor bitness, free space of volumes and folders,
 * volume roots, administrator rights, and the machine identity built from adapter addresses. A log
 * callback copies each line into a mutex-guarded vector, so a test can see which version probe
 * logged. AdapterRegistryTest writes adapter entries under HKEY_LOCAL_MACHINE and removes the same
 * three keys before and after each case. Several expectations assume the harness's prefix: Windows
 * 10, a 32-bit process, and bitness told by an environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "TestSupport.h"
#include "Text.h"

namespace {

// The callback and Lines() both take this lock, because the callback runs on whichever thread logs
// while the test reads the vector.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

// Stores each message as given; the stored lines are exactly what the logger passed.
int CaptureLine(const char* message) {
    std::lock_guard<std::mutex> guard(g_linesLock);
    g_lines.push_back(message);
    return 0;
}

// Log lines written while an object of this class lives.
class LogCapture {
public:
    // Clearing before installing the callback makes Lines() hold only what was logged since
    // construction.
    LogCapture() {
        g_lines.clear();
        GetLog()->SetCallback(CaptureLine);
    }
    // Removing the callback keeps later tests' logging out of g_lines.
    ~LogCapture() { GetLog()->SetCallback(nullptr); }
    // Returns a copy taken under the lock, so the caller can compare it while logging goes on.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(g_linesLock);
        return g_lines;
    }
};

// Set by the CTest entries that run these cases again in a 32-bit prefix.
bool In32BitPrefix() {
    // An unset variable gives null and so false; only the exact text win32 selects the 32-bit
    // expectations.
    const char* arch = getenv("ORVANE_PREFIX_ARCH");
    return arch && strcmp(arch, "win32") == 0;
}

// The harness's prefix reports Windows 10.
const DWORD kPrefixMajor = 10, kPrefixMinor = 0;

}  // namespace

TEST(WindowsVersionTest, ProbesReportThePrefixVersion) {
    LogCapture capture;
    DWORD major = 0, minor = 0;
    GetWindowsVersion(major, minor);
    EXPECT_EQ(major, kPrefixMajor);
    EXPECT_EQ(minor, kPrefixMinor);
    // The workstation service answers, so the first probe is the only one.
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Window Version : 10,0"});
    // 10.0 maps to win10 by the same table NameTable checks.
    EXPECT_EQ(GetWindowsVersionName(), "win10");
    EXPECT_TRUE(IsWin7OrLater());

    // This program's manifest declares Windows 10, as the installer's does;
    // without it GetVersionExW (and Wine's workstation service, which asks
    // it) would report 6.2.
    OSVERSIONINFOW version = {sizeof(version)};
    // The initialiser sets the structure's size member first, as GetVersionExW requires; ASSERT
    // stops here because the version fields are unset after a failed call.
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwMajorVersion, kPrefixMajor);
    EXPECT_TRUE(IsVistaOrLater());
}

TEST(WindowsVersionTest, NameTable) {
    // The rows trace the name rules: any major of 10 or more gives win10 (11.2 too); major 6 picks
    // by minor 0 to 3, and minor 4 gives unknown; every other major, whether 0, 5, 7 or 9, gives
    // xp.
    const struct {
        DWORD major, minor;
        const char* name;
    } cases[] = {
        {10, 0, "win10"}, {11, 2, "win10"}, {6, 3, "win8.1"}, {6, 2, "win8"},  {6, 1, "win7"},
        {6, 0, "vista"},  {6, 4, "unknown"}, {5, 1, "xp"},    {7, 0, "xp"},    {9, 9, "xp"},
        {0, 0, "xp"},
    };
    // The major.minor streamed after the check names the failing row in the output.
    for (const auto& c : cases) EXPECT_EQ(WindowsVersionName(c.major, c.minor), c.name) << c.major << "." << c.minor;
}

TEST(SystemInfoTest, BitnessOfThePrefix) {
    const bool windows32 = In32BitPrefix();
    SYSTEM_INFO native = {}, emulated = {};
    GetNativeSystemInfoSafe(&native);
    GetSystemInfo(&emulated);
    // In a win32 prefix both calls report INTEL; in a 64-bit prefix only the native one reports
    // AMD64.
    EXPECT_EQ(native.wProcessorArchitecture, windows32 ? PROCESSOR_ARCHITECTURE_INTEL : PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(emulated.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);  // what this 32-bit process sees
    GetNativeSystemInfoSafe(nullptr);  // ignored
    // Starting at TRUE means a call that leaves wow64 untouched fails the check in a 32-bit
    // prefix.
    BOOL wow64 = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    // This 32-bit process runs under WOW64 only in a 64-bit prefix, so the flag is the negation of
    // In32BitPrefix.
    EXPECT_EQ(wow64 != FALSE, !windows32);
    EXPECT_EQ(Is64BitWindows(), !windows32);
}

TEST(SystemInfoTest, FreeSpaceOfAVolumeAndOfAMissingLetter) {
    ULARGE_INTEGER available = {}, total = {}, free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
    // Bytes to MiB by whole division; for example 5,368,709,120 free bytes give 5120.
    const int64_t expected = static_cast<int64_t>(free.QuadPart / (1024 * 1024));
    const int64_t measured = GetDiskFreeSpaceMB('C');
    EXPECT_GT(measured, 0);
    EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(expected), 64.0);  // others write meanwhile
    // A folder's two figures: what this process may write there (Wine keeps
    // no quotas and gives the volume's free space for it too), and the
    // volume's whole free space.
    const FolderSpaceMB space = GetFolderSpaceMB(L"C:\\windows\\not made");
    // Shifting by 20 is the same division by 1,048,576 as above.
    EXPECT_NEAR(static_cast<double>(space.availableMB), static_cast<double>(available.QuadPart >> 20), 64.0);
    EXPECT_NEAR(static_cast<double>(space.totalFreeMB), static_cast<double>(expected), 64.0);

    // Bit n is set when drive letter 'A'+n exists; C is bit 2.
    const DWORD drives = GetLogicalDrives();
    char missing = 0;
    // Scans from Y down to E and keeps the first letter whose bit is clear, so A to D and Z are
    // never chosen.
    for (char letter = 'Y'; letter > 'D'; --letter)
        if (!(drives & (1u << (letter - 'A')))) {
            missing = letter;
            break;
        }
    // The rest of the test needs an unmapped letter; it stops here if E through Y are all taken.
    ASSERT_NE(missing, 0);
    // A letter with no volume yields 0 MB rather than an error value.
    EXPECT_EQ(GetDiskFreeSpaceMB(missing), 0);
    const FolderSpaceMB none = GetFolderSpaceMB(std::wstring(1, static_cast<wchar_t>(missing)) + L":\\Orvane");
    EXPECT_EQ(none.availableMB, 0);
    EXPECT_EQ(none.totalFreeMB, 0);
}

// The volume a folder lies on is the one the system resolves, whatever the
// path's first letter says; the folder need not exist yet. A share's root is
// its server and share (Wine resolves no share: the root as written).
TEST(SystemInfoTest, TheVolumeRootOfAPath) {
    // The cases append a backslash to drive(), so it is used as a bare drive prefix.
    testing_support::ScratchFolder folder(L"volume_root");
    testing_support::ScratchDrive drive(folder.path());
    ASSERT_FALSE(drive.drive().empty());
    const struct {
        std::wstring path, root;
    } cases[] = {
        {L"C:\\windows", L"C:\\"},
        {L"C:\\no\\such\\folder\\yet", L"C:\\"},
        {L"c:\\windows\\", L"C:\\"},
        {drive.drive() + L"\\Orvane\\not\\made", drive.drive() + L"\\"},
        {L"\\\\server\\share\\Apps\\Orvane", L"\\\\server\\share\\"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        const std::wstring root = VolumeRootOf(c.path);
        // CompareStringOrdinal with TRUE ignores case, so a root spelt as c: still equals C:; an
        // empty path must give an empty root.
        EXPECT_EQ(CompareStringOrdinal(root.c_str(), -1, c.root.c_str(), -1, TRUE), CSTR_EQUAL)
            << WideToUtf8(c.path) << " -> " << WideToUtf8(root);
    }
    // The drive's own figure, through a folder on it that does not exist yet.
    EXPECT_GT(GetFolderFreeSpaceMB(drive.drive() + L"\\Orvane\\not\\made"), 0);
    // An unreachable share resolves to no volume, so its free space is 0.
    EXPECT_EQ(GetFolderFreeSpaceMB(L"\\\\server\\share\\Apps"), 0) << "a share that cannot be reached";
}

TEST(SystemInfoTest, WineUserIsAnAdministrator) {
    // Wine runs every program with an administrator's token.
    EXPECT_TRUE(IsUserAdmin());
}

TEST(MachineIdTest, IdentityFromAdapterLists) {
    // Builds a predicate that answers true only for adapter names in the given list. It decides
    // "physical" in place of the registry.
    const auto hardware = [](const std::vector<std::string>& names) {
        return [names](const std::string& name) {
            for (const auto& n : names)
                if (n == name) return true;
            return false;
        };
    };
    // Traces of the rules: with one physical adapter only its address counts; several physical
    // addresses are sorted and joined by ':'. With none physical, only the first three adapters
    // are considered and VM prefixes are dropped, leaving b of a, b, c. If all three are VM they
    // are kept, sorted. A physical adapter past the third still counts. No adapters gives an empty
    // text.
    const struct {
        const char* what;
        std::vector<AdapterAddress> adapters;
        std::vector<std::string> physical;
        const char* identity;
    } cases[] = {
        {"physical and VM adapter",
         {{"vm", "00-0c-29-11-22-33"}, {"eth", "a4-bb-6d-01-02-03"}},
         {"eth"},
         "a4-bb-6d-01-02-03"},
        {"two physical adapters sorted",
         {{"one", "1c-00-00-00-00-01"}, {"two", "00-aa-00-00-00-02"}},
         {"one", "two"},
         "00-aa-00-00-00-02:1c-00-00-00-00-01"},
        {"none physical: non-VM of the first three",
         {{"a", "08-00-27-00-00-01"}, {"b", "5c-00-00-00-00-02"}, {"c", "00-50-56-00-00-03"}, {"d", "02-00-00-00-00-04"}},
         {},
         "5c-00-00-00-00-02"},
        {"first three all VM: first three unfiltered",
         {{"a", "08-00-27-00-00-01"},
          {"b", "00-1c-14-00-00-02"},
          {"c", "00-16-3e-00-00-03"},
          {"d", "02-00-00-00-00-04"}},
         {},
         "00-16-3e-00-00-03:00-1c-14-00-00-02:08-00-27-00-00-01"},
        {"physical beyond the third adapter counts", {{"a", "08-00-27-00-00-01"}, {"b", "00-1c-42-00-00-02"},
          {"c", "00-05-69-00-00-03"}, {"d", "02-00-00-00-00-04"}}, {"d"}, "02-00-00-00-00-04"},
        {"no adapters", {}, {}, ""},
    };
    // A fresh predicate is built per case from its physical names.
    for (const auto& c : cases) EXPECT_EQ(BuildMachineId(c.adapters, hardware(c.physical)), c.identity) << c.what;
}

TEST(MachineIdTest, VmPrefixesMatchWithoutRegardToCase) {
    // Nine known VM prefixes; the addresses below mix upper and lower case on the same prefix.
    EXPECT_EQ(VmMacPrefixes().size(), 9u);
    for (const char* vm : {"00-1c-14-aa-bb-cc", "00-1C-14-AA-BB-CC", "00-0c-29-00-00-01", "08-00-27-12-34-56",
                           "00-16-3e-00-00-00", "00-03-ff-00-00-00"})
        EXPECT_TRUE(IsVmAddress(vm)) << vm;
    // 00-1c-15 differs from a VM prefix in one digit; empty and truncated addresses match nothing.
    for (const char* real : {"00-1c-15-aa-bb-cc", "a4-bb-6d-01-02-03", "", "00-0c"}) EXPECT_FALSE(IsVmAddress(real)) << real;

    // SortMacList reorders the ':'-separated entries ascending in place; a single entry stays as
    // it is.
    std::string list = "1c-00:00-ff:0a-00";
    SortMacList(list);
    EXPECT_EQ(list, "00-ff:0a-00:1c-00");
    std::string one = "1c-00";
    SortMacList(one);
    EXPECT_EQ(one, "1c-00");
}

namespace {

// Class entries under this key, one per numbered subkey, name an adapter by NetCfgInstanceId and
// carry Characteristics. The network key below holds the adapter's Connection\PnpInstanceID.
const char kClassKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002bE10318}";
const char kNetworkKey[] = "SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
const char kAdapterId[] = "{0E5A0E5A-0000-4000-8000-0000000A11CE}";

class AdapterRegistryTest : public ::testing::Test {
protected:
    // Removing the keys first clears whatever an interrupted earlier run left behind.
    void SetUp() override { TearDown(); }
    // Each key's subtree goes with RegDeleteTreeA before RegDeleteKeyA removes the key, since
    // RegDeleteKeyA does not delete a key that has subkeys. Keys that cannot be opened are
    // skipped.
    void TearDown() override {
        for (const std::string& key : {std::string(kClassKey) + "\\9990", std::string(kClassKey) + "\\9991",
                                       std::string(kNetworkKey) + "\\" + kAdapterId}) {
            HKEY handle = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle) == ERROR_SUCCESS) {
                RegDeleteTreeA(handle, nullptr);
                RegCloseKey(handle);
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
            }
        }
    }
    // Writes exactly four bytes of characteristics under the given value type, so a case can store
    // the right bits with the wrong type. A failed ASSERT returns only from this helper.
    static void WriteClassEntry(const char* index, const char* instanceId, DWORD type, DWORD characteristics) {
        CMyRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::string(kClassKey) + "\\" + index), ERROR_SUCCESS);
        key.SetStringValue("NetCfgInstanceId", instanceId);
        RegSetValueExA(key.Handle(), "Characteristics", 0, type, reinterpret_cast<const BYTE*>(&characteristics), 4);
    }
    static void WritePnpId(const char* pnpId) {
        CMyRegKey key;
        ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, std::string(kNetworkKey) + "\\" + kAdapterId + "\\Connection"),
                  ERROR_SUCCESS);
        key.SetStringValue("PnpInstanceID", pnpId);
    }
};

}  // namespace

TEST_F(AdapterRegistryTest, PhysicalAdapterNeedsItsClassEntryWithTheHardwareBit) {
    // Trace: no entry gives false; index 9990 as DWORD 0x1 gives false; the same index rewritten
    // as REG_BINARY 0x84 gives false. A second index 9991 as DWORD 0x84 gives true, so a matching
    // entry is found among several; another id stays false.
    EXPECT_FALSE(IsPhysicalAdapter(kAdapterId));
    WriteClassEntry("9990", kAdapterId, REG_DWORD, 0x1);  // not a hardware adapter
    EXPECT_FALSE(IsPhysicalAdapter(kAdapterId));
    WriteClassEntry("9990", kAdapterId, REG_BINARY, 0x84);  // right bit, wrong type
    EXPECT_FALSE(IsPhysicalAdapter(kAdapterId));
    WriteClassEntry("9991", kAdapterId, REG_DWORD, 0x84);
    EXPECT_TRUE(IsPhysicalAdapter(kAdapterId));
    EXPECT_FALSE(IsPhysicalAdapter("{0E5A0E5A-0000-4000-8000-0000000A11CF}"));
}

TEST_F(AdapterRegistryTest, PciTestKeepsItsLeadingSemicolon) {
    // The identity the statistics key on depends on this exact test.
    WritePnpId("PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086&REV_02\\3&267A616A&0&18");
    EXPECT_FALSE(IsPciAdapter(kAdapterId));
    WritePnpId(";PCI\\VEN_8086");
    EXPECT_TRUE(IsPciAdapter(kAdapterId));
    // An id too long to fit the key path gives false rather than a truncated lookup.
    EXPECT_FALSE(IsPciAdapter(std::string(300, 'x')));  // a key path that does not fit
}

TEST(MachineIdTest, WineAdaptersGiveOneStableWellFormedIdentityAcrossThreads) {
    std::vector<AdapterAddress> adapters;
    const bool listed = ReadAdapterList(adapters);
    // One or more lower-case six-byte addresses joined by ':'.
    const std::regex format("([0-9a-f]{2}-){5}[0-9a-f]{2}(:([0-9a-f]{2}-){5}[0-9a-f]{2})*");

    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // Eight threads ask at once; every answer must equal the first, and so must a later call.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetMachineId(); });
    for (auto& t : threads) t.join();
    for (const auto& id : seen) EXPECT_EQ(id, seen[0]);
    std::printf("identity of this machine under Wine: \"%s\" from %u adapters\n", seen[0].c_str(),
                static_cast<unsigned>(adapters.size()));
    EXPECT_EQ(GetMachineId(), seen[0]);
    // When the adapter list cannot be read or is empty, the identity is the empty text.
    if (listed && !adapters.empty()) {
        EXPECT_TRUE(std::regex_match(seen[0], format)) << seen[0];
        std::string sorted = seen[0];
        // Sorting an already sorted identity leaves it unchanged, which proves the order.
        SortMacList(sorted);
        EXPECT_EQ(sorted, seen[0]);
    } else {
        EXPECT_EQ(seen[0], "");
    }

    std::string first;
    // The first three adapters' addresses, in list order and unsorted, joined by ':'.
    for (size_t i = 0; i < adapters.size() && i < 3; ++i) first += (i ? ":" : "") + adapters[i].address;
    EXPECT_EQ(GetFirstMacAddresses(), first);
    const std::vector<std::string> list = GetMacAddressList();
    // At most three entries, strictly ascending (so no duplicates), none with a VM prefix.
    EXPECT_LE(list.size(), 3u);
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
    for (const auto& address : list) EXPECT_FALSE(IsVmAddress(address));
}
