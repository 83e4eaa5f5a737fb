// The window closed while the package is installed, through the product's
// own dialog and the loopback mirrors: a close before the folder is touched
// leaves the earlier installation as it was; a close after it lets the road
// run to its end, however long its steps take within their bounds: the
// dialog ends only after the road, with a complete installation (the
// product's own step included), its uninstall entry, a finish report that
// says what happened, and every thread joined. A shutdown is asked and told
// as Windows asks and tells it (WM_QUERYENDSESSION and WM_ENDSESSION sent to
// the window): refused while a begun install runs, waited for when it comes
// anyway, and a close before the folder is touched.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>

#include "Handles.h"
#include "JFile.h"
#include "LangStrings.h"
#include "Paths.h"
#include "ProductConfig.h"
#include "SystemInfo.h"
#include "Text.h"
#include "TestSupport.h"
#include "UnpackPackage.h"
#include "InstallFolder.h"
#include "PackageHeader.h"
#include "road_fixture.h"

using namespace road;
using namespace testing_support;

namespace {

constexpr DWORD kRoadMs = 180000;
// A slow step: longer than the close's pause and the end of the run's wait
// together (5 s and 10 s), so a close that does not wait for the road ends
// the dialog while the step still runs.
constexpr DWORD kSlowStepMs = 20000;

bool Logged(const char* line) { return LogText().find(line) != std::string::npos; }

// Closes its own window during one step of the road and lets the step run
// on once the close handler has asked the worker to stop. "extraction"
// closes at the unpack step's first progress and then holds the extraction
// up for kSlowStepMs.
class ClosingDialog : public RoadDialog {
public:
    explicit ClosingDialog(std::string step) : step_(std::move(step)) {}

    bool IsNewInstall(std::wstring folder) override {
        CloseDuring("folder");
        return RoadDialog::IsNewInstall(folder);
    }
    bool ProcessBeforeInstall(std::wstring folder, bool* needRestart) override {
        CloseDuring("pre-install");
        return RoadDialog::ProcessBeforeInstall(folder, needRestart);
    }
    void CreateShortcuts(ShortcutInfo info) override {
        CloseDuring("shortcuts");
        RoadDialog::CreateShortcuts(info);
    }
    // The dialog's own unpack call, with a callback that slows it down.
    int InstallFile(std::wstring, std::wstring folder) override {
        if (step_ != "extraction") return RoadDialog::InstallFile(GetPackagePath(), folder);
        wchar_t buffer[MAX_PATH] = {};
        folder.copy(buffer, MAX_PATH - 1);
        ProgressCallback callback = [this](int event, unsigned value, long extra) {
            if (event == E_Unpack_Progress || event == E_Unpack_Succeed) {
                if (!closed) {
                    CloseDuring("extraction");
                    Sleep(kSlowStepMs);
                }
            }
            return OnInstallProgress(event, value, extra);
        };
        return UnpackPackage(GetPackagePath().c_str(), callback, buffer, true, true);
    }
    std::atomic<bool> closed{false};

private:
    void CloseDuring(const char* step) {
        if (step_ != step || closed) return;
        closed = true;
        PostMessageW(GetWindow(), WM_CLOSE, 0, 0);
        WaitFor([this] { return bStopWork.load(); }, 5000);
    }
    std::string step_;
};

// An earlier installation of this build in folder: the product, a file of
// its own, and the header and record such an install leaves.
void WriteEarlierInstall(const std::wstring& folder) {
    CreateDirectories(folder);
    EXPECT_TRUE(WriteFileBytes(folder + L"\\orvane.exe", "earlier"));
    EXPECT_TRUE(WriteFileBytes(folder + L"\\earlier.dat", "earlier data"));
    PackageHeader earlier;
    PackageHeader::SetFieldText(earlier.productName, ProductConfig::GetProductName());
    EXPECT_EQ(WriteHeaderFile((folder + L"\\" + kUninstallerHeaderName).c_str(), earlier), S_OK);
    EXPECT_TRUE(WriteInstallRecord(folder, {L"orvane.exe", L"earlier.dat", kUninstallerHeaderName}));
}

class RoadCloseTest : public RoadTest {
protected:
    // Installs into a folder holding an earlier installation and closes the
    // window during step; "product run" closes once the stand-in product's
    // install run has started. Prints how long the close took.
    std::wstring CloseDuring(const std::string& step) {
        const std::wstring folder = Folder(L"Orvane");
        WriteEarlierInstall(folder);
        ClosingDialog dialog(step == "product run" ? "" : step);
        DWORD closedAt = 0;
        endedAfterRoad_ = RunRoad(dialog, [&](HWND wnd) {
            ChooseFolder(dialog, folder);
            PressDesign(wnd, kInstallButton.x, kInstallButton.y);
            if (step == "product run") {
                const auto start = session_->WaitForRecord(
                    [](const standins::Record& r) {
                        return r.Is("orvane", "start") && r.Get("cmdline").find(L"/install") != std::wstring::npos;
                    },
                    kRoadMs);
                EXPECT_FALSE(start.Get("cmdline").empty()) << "the product's install run started";
                dialog.closed = true;
                PostMessageW(wnd, WM_CLOSE, 0, 0);
            }
            EXPECT_TRUE(WaitFor([&] { return dialog.closed.load(); }, kRoadMs));
            closedAt = GetTickCount();
            EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(wnd); }, 5000)) << "the window hides at once";
        });
        if (closedAt)
            printf("[ figures ] close during the %s: the dialog ended %.1f s after the close\n", step.c_str(),
                   (GetTickCount() - closedAt) / 1000.0);
        EXPECT_TRUE(dialog.closed.load()) << "the road reached the step";
        EXPECT_FALSE(Logged("OnClose: a thread is still running.")) << LogText();
        return folder;
    }
    bool endedAfterRoad_ = false;
};

