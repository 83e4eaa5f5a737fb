// One installer at a time: the claim a run takes, and the real installer
// started a second time while the first one's window is up.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <map>
#include <string>
#include <thread>

#include "Handles.h"
#include "ProductInfo.h"
#include "SetupApp.h"
#include "SingleInstance.h"
#include "TestSupport.h"
#include "Text.h"

using namespace testing_support;

namespace {

// ---- The claim ---------------------------------------------------------------

std::wstring TestClaimName() { return L"Global\\Orvane claim test " + std::to_wstring(GetCurrentProcessId()); }

// The claim's state as another thread of this process would find it (a
// mutex is its owner thread's again and again).
InstallerClaim::State StateOnAnotherThread(const std::wstring& name, bool* abandoned = nullptr) {
    InstallerClaim::State state = InstallerClaim::State::Unavailable;
    std::thread([&] {
        InstallerClaim claim(name);
        state = claim.state();
        if (abandoned) *abandoned = claim.abandoned();
    }).join();
    return state;
}

// A run that holds the claim keeps every other start out until it ends; an
// installer that died holding it keeps nobody out; a name another program
// uses for another kind of object leaves the installer running without one.
TEST(InstallerClaimTest, OneRunHoldsTheClaimUntilItEnds) {
    const std::wstring name = TestClaimName();
    {
        InstallerClaim first(name);
        ASSERT_EQ(first.state(), InstallerClaim::State::Owned);
        EXPECT_FALSE(first.abandoned());
        EXPECT_EQ(StateOnAnotherThread(name), InstallerClaim::State::HeldByAnother);
    }
    EXPECT_EQ(StateOnAnotherThread(name), InstallerClaim::State::Owned) << "given back when the run ends";

    // An installer that died holding the claim: the thread that took the
    // mutex ends without giving it back. The next start takes it over.
    UniqueHandle kept(CreateMutexW(nullptr, FALSE, name.c_str()));  // the mutex lives on meanwhile
    ASSERT_TRUE(kept);
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(kept.get(), 5000), static_cast<DWORD>(WAIT_OBJECT_0)); }).join();
    bool abandoned = false;
    EXPECT_EQ(StateOnAnotherThread(name, &abandoned), InstallerClaim::State::Owned);
    EXPECT_TRUE(abandoned);

    const std::wstring squatted = name + L" squatted";
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, squatted.c_str()));
    ASSERT_TRUE(event);
    InstallerClaim claim(squatted);
    EXPECT_EQ(claim.state(), InstallerClaim::State::Unavailable);
    EXPECT_EQ(claim.error(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---- The claim at the end of the run --------------------------------------------

// A begun install whose bound is short, so the end of the run gives up on
// its worker at once.
class ShortBoundDialog : public SetupDlg {
public:
    DWORD BegunInstallBoundMs() override { return 100; }
};

HANDLE g_workerRelease = nullptr;

// A worker that has touched the folder and runs until the case lets it go.
unsigned HeldBegunWorker(SetupDlg* dlg) {
    dlg->bInstallBegun = true;
    WaitForSingleObject(g_workerRelease, 60000);
    return 0;
}

// The run gives its claim back only when no thread of the dialog is left: a
// worker that outlives the end of the run (past its bound) keeps every other
// installer out until the process ends.
TEST(InstallerClaimTest, TheClaimIsHeldUntilNoWorkerIsLeft) {
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(release);
    g_workerRelease = release.get();
    for (const bool workerOutlives : {false, true}) {
        SCOPED_TRACE(workerOutlives ? "a worker outlives the end" : "every thread ended");
        const std::wstring name = TestClaimName() + (workerOutlives ? L" outlived" : L" ended");
        auto claim = std::make_unique<InstallerClaim>(name);
        ASSERT_EQ(claim->state(), InstallerClaim::State::Owned);
        SetupDlgHolder = std::make_unique<ShortBoundDialog>();
        SetupDlg* dlg = SetupDlgHolder.get();
        if (workerOutlives) {
            ResetEvent(release.get());
            ASSERT_TRUE(dlg->StartWorker(HeldBegunWorker));
            ASSERT_TRUE(WaitFor([dlg] { return dlg->bInstallBegun.load(); }, 10000));
        }
        EXPECT_EQ(EndSetupRun(claim, 100), !workerOutlives);
        EXPECT_EQ(StateOnAnotherThread(name),
                  workerOutlives ? InstallerClaim::State::HeldByAnother : InstallerClaim::State::Owned);
        // The kept dialog and claim stay with this process; its worker ends.
        SetupDlgHolder.reset();
        SetEvent(release.get());
    }
}

// ---- A second installer --------------------------------------------------------

// The second start's whole life: its own wait for the first window is 10 s at
// most, and Wine may take seconds to start a process on a busy machine.
constexpr DWORD kSecondStartBoundMs = 60000;
constexpr DWORD kWindowUpMs = 60000;
// The Custom box: opening the options panel stops the countdown, so the first
// installer does nothing by itself while the test looks.
constexpr int kCustomX = 540, kCustomY = 372;
constexpr int kPanelHeight = 580;

bool StartProcess(const std::wstring& exe, ProcessInformation& process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring command = L"\"" + exe + L"\"";
    return CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          process.put()) != FALSE;
}

// The visible dialog window of a process.
struct DialogSearch {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindVisibleDialog(HWND wnd, LPARAM param) {
    auto* search = reinterpret_cast<DialogSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(wnd, &owner);
    wchar_t cls[64] = {};
    GetClassNameW(wnd, cls, 64);
    if (owner != search->processId || !IsWindowVisible(wnd) || std::wstring(cls) != L"#32770") return TRUE;
    search->found = wnd;
    return FALSE;
}

HWND VisibleDialogOf(DWORD processId) {
    DialogSearch search{processId, nullptr};
    EnumWindows(FindVisibleDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int WindowHeight(HWND wnd) {
    RECT r{};
    GetWindowRect(wnd, &r);
    return r.bottom - r.top;
}

// A control's text; another process's control is asked by its message
// (GetWindowTextW would read only the caption the system keeps).
std::wstring ControlText(HWND wnd) {
    wchar_t text[1024] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000, &copied))
        return {};
    return text;
}

// Every file below a folder with its size and a hash of its bytes; the
// installers' own log (in Documents, which may be this same folder) aside.
void Snapshot(const std::wstring& folder, const std::wstring& prefix, std::map<std::wstring, std::string>& out) {
    WIN32_FIND_DATAW found{};
    UniqueFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (!search) return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L".." || (prefix.empty() && name == L"Log")) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out[prefix + name + L"\\"] = "folder";
            Snapshot(folder + L"\\" + name, prefix + name + L"\\", out);
        } else {
            const std::string bytes = ReadFileBytes(folder + L"\\" + name);
            out[prefix + name] = std::to_string(bytes.size()) + " bytes, hash " +
                                 std::to_string(std::hash<std::string>()(bytes));
        }
    } while (FindNextFileW(search.get(), &found));
}
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder) {
    std::map<std::wstring, std::string> files;
    Snapshot(folder, L"", files);
    return files;
}

// A window of the test's own that holds the foreground before the second
// start, so that the first installer's coming to the front is seen.
class ForegroundHolder {
public:
    ForegroundHolder() {
        wnd_ = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"foreground holder", WS_POPUP | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~ForegroundHolder() {
        if (wnd_) DestroyWindow(wnd_);
    }
    // Asked again until it holds: a window minimised just before hands the
    // activation on a moment later, and may take the foreground back.
    bool TakeForeground() {
        return WaitFor([&] {
            Pump();
            if (GetForegroundWindow() == wnd_) return true;
            SetForegroundWindow(wnd_);
            return false;
        }, 10000);
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }

private:
    HWND wnd_ = nullptr;
};

class SecondInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        RemoveTree(logFolder_);
        DeleteFileW(configPath_.c_str());
        // The setup file the installer downloads to: bytes of an earlier
        // download that a second installer must not truncate.
        const std::string version = ReadFileBytes(SourcePath(L"setup/res/version.txt"));
        target_ = DownloadsFolder() + L"\\Tarvex\\Orvane\\" + Utf8ToWide(GetProductInfo()->GetInternalName()) +
                  (version.size() > 8 ? L"(" + Utf8ToWide(version.substr(0, 8)) + L")" : L"") + L".exe";
        SHCreateDirectoryExW(nullptr, (DownloadsFolder() + L"\\Tarvex\\Orvane").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(target_, std::string(300000, 'd') + "an earlier download"));
    }
    void TearDown() override {
        if (first_.process()) {
            if (firstWindow_) PostMessageW(firstWindow_, WM_CLOSE, 0, 0);
            if (WaitForSingleObject(first_.process(), 60000) != WAIT_OBJECT_0) TerminateProcess(first_.process(), 1);
        }
        if (second_.process() && WaitForSingleObject(second_.process(), 0) != WAIT_OBJECT_0)
            TerminateProcess(second_.process(), 1);
        DeleteFileW(target_.c_str());
        if (!folder_.empty()) RemoveTree(folder_);
    }
    std::string Log() { return ReadFileBytes(logFolder_ + L"\\install.log"); }

    const std::wstring logFolder_ = DocumentsFolder() + L"\\Tarvex\\Orvane\\Log";
    const std::wstring configPath_ = DocumentsFolder() + L"\\ZovDebugConfig.ini";
    std::wstring target_, folder_;
    ProcessInformation first_, second_;
    HWND firstWindow_ = nullptr;
};