TEST_F(RoadCloseTest, AClosePreparingTheFolderLeavesTheEarlierInstallation) {
    const std::wstring folder = CloseDuring("folder");
    EXPECT_TRUE(endedAfterRoad_) << "the stopped road was joined";
    EXPECT_EQ(ReadFileBytes(folder + L"\\orvane.exe"), "earlier");
    EXPECT_EQ(ReadFileBytes(folder + L"\\earlier.dat"), "earlier data");
    EXPECT_FALSE(Logged("Begin delete file."));
    // The dialog's start opens the entry's key; nothing was registered in it.
    EXPECT_TRUE(EntryValue("InstallLocation").empty());
    EXPECT_FALSE(WaitForReport("install_cancel", 10000).IsEmpty());
}

// After the folder was emptied the road runs to its end: the dialog ends
// only after it, with what the product needs to run and to be removed, the
// product's own step included, and reports the success.
// closedBeforeThePage: the close came before the thank-you page's turn.
void ExpectCompleteInstall(const std::wstring& folder, const standins::StandInSession& session,
                           bool closedBeforeThePage) {
    ExpectInstalledIn(folder);
    EXPECT_FALSE(FileExists(folder + L"\\earlier.dat"));
    EXPECT_TRUE(EntryExists());
    // The product's own step: the drivers in place, the library registered
    // (64-bit Windows), the product's install run to its end.
    const wchar_t* sub = Is64BitWindows() ? L"\\x64" : L"\\x86";
    EXPECT_TRUE(FileExists(folder + sub + L"\\orvane.sys"));
    EXPECT_FALSE(FileExists(folder + L"\\orvane.sys"));
    EXPECT_FALSE(FileExists(folder + L"\\tarvexio.sys")) << "the second driver went to the drivers folder";
    if (Is64BitWindows()) {
        bool registered = false;
        for (const auto& record : session.ReadRecords()) registered = registered || record.Is("orvane32", "register");
        EXPECT_TRUE(registered) << "regsvr32 registered the library";
    }
    const auto runs = ProductStarts(session, L"/install /XI:");
    EXPECT_EQ(runs.size(), 1u) << "the product's install run";
    bool ranToItsEnd = false;
    for (const auto& record : session.ReadRecords())
        if (record.Is("orvane", "exit") && !runs.empty() && record.Seq() > runs[0].Seq()) ranToItsEnd = true;
    EXPECT_TRUE(ranToItsEnd) << "the product's install run ended by itself";
    EXPECT_TRUE(Logged("Run MainExe.exe finish"));
    EXPECT_TRUE(Logged("Finish(AfterInstall)"));
    if (closedBeforeThePage) {
        // Nobody is left to read the thank-you page.
        EXPECT_TRUE(Logged("Install completes without the finish web page"));
        EXPECT_TRUE(session.WaitForRecord([](const standins::Record& r) { return r.Is("url", "open"); }, 500)
                        .Get("url")
                        .empty());
    }
    EXPECT_FALSE(WaitForReport("success", 10000).IsEmpty()) << "the finish report says the install succeeded";
    EXPECT_TRUE(WaitForReport("install_cancel", 0).IsEmpty());
}