// A second start while one installer runs (a double click, an impatient
// second start): it ends at once, the running installer's window comes to
// the front, and neither the setup file nor the folder is touched.
TEST_F(SecondInstallerTest, ASecondStartBringsTheFirstToTheFrontAndTouchesNothing) {
    const std::wstring installer = BuildPath(L"setup/OrvaneSetup.exe");
    ASSERT_TRUE(StartProcess(installer, first_)) << GetLastError();
    ASSERT_TRUE(WaitFor([&] { return (firstWindow_ = VisibleDialogOf(first_.processId())) != nullptr; }, kWindowUpMs))
        << "the first installer's window did not come up";
    // The options panel stops the countdown: the first installer waits.
    const LPARAM custom = MAKELPARAM(kCustomX, kCustomY);
    PostMessageW(firstWindow_, WM_MOUSEMOVE, 0, custom);
    PostMessageW(firstWindow_, WM_LBUTTONDOWN, MK_LBUTTON, custom);
    PostMessageW(firstWindow_, WM_LBUTTONUP, 0, custom);
    ASSERT_TRUE(WaitFor([&] { return WindowHeight(firstWindow_) == kPanelHeight; }, 10000));
    // The folder the installers would install into, with an earlier install.
    const HWND folderBox = FindWindowExW(firstWindow_, nullptr, L"Edit", nullptr);
    ASSERT_TRUE(folderBox);
    folder_ = ControlText(folderBox);
    ASSERT_FALSE(folder_.empty());
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder_.c_str(), nullptr) == ERROR_SUCCESS || FolderExists(folder_), true);
    ASSERT_TRUE(WriteFileBytes(folder_ + L"\\orvane.exe", "earlier"));
    ASSERT_TRUE(WriteFileBytes(folder_ + L"\\thesis.docx", "the user's"));
    const auto folderBefore = Snapshot(folder_);
    const auto downloadsBefore = Snapshot(DownloadsFolder() + L"\\Tarvex\\Orvane");

    // Twice: the window as it is, and minimised, which the second start
    // restores. Another window holds the foreground before each start.
    ForegroundHolder holder;
    const struct {
        const char* name;
        bool minimised;
    } cases[] = {{"the first window shown", false}, {"the first window minimised", true}};
    int starts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.minimised) {
            ShowWindowAsync(firstWindow_, SW_MINIMIZE);
            ASSERT_TRUE(WaitFor([&] { return IsIconic(firstWindow_) != FALSE; }, 10000));
        }
        ASSERT_TRUE(holder.TakeForeground()) << "the foreground window is " << GetForegroundWindow();

        const DWORD started = GetTickCount();
        ASSERT_TRUE(StartProcess(installer, second_)) << GetLastError();
        ++starts;
        const DWORD waited = WaitForSingleObject(second_.process(), kSecondStartBoundMs);
        const DWORD spent = GetTickCount() - started;
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "the second installer still runs after " << kSecondStartBoundMs << " ms";
        printf("%s: the second installer ended after %lu ms\n", c.name, static_cast<unsigned long>(spent));
        DWORD exitCode = 1;
        GetExitCodeProcess(second_.process(), &exitCode);
        EXPECT_EQ(exitCode, 0u);

        const std::string log = Log();
        const std::string line =
            "Another installer is running (its window brought to the front); this one ends without installing.";
        int lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
        EXPECT_EQ(lines, starts) << log;
        EXPECT_TRUE(WaitFor([&] { return ForegroundHolder::Pump(), GetForegroundWindow() == firstWindow_; }, 5000))
            << "the foreground window is " << GetForegroundWindow();
        EXPECT_TRUE(WaitFor([&] { return !IsIconic(firstWindow_); }, 5000)) << "restored";

        EXPECT_EQ(Snapshot(folder_), folderBefore);
        EXPECT_EQ(Snapshot(DownloadsFolder() + L"\\Tarvex\\Orvane"), downloadsBefore);
        EXPECT_TRUE(ReadFileBytes(target_) == std::string(300000, 'd') + "an earlier download");
        EXPECT_EQ(WaitForSingleObject(first_.process(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the first runs on";
        EXPECT_TRUE(IsWindowVisible(firstWindow_));
    }
}

}  // namespace