// A close at each step after the folder was emptied, two of them slow: the
// extraction, and the product's own install run.
class BegunInstallCloseTest : public RoadCloseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BegunInstallCloseTest, EndsAfterTheRoadWithACompleteInstall) {
    const std::string step = GetParam();
    if (step == "product run") session_->SetExitDelayMs(kSlowStepMs);
    const std::wstring folder = CloseDuring(step);
    EXPECT_TRUE(endedAfterRoad_) << "the dialog ended while the road still ran";
    ExpectCompleteInstall(folder, *session_, step != "product run");
}

INSTANTIATE_TEST_SUITE_P(Steps, BegunInstallCloseTest,
                         ::testing::Values("pre-install", "extraction", "shortcuts", "product run"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// An older version's uninstaller that takes its time: the road goes on to the
// restart it needs. Nobody is left to answer the restart question, so the
// box gives its cancel answer: no restart, the package runs once after the
// next one, and the report says the install succeeded.
TEST_F(RoadCloseTest, ACloseWhileAnOlderVersionIsRemovedLeavesThePackageToRunAfterTheRestart) {
    std::unique_ptr<OlderVersion> older = std::make_unique<OlderVersion>(Folder(L"Old Orvane"));
    ASSERT_TRUE(older->ok());
    session_->SetUninstallerDelayMs(kSlowStepMs);
    const std::wstring folder = Folder(L"Orvane");
    RoadDialog dialog;
    DWORD closedAt = 0;
    const bool endedAfterRoad = RunRoad(dialog, [&](HWND wnd) {
        ChooseFolder(dialog, folder);
        PressDesign(wnd, kInstallButton.x, kInstallButton.y);
        const auto start = session_->WaitForRecord([](const standins::Record& r) { return r.Is("unins000", "start"); },
                                                   kRoadMs);
        EXPECT_FALSE(start.Get("cmdline").empty()) << "the older version's uninstaller started";
        closedAt = GetTickCount();
        PostMessageW(wnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(wnd); }, 5000)) << "the window hides at once";
    });
    if (closedAt)
        printf("[ figures ] close during the older version's removal: the dialog ended %.1f s after the close\n",
               (GetTickCount() - closedAt) / 1000.0);
    older.reset();

    EXPECT_TRUE(endedAfterRoad) << "the dialog ended while the road still ran";
    EXPECT_TRUE(dialog.RestartCalls().empty()) << "nobody confirmed a restart";
    EXPECT_FALSE(testing_support::RunOnceValue(L"Orvane_Once").empty()) << "the package runs after the restart";
    EXPECT_TRUE(Logged("Add Run Once : Rel = 1"));
    EXPECT_FALSE(Logged("OnClose: a thread is still running."));
    EXPECT_FALSE(WaitForReport("success", 10000).IsEmpty());
    EXPECT_TRUE(WaitForReport("install_cancel", 0).IsEmpty());
}

// The installer as a process of its own, closed during the product's slow
// install run: the process ends only after the road, through its own end of
// the run, with every thread joined and a complete install.
TEST_F(RoadCloseTest, TheInstallersProcessEndsOnlyAfterTheRoad) {
    session_->SetExitDelayMs(kSlowStepMs);
    const std::wstring folder = Folder(L"Orvane");
    WriteEarlierInstall(folder);

    ProcessResult result;
    std::atomic<DWORD> endedAt{0};
    std::thread installer([&] {
        result = RunProcess(L"\"" + BuildPath(NarrowToWide(ROAD_SETUP_EXE)) + L"\"", kRoadMs + 60000);
        endedAt = GetTickCount();
    });
    HWND wnd = nullptr;
    const bool opened = WaitFor(
        [&] {
            wnd = FindWindowW(nullptr, L"Orvane Installer");
            DWORD pid = 0;
            if (wnd) GetWindowThreadProcessId(wnd, &pid);
            return wnd && pid != GetCurrentProcessId() && IsWindowVisible(wnd);
        },
        30000);
    DWORD closedAt = 0;
    if (opened) {
        HWND edit = FindWindowExW(wnd, nullptr, L"Edit", nullptr);
        EXPECT_NE(edit, nullptr) << "the folder box";
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
        PressDesign(wnd, kInstallButton.x, kInstallButton.y);
        const auto start = session_->WaitForRecord(
            [](const standins::Record& r) {
                return r.Is("orvane", "start") && r.Get("cmdline").find(L"/install") != std::wstring::npos;
            },
            kRoadMs);
        EXPECT_FALSE(start.Get("cmdline").empty()) << "the product's install run started";
        closedAt = GetTickCount();
        PostMessageW(wnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(wnd); }, 5000)) << "the window hides at once";
    } else {
        ADD_FAILURE() << "the installer's window did not open";
    }
    installer.join();
    if (closedAt)
        printf("[ figures ] close of the installer's process during the product run: it ended %.1f s after the close\n",
               (endedAt - closedAt) / 1000.0);
    printf("[ figures ] the close's longest wait for a begun install, by the installer's bounds: %.1f min\n",
           RoadDialog().BegunInstallBoundMs() / 60000.0);

    // The shortcuts' names, as the installer chose them.
    SelectLanguage(ProductConfig::GetProductNameW().c_str(), 0);
    EXPECT_TRUE(result.finished) << "the installer ended by itself; start error " << result.startError;
    EXPECT_EQ(result.exitCode, 0u);
    ExpectCompleteInstall(folder, *session_, false);
    const std::string log = LogText();
    const size_t finished = log.find("Finish(AfterInstall)");
    const size_t exited = log.rfind("Exit app.");
    EXPECT_NE(exited, std::string::npos) << "the run's own end";
    EXPECT_LT(finished, exited) << "the road ended before the process";
    EXPECT_EQ(log.find("dialog kept"), std::string::npos);
    EXPECT_EQ(log.find("OnClose: a thread is still running."), std::string::npos);
}

// ---- The session's end --------------------------------------------------------

// Asks the window, as Windows asks every top-level window at a shutdown,
// whether the session may end; its answer.
bool SessionMayEnd(HWND wnd) {
    DWORD_PTR answer = TRUE;
    EXPECT_TRUE(SendMessageTimeoutW(wnd, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 10000, &answer))
        << "the window answered the query";
    return answer != FALSE;
}

// Tells the window that the session ends now, as Windows does after the
// query; returns once the window has answered (the process may be ended from
// then on), with what the case saw at that moment.
struct SessionEnd {
    bool answered = false;
    std::string log;
    bool entry = false;
    bool cancelReported = false;
};
SessionEnd EndSession(HWND wnd) {
    SessionEnd end;
    DWORD_PTR result = 0;
    end.answered = SendMessageTimeoutW(wnd, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, kRoadMs, &result) != 0;
    end.log = LogText();
    end.entry = EntryExists();
    end.cancelReported = !WaitForReport("install_cancel", 0).IsEmpty();
    return end;
}

// The reason the system shows beside the installer while it refuses.
void ExpectShownReason(HWND wnd) {
    const std::string log = LogText();
    const size_t failed = log.find("Session end reason not registered (error ");
    if (failed != std::string::npos) {
        // Wine's user32 has ShutdownBlockReasonCreate and ...Destroy as stubs
        // that fail with ERROR_CALL_NOT_IMPLEMENTED, and no
        // ShutdownBlockReasonQuery at all: the refusal stands, logged,
        // without a reason to show.
        printf("[ wine ] no shutdown block reason: %s\n", log.substr(failed, log.find('\n', failed) - failed).c_str());
        EXPECT_NE(log.find("(error 120)", failed), std::string::npos) << "only a missing call is tolerated";
        return;
    }
    wchar_t reason[MAX_STR_BLOCKREASON] = {};
    DWORD size = MAX_STR_BLOCKREASON;
    EXPECT_TRUE(ShutdownBlockReasonQuery(wnd, reason, &size));
    EXPECT_EQ(std::wstring(reason), std::wstring(GetLangString(21)));
}

// The stand-in product's install run held until the case lets it go.
class HeldProductRun {
public:
    explicit HeldProductRun(standins::StandInSession& session)
        : name_(L"Orvane road release " + std::to_wstring(GetCurrentProcessId())),
          event_(CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {
        EXPECT_TRUE(event_);
        session.SetExitDelayMs(standins::kNeverExit);
        session.SetReleaseEvent(name_);
    }
    ~HeldProductRun() { Release(); }
    HeldProductRun(const HeldProductRun&) = delete;
    HeldProductRun& operator=(const HeldProductRun&) = delete;
    void Release() {
        if (event_) SetEvent(event_.get());
    }

private:
    std::wstring name_;
    UniqueHandle event_;
};

// A shutdown during the product's own install run, asked with the window
// shown or after a close hid it: refused both times; the end that comes
// anyway is answered only once the road has ended, with a complete install
// and a success report.
class BegunInstallSessionTest : public RoadCloseTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BegunInstallSessionTest, TheSessionWaitsForTheRoad) {
    const bool closeFirst = std::string(GetParam()) == "after a close";
    HeldProductRun held(*session_);
    const std::wstring folder = Folder(L"Orvane");
    WriteEarlierInstall(folder);
    RoadDialog dialog;
    SessionEnd end;
    const bool endedAfterRoad = RunRoad(dialog, [&](HWND wnd) {
        ChooseFolder(dialog, folder);
        PressDesign(wnd, kInstallButton.x, kInstallButton.y);
        const auto start = session_->WaitForRecord(
            [](const standins::Record& r) {
                return r.Is("orvane", "start") && r.Get("cmdline").find(L"/install") != std::wstring::npos;
            },
            kRoadMs);
        if (start.Get("cmdline").empty()) {
            ADD_FAILURE() << "the product's install run did not start";
            held.Release();
            return;
        }
        EXPECT_FALSE(SessionMayEnd(wnd)) << "asked with the window shown";
        ExpectShownReason(wnd);
        if (closeFirst) {
            PostMessageW(wnd, WM_CLOSE, 0, 0);
            EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(wnd); }, 5000)) << "the window hides at once";
            EXPECT_FALSE(SessionMayEnd(wnd)) << "asked while the close waits for the road";
        }
        // The session ends all the same: the answer waits for the road,
        // which waits for the product.
        std::thread ender([&] { end = EndSession(wnd); });
        EXPECT_TRUE(WaitFor([] { return Logged("Session ends during the install."); }, 10000)) << LogText();
        held.Release();
        ender.join();
    });
    EXPECT_TRUE(end.answered);
    EXPECT_NE(end.log.find("Finish(AfterInstall)"), std::string::npos) << "answered before the road ended";
    EXPECT_TRUE(end.entry) << "answered before the install was registered";
    EXPECT_TRUE(endedAfterRoad) << "the dialog ended while the road still ran";
    ExpectCompleteInstall(folder, *session_, false);
    EXPECT_TRUE(Logged("Session end asked : refused, the install is running."));
}

INSTANTIATE_TEST_SUITE_P(Asked, BegunInstallSessionTest, ::testing::Values("shown", "after a close"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c; ++c)
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Held while the road prepares the folder, until the session's end has asked
// it to stop.
class HeldBeforeTheFolderDialog : public RoadDialog {
public:
    bool IsNewInstall(std::wstring folder) override {
        reached = true;
        WaitFor([this] { return bStopWork.load(); }, kRoadMs);
        return RoadDialog::IsNewInstall(folder);
    }
    std::atomic<bool> reached{false};
};

// Before the folder is touched the session may end, and its end stops the
// road as a close does: the earlier installation stays as it was, and the
// cancel is reported before the window answers.
TEST_F(RoadCloseTest, AShutdownBeforeTheFolderIsTouchedStopsTheRoadAsACloseDoes) {
    const std::wstring folder = Folder(L"Orvane");
    WriteEarlierInstall(folder);
    HeldBeforeTheFolderDialog dialog;
    SessionEnd end;
    const bool endedAfterRoad = RunRoad(dialog, [&](HWND wnd) {
        ChooseFolder(dialog, folder);
        PressDesign(wnd, kInstallButton.x, kInstallButton.y);
        ASSERT_TRUE(WaitFor([&] { return dialog.reached.load(); }, kRoadMs)) << "the road reached the folder";
        EXPECT_TRUE(SessionMayEnd(wnd)) << "nothing is touched yet";
        end = EndSession(wnd);
    });
    EXPECT_TRUE(end.answered);
    EXPECT_TRUE(end.cancelReported) << "the window answered before the run ended as a close ends it";
    EXPECT_TRUE(endedAfterRoad) << "the stopped road was joined";
    EXPECT_EQ(ReadFileBytes(folder + L"\\orvane.exe"), "earlier");
    EXPECT_EQ(ReadFileBytes(folder + L"\\earlier.dat"), "earlier data");
    EXPECT_FALSE(Logged("Begin delete file."));
    EXPECT_TRUE(Logged("Session end asked : allowed."));
}

// Once the road has ended the session may end again, and its end closes the
// finished installer.
TEST_F(RoadCloseTest, AfterTheRoadTheSessionMayEnd) {
    const std::wstring folder = Folder(L"Orvane");
    RoadDialog dialog;
    SessionEnd end;
    const bool endedAfterRoad = RunRoad(dialog, [&](HWND wnd) {
        ChooseFolder(dialog, folder);
        PressDesign(wnd, kInstallButton.x, kInstallButton.y);
        ASSERT_TRUE(WaitForPage(dialog, E_Install_Finished, kRoadMs));
        ASSERT_TRUE(WaitFor([&] { return !dialog.bHoldsSessionEnd.load(); }, 10000)) << "the road let go";
        EXPECT_TRUE(SessionMayEnd(wnd));
        end = EndSession(wnd);
    });
    EXPECT_TRUE(end.answered);
    EXPECT_TRUE(endedAfterRoad);
    ExpectInstalledIn(folder);
    EXPECT_FALSE(WaitForReport("success", 10000).IsEmpty());
}

}  // namespace
