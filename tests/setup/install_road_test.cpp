// The install road without a window: every ending of InstallRoad against a
// stand-in window, download engine and product steps, with the package the
// project builds (real headers, real folders, the real reporter). Then the
// same folder judgement with the product's own dialog object: a package that
// cannot be installed leaves an earlier installation as it was.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"
#include "IDownloader.h"
#include "InstallFolder.h"
#include "InstallRoad.h"
#include "InstallSpace.h"
#include "InstallStatsReporter.h"
#include "Handles.h"
#include "JFile.h"
#include "LangStrings.h"
#include "Log.h"
#include "Orvane.h"
#include "PackageHeader.h"
#include "Paths.h"
#include "ProductConfig.h"
#include "Registry.h"
#include "SetupDlg.h"
#include "StandInControl.h"
#include "SystemInfo.h"
#include "TestSupport.h"
#include "Text.h"
#include "UnpackPackage.h"

using namespace testing_support;

namespace {

std::wstring LocalPackage() { return FromUnixPath(INSTALL_MIRROR_DIR) + L"\\www\\download\\orvane_setup.exe"; }

// ---- Stand-ins ---------------------------------------------------------------

struct FakeWindow : InstallWindow {
    std::vector<InstallState> pages;
    std::vector<int> unpackEvents;
    std::vector<std::wstring> errors;  // "owned:" or "free:" then the text
    int restartQuestions = 0;
    int restartAnswer = 0;
    int closes = 0;
    int renderStage = 0;
    bool finishButton = true;
    int downloadEvents = 0;  // the engine's thread is the road's here

    void ShowPage(InstallState page) override { pages.push_back(page); }
    void SetRenderStage(int stage) override { renderStage = stage; }
    void SetFinishButton(bool enabled) override { finishButton = enabled; }
    void SetUsingFallback(bool) override {}
    void DownloadEvent(int, unsigned, long) override { ++downloadEvents; }
    void UnpackEvent(int event, unsigned) override { unpackEvents.push_back(event); }
    void ShowError(const std::wstring& text, bool owned) override {
        errors.push_back((owned ? L"owned:" : L"free:") + text);
    }
    int AskRestart() override {
        ++restartQuestions;
        return restartAnswer;
    }
    void OfferFolder(const std::wstring& folder) override { offered.push_back(folder); }
    std::vector<std::wstring> offered;  // the folders the choice was opened with
    void Close() override { ++closes; }
    InstallState LastPage() const { return pages.empty() ? E_Install_Ready : pages.back(); }
};

// An engine that "downloads" by copying a package to the target.
struct FakeEngine : IDownloader {
    DownloadState state = E_State_Succeed;
    std::wstring source;
    std::function<void()> onStart;
    ProgressCallback callback;
    bool stopped = false;

    int StartWithConfigData(const char*, int, std::string target) override {
        if (onStart) onStart();
        if (state == E_State_Succeed) CopyFileW(source.c_str(), Utf8ToWide(target).c_str(), FALSE);
        if (callback) callback(state == E_State_Succeed ? E_Download_Succeed : E_Download_Fail, 0, 0);
        return 0;
    }
    int StartWithConfigUrl(std::string, std::string) override { return 0; }
    int LoadConfigFile(std::wstring, std::string) override { return 0; }
    int BeginDownload(DownloadConfig&) override { return 0; }
    int StopDownload() override {
        stopped = true;
        return 0;
    }
    bool IsDownloading() override { return false; }
    int SetCallback(ProgressCallback& cb) override {
        callback = cb;
        return 0;
    }
    int GetProgress(DownloadProgress*) override { return 0; }
    DownloadState GetState() override { return state; }
    void SetProxy(ProxyConfig&) override {}
    bool IsUsingFallback() override { return false; }
    DownloadError GetErrorCode() override { return E_Error_NoError; }
    std::string GetErrorName() override { return {}; }
    std::string GetLastFailLink() override { return {}; }
    std::string GetRepairLink() override { return {}; }
    int GetCurlError() override { return 0; }
    std::vector<UrlCfg> GetCheckedUrlList() override { return {}; }
    std::vector<UrlCfg> GetUsedUrlList() override { return used; }
    double GetFallbackSizeKB() override { return 0; }
    std::vector<HostSizeRecord> GetHostSizeList() override { return {}; }
    std::vector<UrlSwitchRecord> GetUrlSwitchList() override { return switches; }

    std::vector<UrlCfg> used;
    std::vector<UrlSwitchRecord> switches;
};

struct FakeEngines : InstallEngines {
    FakeEngine engine;
    bool none = false;
    int created = 0, released = 0;
    IDownloader* Create() override {
        ++created;
        return none ? nullptr : &engine;
    }
    void Release(IDownloader*) override { ++released; }
};

// The product's steps as calls in order; each phase may ask the road to stop.
struct FakeSteps : InstallSteps {
    std::vector<std::string> calls;
    std::map<std::string, std::function<void()>> hooks;
    int installResult = 0;
    bool askRestart = false;
    std::wstring folder;
    std::wstring runOnce;

    void Call(const std::string& name) {
        calls.push_back(name);
        auto hook = hooks.find(name);
        if (hook != hooks.end()) hook->second();
    }
    bool Called(const std::string& name) const {
        for (const auto& c : calls)
            if (c == name) return true;
        return false;
    }
    int InstallFile(const std::wstring&, const std::wstring& into) override {
        Call("InstallFile");
        folder = into;
        CreateDirectories(into);
        if (installResult >= 0) WriteFileBytes(into + L"\\orvane.exe", "new");
        return installResult;
    }
    std::wstring InstalledFolder() override { return folder; }
    void KillProductProcesses() override { Call("Kill"); }
    void QuitRunningApp(const std::wstring&, const std::wstring&) override { Call("QuitRunningApp"); }
    bool IsNewInstall(const std::wstring&) override {
        Call("IsNewInstall");
        return true;
    }
    bool ProcessBeforeInstall(const std::wstring&, bool* needRestart) override {
        Call("ProcessBeforeInstall");
        *needRestart = askRestart;
        return true;
    }
    void CreateShortcuts(const ShortcutInfo&) override { Call("CreateShortcuts"); }
    void RefreshIcons() override {}
    std::string MakeDisplayName(const std::string& name) override { return name; }
    int ShowFinishWebPage(bool newInstall) override {
        Call("ShowFinishWebPage");
        return newInstall ? 1 : 0;
    }
    // As the product's step: false when its executable is missing, when it
    // "could not restore the redirection", or when its run was ended.
    bool RunMainExeInstall(const std::wstring& at, const std::wstring& exeName, bool, bool*) override {
        Call("RunMainExeInstall");
        return !productRunEnded && !redirectionLost && GetFileAttributesW((at + L"\\" + exeName).c_str()) !=
                                                           INVALID_FILE_ATTRIBUTES;
    }
    bool redirectionLost = false;
    bool productRunEnded = false;  // the product's run "was ended at its bound"
    bool ProductRunEndedAtBound() override { return productRunEnded; }
    void WriteUninstallInfo() override { Call("WriteUninstallInfo"); }
    bool AddRunOnce(const std::string&, const std::wstring& command) override {
        Call("AddRunOnce");
        runOnce = command;
        return true;
    }
    void RestartWindows() override { Call("RestartWindows"); }
    void RunProductApp(const std::wstring&) override { Call("RunProductApp"); }
    void UsePackageHeader(const PackageHeader&) override {}
    void UsePackagePath(const std::wstring&) override {}
    void UseInstallFolder(const std::wstring& chosen) override { chosenFolder = chosen; }
    std::wstring chosenFolder;  // the folder the road chose to empty
    void UseOutcomeFlags(bool, bool, const std::string&) override {}
    // How many calls came before the road said it would touch the folder.
    int folderTouchedAfter = -1;
    void UseFolderTouched() override { folderTouchedAfter = static_cast<int>(calls.size()); }
    size_t IndexOf(const std::string& name) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i] == name) return i;
        return calls.size();
    }
};

// A copy of the built package with some bytes changed: at an offset from
// the start, or from the payload's start.
std::wstring SpoiledPackage(const std::wstring& path, std::function<void(std::string&, const PackageHeader&)> spoil) {
    std::string bytes = ReadFileBytes(LocalPackage());
    PackageHeader header;
    EXPECT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    spoil(bytes, header);
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

// A package handed to the road as the download phase hands it over: the
// reporter has seen the download succeed.
void MarkDownloaded(InstallStatsReporter& reporter) {
    reporter.OnDownloadStart();
    DownloadStatsRecord downloaded;
    downloaded.bSucceeded = true;
    reporter.OnDownloadFinished(downloaded);
}

void PutLe64(std::string& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

class InstallRoadTest : public ::testing::Test {
public:  // the case tables arrange the fixture's parts
    void SetUp() override {
        // A log of each run's own: a case reads only its own lines.
        log_ = scratch_ / (L"road" + std::to_wstring(++runs_) + L".log");
        GetLog()->Init(log_);
        reporter_ = std::make_unique<InstallStatsReporter>("http://127.0.0.1:9/", InstallStatsParams{});
        folder_ = scratch_ / L"Orvane";
        CreateDirectoryW(folder_.c_str(), nullptr);
        // An earlier installation: the product's own folder, with the
        // header and the record the install left.
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\orvane.exe", "earlier"));
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\Data.txt", "earlier data"));
        PackageHeader earlier;
        PackageHeader::SetFieldText(earlier.productName, ProductConfig::GetProductName());
        ASSERT_EQ(WriteHeaderFile((folder_ + L"\\" + kUninstallerHeaderName).c_str(), earlier), S_OK);
        ASSERT_TRUE(WriteInstallRecord(folder_, {L"orvane.exe", L"Data.txt", kUninstallerHeaderName}));
        engines_.engine.source = LocalPackage();
        choices_ = InstallChoices();
        choices_.folder = folder_;
        manifest_ = "<manifest/>";
        target_ = scratch_ / L"download\\setup.exe";
        CreateDirectoryW((scratch_ / L"download").c_str(), nullptr);
    }

    // A case of a table: a fresh log, folder and reporter, and stand-ins as new.
    void StartCase() {
        if (!folder_.empty()) DeleteDirectory(folder_);
        SetUp();
        window_ = FakeWindow();
        steps_ = FakeSteps();
        engines_.none = false;
        engines_.created = engines_.released = 0;
        engines_.engine.state = E_State_Succeed;
        engines_.engine.onStart = nullptr;
        engines_.engine.used.clear();
        engines_.engine.switches.clear();
        stop_ = false;
        freeSpace_ = nullptr;
        spaceOf_ = nullptr;
        tempFolder_.clear();
    }

    // Runs one road; package empty: the download phase first.
    RoadOutcome Run(const std::wstring& package = L"") {
        if (!package.empty()) MarkDownloaded(*reporter_);
        InstallRoad road({window_, engines_, steps_, reporter_.get(), stop_}, choices_, PackageHeader(), package);
        road.timing.pollMs = 5;
        road.timing.afterDownloadMs = 0;
        road.timing.beforePackageMs = 0;
        road.loadManifest = [this](bool, std::string& text) {
            text = manifest_;
            return !manifest_.empty();
        };
        road.downloadTarget = [this] { return target_; };
        if (freeSpace_)
            road.freeSpaceMB = [this](const std::wstring& root) {
                const int64_t mb = freeSpace_(root);
                return FolderSpaceMB{mb, mb};
            };
        if (spaceOf_) road.freeSpaceMB = spaceOf_;
        if (!tempFolder_.empty()) road.tempFolder = [this] { return tempFolder_; };
        const auto start = std::chrono::steady_clock::now();
        const RoadOutcome outcome = road.Run();
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        printf("  road %s: %lld ms\n", RoadOutcomeName(outcome), static_cast<long long>(spent.count()));
        return outcome;
    }
    std::string Log() { return ReadFileBytes(log_); }
    bool Logged(const char* line) { return Log().find(line) != std::string::npos; }
    bool EarlierInstallKept() {
        return ReadFileBytes(folder_ + L"\\orvane.exe") == "earlier" &&
               ReadFileBytes(folder_ + L"\\Data.txt") == "earlier data";
    }

    ScratchFolder scratch_{L"install_road"};
    int runs_ = 0;
    std::wstring log_, folder_, target_;
    std::string manifest_ = "<manifest/>";
    std::unique_ptr<InstallStatsReporter> reporter_;
    FakeWindow window_;
    FakeEngines engines_;
    FakeSteps steps_;
    InstallChoices choices_;
    std::atomic<bool> stop_{false};
    // The volumes' free MiB by root (both figures alike, or each of its
    // own), and the unpack step's temporary folder; unset: the real ones.
    std::function<int64_t(const std::wstring& root)> freeSpace_;
    std::function<FolderSpaceMB(const std::wstring& root)> spaceOf_;
    std::wstring tempFolder_;
};

// ---- Mirror switches in the finish report ------------------------------------

// The statistics service reads each used mirror's switch reasons as words and
// the four flags of the report: a misspelt word or a crossed flag changes what
// it counts.
TEST_F(InstallRoadTest, MirrorSwitchesReachTheFinishReportAsTheirWordsAndFlags) {
    struct Case {
        const char* name;
        std::vector<UrlSwitchRecord> switches;
        const char* reasons;  // of the mirror "a.test"
        bool repair, timeout, fail, split;
    };
    const Case cases[] = {
        {"none", {}, "", false, false, false, false},
        {"repair", {{"a.test", E_Switch_Repair}}, "repair,", true, false, false, false},
        {"time-out", {{"a.test", E_Switch_Timeout}}, "timeOut,", false, true, false, false},
        {"failure", {{"a.test", E_Switch_Fail}}, "fail,", false, false, true, false},
        {"split", {{"a.test", E_Switch_Split}}, "success_new,", false, false, false, true},
        {"one word per reason, in the order of the switches",
         {{"a.test", E_Switch_Fail}, {"a.test", E_Switch_Repair}, {"a.test", E_Switch_Fail}}, "fail,repair,", true,
         false, true, false},
        {"another mirror's switch sets the flag, not this mirror's words", {{"b.test", E_Switch_Timeout}}, "", false,
         true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        engines_.engine.used.assign(2, UrlCfg());
        engines_.engine.used[0].host = "a.test";
        engines_.engine.used[1].host = "b.test";
        engines_.engine.switches = c.switches;
        ASSERT_EQ(Run(), RoadOutcome::Installed);
        const std::string report = reporter_->BuildInstallObject(InstallOptionFlags()).ToString();
        const auto yes = [](bool value) { return std::string(value ? "\"true\"" : "\"false\""); };
        EXPECT_NE(report.find(std::string("\"switch_amazon_reason\":\"") + c.reasons + "\""), std::string::npos)
            << report;
        EXPECT_NE(report.find("\"repair_use_amazom\":" + yes(c.repair)), std::string::npos) << report;
        EXPECT_NE(report.find("\"timeout_use_amazom\":" + yes(c.timeout)), std::string::npos) << report;
        EXPECT_NE(report.find("\"fail_use_amazom\":" + yes(c.fail)), std::string::npos) << report;
        EXPECT_NE(report.find("\"success_use_amazom\":" + yes(c.split)), std::string::npos) << report;
    }
}

// ---- Download endings ---------------------------------------------------------

TEST_F(InstallRoadTest, DownloadEndingsGoToTheFailedPageAsADownloadFailure) {
    struct Case {
        const char* name;
        std::function<void(InstallRoadTest&)> arrange;
        RoadOutcome outcome;
        const char* line;
    };
    const Case cases[] = {
        {"no engine", [](InstallRoadTest& t) { t.engines_.none = true; }, RoadOutcome::NoEngine,
         "SetupDlg::DoInstall pDownload = NULL."},
        {"no manifest", [](InstallRoadTest& t) { t.manifest_.clear(); }, RoadOutcome::NoManifest,
         "Download Failed. No download manifest."},
        {"unusable target", [](InstallRoadTest& t) { t.target_.clear(); }, RoadOutcome::TargetUnusable,
         "Download Failed. Target path unusable"},
        {"download failed", [](InstallRoadTest& t) { t.engines_.engine.state = E_State_Fail; },
         RoadOutcome::DownloadFailed, "Download Failed. Show retry."},
        {"need update", [](InstallRoadTest& t) { t.engines_.engine.state = E_State_NeedUpdate; },
         RoadOutcome::NeedUpdate, "Download Failed. App need update."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        c.arrange(*this);
        EXPECT_EQ(Run(), c.outcome);
        EXPECT_EQ(window_.pages, std::vector<InstallState>{E_Install_Failed});
        EXPECT_EQ(reporter_->GetInstallStatus(), "downLoad_fail");
        EXPECT_TRUE(Logged(c.line)) << Log();
        EXPECT_FALSE(Logged("Begin delete file."));
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_EQ(window_.closes, 0);
        EXPECT_EQ(engines_.released, engines_.created - (engines_.none ? 1 : 0));
        if (c.outcome == RoadOutcome::NeedUpdate) {
            ASSERT_EQ(window_.errors.size(), 1u);
            EXPECT_EQ(window_.errors[0], std::wstring(L"free:") + GetLangString(43));
        } else {
            EXPECT_TRUE(window_.errors.empty());
        }
    }
}

// ---- The download wait: a slow repair, a silent engine, an error in the wait ----

// An engine whose figures each case scripts from the road's polls: it runs
// until the case makes it end. Every callback it was given is kept, as a
// copy an engine thread took before the callback was cleared.
struct ScriptedEngine : FakeEngine {
    std::mutex lock;
    DownloadProgress progress;  // lock
    std::vector<ProgressCallback> given;  // lock
    // Runs at each GetProgress, on the road's thread, before the copy.
    std::function<void(ScriptedEngine&)> onPoll;
    // Runs when the engine starts (the case's engine thread).
    std::function<void(ScriptedEngine&)> onStartThread;
    std::thread thread;
    std::wstring target;
    std::atomic<bool> downloading{false};
    std::atomic<bool> cleared{false};  // the road set an empty callback
    std::atomic<int> stops{0};
    DWORD startTick = 0;

    ~ScriptedEngine() override {
        if (thread.joinable()) thread.join();
    }
    int StartWithConfigData(const char*, int, std::string path) override {
        target = Utf8ToWide(path);
        startTick = GetTickCount();
        downloading = true;
        if (onStartThread) thread = std::thread([this] { onStartThread(*this); });
        return 0;
    }
    bool IsDownloading() override { return downloading; }
    int GetProgress(DownloadProgress* out) override {
        if (onPoll) onPoll(*this);
        std::lock_guard<std::mutex> guard(lock);
        *out = progress;
        return 0;
    }
    int StopDownload() override {
        ++stops;
        downloading = false;
        return 0;
    }
    int SetCallback(ProgressCallback& cb) override {
        std::lock_guard<std::mutex> guard(lock);
        callback = cb;
        if (cb) given.push_back(cb);
        else cleared = true;
        return 0;
    }
    // Calls the callback as the engine does: a copy taken under the lock,
    // called outside it.
    int Send(int event, unsigned value, long extra) {
        ProgressCallback copy;
        {
            std::lock_guard<std::mutex> guard(lock);
            copy = callback;
        }
        return copy ? copy(event, value, extra) : 0;
    }
    // Calls the first callback it was given, wherever the road is now.
    int SendLate(int event) {
        ProgressCallback first;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!given.empty()) first = given.front();
        }
        return first ? first(event, 0, 0) : 0;
    }
    // Ends as the engine does: the package in place, idle, the success event.
    void Succeed() {
        CopyFileW(source.c_str(), target.c_str(), FALSE);
        state = E_State_Succeed;
        downloading = false;
        Send(E_Download_Succeed, 0, 0);
    }
    DWORD Elapsed() const { return GetTickCount() - startTick; }
    // The figures of a download whose main pass has written every byte: the
    // written figure at the file size, two main ranges done and a repair of
    // the first block that has not received a byte yet (id 3).
    void MainPassDone(uint64_t size) {
        std::lock_guard<std::mutex> guard(lock);
        progress.fileSize = progress.written = size;
        const int64_t half = static_cast<int64_t>(size / 2);
        progress.items[1].start = 0;
        progress.items[1].pos = progress.items[1].end = half;
        progress.items[2].start = half;
        progress.items[2].pos = static_cast<int64_t>(size);
        progress.items[2].end = static_cast<int64_t>(size) - 1;
        DownloadItem& repair = progress.items[3];
        repair.id = 3;
        repair.start = repair.pos = 0;
        repair.end = 1048575;
        repair.repair = true;
    }
};

struct OneEngine : InstallEngines {
    explicit OneEngine(IDownloader& engine) : engine(engine) {}
    IDownloader* Create() override {
        ++created;
        return &engine;
    }
    void Release(IDownloader*) override {
        ++released;
        if (onRelease) onRelease();
    }
    IDownloader& engine;
    std::atomic<int> created{0}, released{0};
    std::function<void()> onRelease;
};

// The window as the engine's threads reach it.
struct WaitWindow : FakeWindow {
    std::atomic<int> events{0};
    std::function<void()> onEvent;  // on the calling (engine's) thread
    void DownloadEvent(int, unsigned, long) override {
        ++events;
        if (onEvent) onEvent();
    }
};

class DownloadWaitTest : public InstallRoadTest {
protected:
    static constexpr unsigned kSilenceMs = 1000;

    uint64_t PackageSize() { return ReadFileBytes(LocalPackage()).size(); }
    // The road from its download phase on, the engine's silence bound short.
    RoadOutcome RunWith(InstallWindow& window, InstallEngines& engines) {
        InstallRoad road({window, engines, steps_, reporter_.get(), stop_}, choices_, PackageHeader(), L"");
        road.timing.pollMs = 5;
        road.timing.afterDownloadMs = 0;
        road.timing.beforePackageMs = 0;
        road.timing.engineSilenceMs = kSilenceMs;
        road.loadManifest = [](bool, std::string& text) {
            text = "<manifest/>";
            return true;
        };
        road.downloadTarget = [this] { return target_; };
        return road.Run();
    }
    std::string DownloadError() {
        const std::string report = reporter_->BuildInstallObject(InstallOptionFlags()).ToString();
        const std::string key = "\"download_last_error\":\"";
        const size_t at = report.find(key);
        if (at == std::string::npos) return "(none)";
        return report.substr(at + key.size(), report.find('"', at + key.size()) - at - key.size());
    }
};

// The main pass has written every byte, so the written figure stays at the
// file size while bad blocks are fetched again; bytes still arrive, and the
// wait takes them for life however long the repair takes: three bounds here.
TEST_F(DownloadWaitTest, ARepairThatKeepsReceivingOutlastsTheSilenceBound) {
    struct Case {
        const char* name;
        std::function<void(ScriptedEngine&)> sign;  // one sign of life at a poll
    };
    const Case cases[] = {
        {"the repair's position moves",
         [](ScriptedEngine& e) {
             std::lock_guard<std::mutex> guard(e.lock);
             e.progress.items[3].pos += 4096;
         }},
        {"a new repair range receives bytes",
         [](ScriptedEngine& e) {
             std::lock_guard<std::mutex> guard(e.lock);
             DownloadItem& last = e.progress.items.rbegin()->second;
             if (last.pos > last.start) {
                 DownloadItem next;
                 next.start = next.pos = 1048576;
                 next.end = 2097151;
                 next.repair = true;
                 e.progress.items[e.progress.items.rbegin()->first + 1] = next;
             } else {
                 last.pos += 4096;
             }
         }},
        {"events arrive", [](ScriptedEngine& e) { e.Send(E_Download_Progress, 0, 0); }},
        {"the written figure moves (a main pass)",
         [](ScriptedEngine& e) {
             std::lock_guard<std::mutex> guard(e.lock);
             e.progress.written = e.progress.written % e.progress.fileSize + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        ScriptedEngine engine;
        engine.source = LocalPackage();
        engine.MainPassDone(PackageSize());
        engine.onPoll = [&c](ScriptedEngine& e) {
            if (e.Elapsed() < 3 * kSilenceMs) c.sign(e);
            else if (e.downloading) e.Succeed();
        };
        OneEngine engines(engine);
        WaitWindow window;
        EXPECT_EQ(RunWith(window, engines), RoadOutcome::Installed) << Log();
        EXPECT_GE(engine.Elapsed(), 3 * kSilenceMs);
        EXPECT_FALSE(Logged("Download wait ended")) << Log();
        EXPECT_TRUE(steps_.Called("InstallFile"));
        EXPECT_EQ(window.LastPage(), E_Install_Finished);
        EXPECT_EQ(engine.stops.load(), 1);
        EXPECT_EQ(engines.released.load(), 1);
    }
}

// An engine that receives no byte and sends no event for the bound is ended
// there: the retry page, the download reported failed with an error of its
// own, the engine stopped and released once, and a late call of its
// callback reaches nothing.
TEST_F(DownloadWaitTest, AnEngineThatSendsAndReceivesNothingIsEndedAtTheBound) {
    struct Case {
        const char* name;
        std::function<void(ScriptedEngine&)> poll;
    };
    const Case cases[] = {
        {"ranges that stay where they are", nullptr},
        {"ranges started again without a byte",
         [](ScriptedEngine& e) {
             std::lock_guard<std::mutex> guard(e.lock);
             DownloadItem again = e.progress.items.rbegin()->second;
             again.start = again.pos;
             e.progress.items[e.progress.items.rbegin()->first + 1] = again;
         }},
        {"idle without its end event", [](ScriptedEngine& e) { e.downloading = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        ScriptedEngine engine;
        engine.MainPassDone(PackageSize());
        engine.onPoll = c.poll;
        OneEngine engines(engine);
        WaitWindow window;
        EXPECT_EQ(RunWith(window, engines), RoadOutcome::DownloadFailed);
        EXPECT_GE(engine.Elapsed(), kSilenceMs);
        EXPECT_TRUE(Logged("Download wait ended : the engine gave no sign for 1 s.")) << Log();
        EXPECT_TRUE(Logged("Download Failed. Show retry."));
        EXPECT_EQ(window.pages, std::vector<InstallState>{E_Install_Failed});
        EXPECT_EQ(reporter_->GetInstallStatus(), "downLoad_fail");
        EXPECT_EQ(DownloadError(), GetDownloadErrorName(E_Error_EngineSilenceError));
        EXPECT_EQ(DownloadError(), "EngineSilenceError");
        EXPECT_FALSE(Logged("Begin delete file."));
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_EQ(engine.stops.load(), 1);
        EXPECT_EQ(engines.released.load(), 1);
        const int events = window.events;
        EXPECT_EQ(engine.SendLate(E_Download_Fail), 0);
        EXPECT_EQ(window.events.load(), events) << "a call after the road ended reached it";
    }
}

// Memory runs out in the wait (the engine's figures or the statistics)
// while an engine thread is inside the callback: the road ends as a fault,
// the engine is stopped and released once, after the call under way has
// returned, and a call of the engine's copy of the callback after Run
// reaches nothing.
TEST_F(DownloadWaitTest, AnErrorInTheWaitLetsTheEngineGoAndNoCallReachesTheRoadAfterwards) {
    struct Case {
        const char* name;
        bool inStatistics;
    };
    const Case cases[] = {{"the engine's figures", false}, {"the download statistics", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        struct StatsOutOfMemory : ScriptedEngine {
            bool fail = false;
            std::vector<UrlCfg> GetUsedUrlList() override {
                if (fail) throw std::bad_alloc();
                return {};
            }
        } engine;
        engine.source = LocalPackage();
        engine.fail = c.inStatistics;
        engine.MainPassDone(PackageSize());
        std::atomic<bool> inCall{false}, callEnded{false}, runReturned{false};
        std::atomic<int> lateResult{-1};
        std::atomic<DWORD> engineThread{0};
        WaitWindow window;
        // The engine thread's call stays under way until the road clears
        // the callback; after Run the thread calls its copy once more.
        window.onEvent = [&] {
            if (callEnded || GetCurrentThreadId() != engineThread) return;
            inCall = true;
            WaitFor([&] { return engine.cleared.load(); }, 10000);
            inCall = false;
            callEnded = true;
        };
        engine.onStartThread = [&](ScriptedEngine& e) {
            engineThread = GetCurrentThreadId();
            e.Send(E_Download_Progress, 1, 1);
            if (WaitFor([&] { return runReturned.load(); }, 20000)) lateResult = e.SendLate(E_Download_Progress);
        };
        engine.onPoll = [&](ScriptedEngine& e) {
            if (!inCall) return;
            if (!c.inStatistics) throw std::bad_alloc();
            if (e.downloading) e.Succeed();
        };
        OneEngine engines(engine);
        bool callUnderWayAtRelease = true;
        engines.onRelease = [&] { callUnderWayAtRelease = inCall; };
        EXPECT_EQ(RunWith(window, engines), RoadOutcome::Fault);
        const int events = window.events;
        runReturned = true;
        engine.thread.join();
        EXPECT_TRUE(Logged("Install road : stopped by an error : std::bad_alloc.")) << Log();
        EXPECT_EQ(engine.stops.load(), 1);
        EXPECT_EQ(engines.released.load(), 1);
        EXPECT_TRUE(callEnded.load());
        EXPECT_FALSE(callUnderWayAtRelease) << "released while the engine's call was under way";
        EXPECT_EQ(lateResult.load(), 0);
        EXPECT_EQ(window.events.load(), events) << "a call after Run reached the road";
        EXPECT_EQ(window.LastPage(), E_Install_Finished) << "the fault's ending";
    }
}

// ---- Package endings ------------------------------------------------------------

TEST_F(InstallRoadTest, ADownloadedPackageInstallsRegistersAndFinishes) {
    EXPECT_EQ(Run(), RoadOutcome::Installed);
    EXPECT_EQ(window_.LastPage(), E_Install_Finished);
    EXPECT_EQ(window_.renderStage, 3);
    EXPECT_TRUE(window_.finishButton);
    EXPECT_EQ(reporter_->GetInstallStatus(), "success");
    EXPECT_EQ(steps_.calls.back(), "WriteUninstallInfo");
    EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
    EXPECT_FALSE(FileExists(folder_ + L"\\Data.txt")) << "the earlier installation was removed first";
    // The log lines in the order the road writes them.
    const std::string log = Log();
    size_t at = 0;
    for (const char* line : {"Url : ", "Download Finish Result : succeed(5).", "Begin install...",
                             "Do Install File : ", "Install Path : ", "Begin depack file.", "Begin delete file.(",
                             "End delete file.", "Install File Result 0", "Create Icons for x86",
                             "Refresh Icons Finish.", "New : 1", "UpdateCtrlStatus(AfterInstall)",
                             "Finish(AfterInstall)"}) {
        const size_t next = log.find(line, at);
        ASSERT_NE(next, std::string::npos) << line << "\n" << log;
        at = next;
    }
}

TEST_F(InstallRoadTest, PackageEndings) {
    const std::wstring truncated = SpoiledPackage(scratch_ / L"truncated.exe", [](std::string& b, const PackageHeader&) {
        b.resize(6000);
    });
    const std::wstring pastEnd = SpoiledPackage(scratch_ / L"past.exe", [](std::string& b, const PackageHeader& h) {
        PutLe64(b, static_cast<size_t>(*reinterpret_cast<const uint64_t*>(b.data() + 32)) + 32, h.archiveSize * 4);
    });
    const std::wstring startHeader = SpoiledPackage(scratch_ / L"start.exe", [](std::string& b, const PackageHeader& h) {
        b[static_cast<size_t>(h.archiveOffset) + 14] ^= 0x5A;
    });
    const std::wstring notAnArchive = SpoiledPackage(scratch_ / L"not7z.exe", [](std::string& b, const PackageHeader& h) {
        b[static_cast<size_t>(h.archiveOffset)] = 'X';
    });
    // A sound start header whose end header is damaged: the header check
    // passes, the payload's listing fails.
    const std::wstring unlistable = SpoiledPackage(scratch_ / L"list.exe", [](std::string& b, const PackageHeader& h) {
        const size_t start = static_cast<size_t>(h.archiveOffset);
        uint64_t endOffset = 0, endSize = 0;
        memcpy(&endOffset, b.data() + start + 12, sizeof(endOffset));
        memcpy(&endSize, b.data() + start + 20, sizeof(endSize));
        b[start + 32 + static_cast<size_t>(endOffset + endSize / 2)] ^= 0x5A;
    });
    const std::wstring tooLong = scratch_.path() + L"\\" + std::wstring(240 - scratch_.path().size() - 1, L'd');
    struct Case {
        const char* name;
        std::function<void(InstallRoadTest&)> arrange;
        std::wstring package;
        RoadOutcome outcome;
        InstallState page;
        const char* status;
        const char* line;
        bool keptEarlier;
        const char* reason = nullptr;  // the finish report's install error, when checked
    };
    const Case cases[] = {
        {"truncated header", nullptr, truncated, RoadOutcome::HeaderBad, E_Install_Finished, "install_fail",
         "Package check failed : the header does not lie inside the package.", true},
        {"payload past the end", nullptr, pastEnd, RoadOutcome::HeaderBad, E_Install_Finished, "install_fail",
         "Package check failed : the payload does not lie inside the package.", true},
        {"payload start header", nullptr, startHeader, RoadOutcome::HeaderBad, E_Install_Finished, "install_fail",
         "Package check failed : the payload's start header is damaged.", true},
        {"payload not 7z", nullptr, notAnArchive, RoadOutcome::HeaderBad, E_Install_Finished, "install_fail",
         "Package check failed : the payload is not a 7z archive.", true},
        {"payload that cannot be listed", nullptr, unlistable, RoadOutcome::HeaderBad, E_Install_Finished,
         "install_fail", "Package check failed : the payload cannot be listed.", true},
        {"folder refused",
         [](InstallRoadTest& t) {
             WriteFileBytes(t.folder_ + L"\\thesis.docx", "mine");
             CreateDirectoryW((t.folder_ + L"\\Orvane").c_str(), nullptr);
             WriteFileBytes(t.folder_ + L"\\Orvane\\diary.txt", "mine");
             DeleteFileW((t.folder_ + L"\\orvane.exe").c_str());
             DeleteFileW((t.folder_ + L"\\" + kUninstallerHeaderName).c_str());
             WriteFileBytes(t.folder_ + L"\\Data.txt", "earlier data");
         },
         LocalPackage(), RoadOutcome::FolderRefused, E_Install_Ready, "install_fail",
         "Install stopped : no folder of the product's own", false},
        {"folder too long",
         [tooLong](InstallRoadTest& t) {
             CreateDirectoryW(tooLong.c_str(), nullptr);
             WriteFileBytes(tooLong + L"\\orvane.exe", "earlier");
             t.choices_.folder = tooLong;
         },
         LocalPackage(), RoadOutcome::FolderTooLong, E_Install_Failed, "install_fail",
         "Install stopped : the folder is too long for the product's files", true},
        {"extraction failed", [](InstallRoadTest& t) { t.steps_.installResult = E_FAIL; }, LocalPackage(),
         RoadOutcome::ExtractFailed, E_Install_Finished, "install_fail", "Install File FAILED error code = 80004005",
         false},
        {"restart", [](InstallRoadTest& t) { t.steps_.askRestart = true; }, LocalPackage(),
         RoadOutcome::RestartNeeded, E_Install_Finished, "success", "Add Run Once : Rel = 1", false},
        {"product run ended at its bound", [](InstallRoadTest& t) { t.steps_.productRunEnded = true; },
         LocalPackage(), RoadOutcome::ProductStepFailed, E_Install_Finished, "install_fail",
         "Install failed : the product's install run was ended at its bound.", false, "ProductRunTimeout"},
        {"product's executable taken after the extraction",
         [](InstallRoadTest& t) {
             t.steps_.hooks["CreateShortcuts"] = [&t] { DeleteFileW((t.steps_.folder + L"\\orvane.exe").c_str()); };
         },
         LocalPackage(), RoadOutcome::ProductStepFailed, E_Install_Finished, "install_fail",
         "Install failed : the product's executable is missing after the extraction", false, "MainExeMissing"},
        {"product step did not run", [](InstallRoadTest& t) { t.steps_.redirectionLost = true; }, LocalPackage(),
         RoadOutcome::ProductStepFailed, E_Install_Finished, "install_fail",
         "Install failed : the product's install step did not run.", false, "ProductStepNotRun"},
        {"install record not written",
         [](InstallRoadTest& t) {
             // A folder where the record's file would go: no file can be written there.
             t.steps_.hooks["RunMainExeInstall"] = [&t] {
                 CreateDirectoryW((t.steps_.folder + L"\\" + kInstallRecordName).c_str(), nullptr);
             };
         },
         LocalPackage(), RoadOutcome::ProductStepFailed, E_Install_Finished, "install_fail", "Install record not written",
         false, "InstallRecordError"},
        {"an error no phase handles",
         [](InstallRoadTest& t) { t.steps_.hooks["InstallFile"] = [] { throw std::bad_alloc(); }; }, LocalPackage(),
         RoadOutcome::Fault, E_Install_Finished, "install_fail", "Install road : stopped by an error : std::bad_alloc.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        if (c.arrange) c.arrange(*this);
        EXPECT_EQ(Run(c.package), c.outcome);
        EXPECT_EQ(window_.LastPage(), c.page);
        EXPECT_EQ(reporter_->GetInstallStatus(), c.status);
        EXPECT_TRUE(Logged(c.line)) << Log();
        if (c.reason) {
            std::string reason;
            reporter_->BuildInstallObject(InstallOptionFlags()).Get("install_last_error", reason);
            EXPECT_EQ(reason, c.reason);
        }
        // Only files in place are registered, so they can be removed again.
        EXPECT_EQ(steps_.Called("WriteUninstallInfo"), c.outcome == RoadOutcome::ProductStepFailed);
        if (c.keptEarlier) {
            EXPECT_FALSE(Logged("Begin delete file.")) << "the folder was not touched";
            EXPECT_TRUE(c.outcome == RoadOutcome::FolderTooLong || EarlierInstallKept());
        }
        switch (c.outcome) {
            case RoadOutcome::HeaderBad:
                EXPECT_EQ(window_.unpackEvents, std::vector<int>{E_Unpack_Fail}) << "the \"Install Failed!\" box";
                EXPECT_FALSE(window_.finishButton);
                EXPECT_FALSE(steps_.Called("InstallFile"));
                // Checked and listed while a close still stops the road.
                EXPECT_EQ(steps_.folderTouchedAfter, -1) << "the dialog heard of a touched folder";
                break;
            case RoadOutcome::FolderRefused:
            case RoadOutcome::FolderTooLong:
                ASSERT_EQ(window_.errors.size(), 1u);
                EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(31));
                EXPECT_EQ(ReadFileBytes(folder_ + L"\\Data.txt"), "earlier data");
                if (c.outcome == RoadOutcome::FolderRefused) {
                    // The folder choice opens with the usual folder, not the refused one.
                    PackageHeader header;
                    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
                    EXPECT_EQ(window_.offered, std::vector<std::wstring>{OfferedInstallFolder(header)});
                    EXPECT_FALSE(window_.offered.empty() || window_.offered[0].empty() ||
                                 SamePath(window_.offered[0], folder_));
                } else {
                    EXPECT_TRUE(window_.offered.empty());
                }
                break;
            case RoadOutcome::ExtractFailed:
            case RoadOutcome::Fault:
                if (c.outcome == RoadOutcome::Fault)
                    EXPECT_EQ(window_.unpackEvents, std::vector<int>{E_Unpack_Fail}) << "the \"Install Failed!\" box";
                EXPECT_FALSE(window_.finishButton);
                EXPECT_FALSE(steps_.Called("CreateShortcuts"));
                break;
            case RoadOutcome::ProductStepFailed:
                EXPECT_EQ(window_.unpackEvents.back(), E_Unpack_Fail) << "the \"Install Failed!\" box";
                EXPECT_FALSE(window_.finishButton);
                EXPECT_NE(window_.renderStage, 3) << "no finish picture";
                EXPECT_FALSE(Logged("Finish(AfterInstall)"));
                EXPECT_LT(steps_.IndexOf("RunMainExeInstall"), steps_.IndexOf("WriteUninstallInfo"));
                break;
            case RoadOutcome::RestartNeeded:
                EXPECT_EQ(window_.restartQuestions, 1);
                EXPECT_EQ(window_.closes, 1);
                EXPECT_FALSE(steps_.Called("InstallFile"));
                EXPECT_FALSE(steps_.Called("RestartWindows")) << "the box was not confirmed";
                EXPECT_EQ(steps_.runOnce, LocalPackage());
                break;
            default:
                break;
        }
        if (c.outcome != RoadOutcome::RestartNeeded) EXPECT_EQ(window_.closes, 0);
    }
}

// A silent run ends every road by closing the dialog, once, and asks nobody.
TEST_F(InstallRoadTest, EverySilentEndingClosesOnceWithoutABox) {
    struct Case {
        const char* name;
        std::function<void(InstallRoadTest&)> arrange;
        bool download;
        RoadOutcome outcome;
    };
    const Case cases[] = {
        {"no engine", [](InstallRoadTest& t) { t.engines_.none = true; }, true, RoadOutcome::NoEngine},
        {"no manifest", [](InstallRoadTest& t) { t.manifest_.clear(); }, true, RoadOutcome::NoManifest},
        {"download failed", [](InstallRoadTest& t) { t.engines_.engine.state = E_State_Fail; }, true,
         RoadOutcome::DownloadFailed},
        {"need update", [](InstallRoadTest& t) { t.engines_.engine.state = E_State_NeedUpdate; }, true,
         RoadOutcome::NeedUpdate},
        {"folder too long",
         [](InstallRoadTest& t) { t.choices_.folder = t.scratch_.path() + L"\\" + std::wstring(240 - t.scratch_.path().size() - 1, L'e'); },
         false, RoadOutcome::FolderTooLong},
        {"extraction failed", [](InstallRoadTest& t) { t.steps_.installResult = E_FAIL; }, false,
         RoadOutcome::ExtractFailed},
        {"restart", [](InstallRoadTest& t) { t.steps_.askRestart = true; }, false, RoadOutcome::RestartNeeded},
        {"installed", nullptr, false, RoadOutcome::Installed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        choices_.silent = true;
        if (c.arrange) c.arrange(*this);
        if (c.outcome == RoadOutcome::FolderTooLong) CreateDirectoryW(choices_.folder.c_str(), nullptr);
        EXPECT_EQ(Run(c.download ? L"" : LocalPackage()), c.outcome);
        EXPECT_EQ(window_.closes, 1);
        EXPECT_TRUE(window_.errors.empty());
        EXPECT_EQ(window_.restartQuestions, 0);
        EXPECT_FALSE(steps_.Called("RestartWindows"));
    }
}

// A stop request (the window closed) ends the road between phases until the
// folder is touched, leaving it and the report as they were; from then on
// the road completes the install, the product's own step (drivers, library,
// the product's install run) included, and registers it, without the
// thank-you page that only a user still there would read.
TEST_F(InstallRoadTest, AStopAtEachPhaseLeavesTheEarlierStateOrARegisteredInstall) {
    struct Case {
        const char* phase;  // the step during which the stop arrives
        bool download;
        bool installed;
    };
    const Case cases[] = {
        {"engine start", true, false}, {"Kill", false, false},
        {"IsNewInstall", false, false}, {"ProcessBeforeInstall", false, true},
        {"InstallFile", false, true},   {"CreateShortcuts", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        StartCase();
        if (c.download) engines_.engine.onStart = [this] { stop_ = true; };
        else steps_.hooks[c.phase] = [this] { stop_ = true; };
        const RoadOutcome outcome = Run(c.download ? L"" : LocalPackage());
        engines_.engine.onStart = nullptr;
        if (!c.installed) {
            EXPECT_EQ(outcome, RoadOutcome::Stopped);
            EXPECT_TRUE(EarlierInstallKept());
            EXPECT_FALSE(Logged("Begin delete file."));
            EXPECT_TRUE(window_.pages.empty() || window_.pages == std::vector<InstallState>{E_Install_Working});
            EXPECT_NE(reporter_->GetInstallStatus(), "success");
            EXPECT_NE(reporter_->GetInstallStatus(), "install_fail");
            EXPECT_EQ(steps_.folderTouchedAfter, -1) << "the dialog heard of a touched folder";
            continue;
        }
        EXPECT_EQ(outcome, RoadOutcome::Installed);
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        // The dialog knew before the folder was emptied that the road would
        // not stop any more.
        EXPECT_EQ(static_cast<size_t>(steps_.folderTouchedAfter), steps_.IndexOf("ProcessBeforeInstall"));
        EXPECT_TRUE(steps_.Called("CreateShortcuts"));
        EXPECT_TRUE(steps_.Called("RunMainExeInstall")) << "the product's own step ran";
        EXPECT_LT(steps_.IndexOf("RunMainExeInstall"), steps_.IndexOf("WriteUninstallInfo"));
        EXPECT_EQ(steps_.calls.back(), "WriteUninstallInfo");
        EXPECT_FALSE(steps_.Called("ShowFinishWebPage"));
        EXPECT_TRUE(Logged("Install completes without the finish web page"));
        EXPECT_EQ(reporter_->GetInstallStatus(), "success");
    }
    // The stop before any phase: nothing happens at all.
    StartCase();
    stop_ = true;
    EXPECT_EQ(Run(), RoadOutcome::Stopped);
    EXPECT_EQ(engines_.created, 0);
    EXPECT_TRUE(window_.pages.empty());
}

// ---- Free space for the downloaded package ------------------------------------

// The press could only judge the header it had before the download; the road
// judges the downloaded one on every volume the install writes to (the
// folder's, and the temporary folder's, where the unpack step writes its copy
// of the archive), before the earlier installation is emptied. Too little:
// text 32 on the failed page and the folder as it was; Try Again installs
// once the space is there.
TEST_F(InstallRoadTest, TooLittleSpaceForTheDownloadedPackageStopsBeforeTheFolderIsTouched) {
    PackageHeader real;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), real)));
    ASSERT_GT(real.archiveSize, 0u);
    const uint64_t copyMB = (real.archiveSize + (1 << 20) - 1) >> 20;
    // A second volume for the temporary folder.
    ScratchFolder elsewhere(L"install_road_temp_volume");
    ScratchDrive drive(elsewhere.path());
    ASSERT_FALSE(drive.drive().empty());
    const std::wstring otherTemp = drive.drive() + L"\\Temp";
    CreateDirectoryW(otherTemp.c_str(), nullptr);

    struct Case {
        const char* name;
        bool download;         // through the download phase, else the package handed over
        bool silent;
        bool tempElsewhere;    // the temporary folder on the second volume
        int64_t folderSpare;   // free MiB above the need on the folder's volume
        int64_t tempSpare;     // ... on the temporary folder's volume
        bool readable;         // the folder's volume tells its free space
        RoadOutcome outcome;
    };
    const Case cases[] = {
        {"the folder's volume has just what is needed", false, false, false, 0, 0, true, RoadOutcome::NoSpace},
        {"one MiB more installs", false, false, false, 1, 0, true, RoadOutcome::Installed},
        {"after the download, with the downloaded header", true, false, false, 0, 0, true, RoadOutcome::NoSpace},
        {"the temporary folder's volume is short", false, false, true, 1000, 0, true, RoadOutcome::NoSpace},
        {"the temporary folder's volume has one MiB more", false, false, true, 1, 1, true, RoadOutcome::Installed},
        {"a volume that cannot tell counts as full", false, false, false, 1000, 0, false, RoadOutcome::NoSpace},
        {"silent: no box, the dialog closes", false, true, false, 0, 0, true, RoadOutcome::NoSpace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        choices_.silent = c.silent;
        if (c.tempElsewhere) tempFolder_ = otherTemp;
        const std::wstring folderRoot = VolumeRootOf(folder_);
        const std::wstring tempRoot = VolumeRootOf(c.tempElsewhere ? otherTemp : UserTempFolder());
        ASSERT_FALSE(folderRoot.empty());
        ASSERT_EQ(SamePath(folderRoot, tempRoot), !c.tempElsewhere) << WideToUtf8(folderRoot + L" " + tempRoot);
        // One volume holds both needs, the press's figure and the copy; the
        // press's figure for a path with "C:\" counts a copy already.
        const bool copyCounted = c.tempElsewhere || folder_.find(L"C:\\") != std::wstring::npos;
        const uint64_t folderNeed = NeededFreeSpaceMB(real.archiveSize, folder_) + (copyCounted ? 0 : copyMB);
        std::map<std::wstring, int> asked;
        freeSpace_ = [&](const std::wstring& root) -> int64_t {
            ++asked[root];
            if (SamePath(root, folderRoot)) return c.readable ? folderNeed + c.folderSpare : 0;
            if (SamePath(root, tempRoot)) return copyMB + c.tempSpare;
            return 0;
        };
        EXPECT_EQ(Run(c.download ? L"" : LocalPackage()), c.outcome);
        EXPECT_EQ(asked[folderRoot], 1);
        if (c.tempElsewhere) {
            EXPECT_EQ(asked[tempRoot], c.folderSpare > 0 && c.readable ? 1 : 0);
        }
        if (c.outcome == RoadOutcome::Installed) {
            EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
            continue;
        }
        EXPECT_TRUE(Logged("Install stopped : not enough free space for ")) << Log();
        EXPECT_FALSE(Logged("Begin delete file.")) << "the folder was not touched";
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_FALSE(steps_.Called("ProcessBeforeInstall"));
        EXPECT_FALSE(steps_.Called("InstallFile"));
        EXPECT_FALSE(steps_.Called("WriteUninstallInfo"));
        EXPECT_EQ(window_.LastPage(), E_Install_Failed) << "Try Again";
        EXPECT_EQ(reporter_->GetInstallStatus(), "install_fail");
        if (c.silent) {
            EXPECT_TRUE(window_.errors.empty());
            EXPECT_EQ(window_.closes, 1);
            continue;
        }
        ASSERT_EQ(window_.errors.size(), 1u);
        EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(32));
        EXPECT_EQ(window_.closes, 0);

        // Space freed, Try Again: the package the first try kept installs.
        const std::wstring package = c.download ? target_ : LocalPackage();
        ASSERT_TRUE(FileExists(package));
        window_ = FakeWindow();
        steps_ = FakeSteps();
        freeSpace_ = [](const std::wstring&) -> int64_t { return 1 << 20; };
        EXPECT_EQ(Run(package), RoadOutcome::Installed);
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        EXPECT_EQ(window_.LastPage(), E_Install_Finished);
    }
}

// What the road judges is what the installer may still write on the volume
// (a disk quota counted), not the volume's whole free space: a quota that
// leaves just the need stops the road though the volume has far more free.
// Wine keeps no quotas and gives both figures alike, so the volume's two
// figures come from the road's hook here.
TEST_F(InstallRoadTest, TheRoadJudgesWhatTheInstallerMayWriteNotTheVolumesWholeFreeSpace) {
    PackageHeader real;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), real)));
    const uint64_t copyMB = (real.archiveSize + (1 << 20) - 1) >> 20;
    const bool copyCounted = folder_.find(L"C:\\") != std::wstring::npos;
    const int64_t needMB =
        static_cast<int64_t>(NeededFreeSpaceMB(real.archiveSize, folder_) + (copyCounted ? 0 : copyMB));
    ASSERT_TRUE(SamePath(VolumeRootOf(folder_), VolumeRootOf(UserTempFolder())))
        << "the folder and the temporary folder share a volume";
    const struct {
        const char* name;
        int64_t availableMB, totalFreeMB;
        RoadOutcome outcome;
    } cases[] = {
        {"a quota leaves the user just the need", needMB, needMB + 1000, RoadOutcome::NoSpace},
        {"a quota leaves one MiB more", needMB + 1, needMB + 1000, RoadOutcome::Installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        spaceOf_ = [&](const std::wstring&) { return FolderSpaceMB{c.availableMB, c.totalFreeMB}; };
        EXPECT_EQ(Run(LocalPackage()), c.outcome);
        EXPECT_TRUE(Logged(("Free space for the package : " + std::to_string(c.availableMB) + " MB in ").c_str()))
            << Log();
        if (c.outcome == RoadOutcome::Installed) {
            EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
            continue;
        }
        EXPECT_TRUE(Logged("Install stopped : not enough free space for ")) << Log();
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_EQ(window_.LastPage(), E_Install_Failed);
        ASSERT_EQ(window_.errors.size(), 1u);
        EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(32));
    }
}

// Fills a volume with a ballast file until leftMB MiB (or a little less) are
// free. The bytes are written: a file only extended would take no room.
bool FillVolume(const std::wstring& ballast, const std::wstring& root, uint64_t leftMB) {
    ULARGE_INTEGER available = {}, total = {}, free = {};
    if (!GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free)) return false;
    const uint64_t left = leftMB << 20;
    if (free.QuadPart <= left) return false;
    uint64_t size = free.QuadPart - left;
    UniqueHandle file(CreateFileW(ballast.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) return false;
    const std::string chunk(1 << 20, 'b');
    while (size > 0) {
        const DWORD n = static_cast<DWORD>(std::min<uint64_t>(size, chunk.size()));
        DWORD written = 0;
        if (!WriteFile(file.get(), chunk.data(), n, &written, nullptr) || written != n) return false;
        size -= n;
    }
    return true;
}

// The same judgement against a real small volume: a tmpfs that the script
// run_on_small_volume.sh mounts for this case. A ballast file fills it; the
// road asks the volume itself; freeing the ballast lets Try Again install.
// The folder is reached through a drive letter of its own, and through the
// mounted folder on the drive of the Unix root, whose first letter names a
// roomy volume; then the temporary folder lies on it.
TEST_F(InstallRoadTest, ARealSmallVolumeStopsTheRoadUntilSpaceIsFreed) {
    const char* mounted = getenv("ORVANE_SMALL_VOLUME");
    if (!mounted || !*mounted) GTEST_SKIP() << "runs on a volume of its own: setup_install_road_small_volume";
    const std::wstring mountedFolder = FromUnixPath(mounted);
    ScratchDrive drive(mountedFolder);
    ASSERT_FALSE(drive.drive().empty());
    const std::wstring letterRoot = drive.drive() + L"\\";
    PackageHeader real;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), real)));
    const uint64_t copyMB = (real.archiveSize + (1 << 20) - 1) >> 20;
    struct Case {
        const char* name;
        std::wstring root;     // how the volume is reached
        bool tempOnTheVolume;  // else the folder is on it
    };
    const Case cases[] = {
        {"the folder's volume, by its drive letter", letterRoot, false},
        {"the folder's volume, mounted in a folder of another drive", mountedFolder + L"\\", false},
        {"the temporary folder's volume", letterRoot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        ASSERT_TRUE(SamePath(VolumeRootOf(c.root + L"Orvane\\not\\made\\yet"), c.root));
        const std::wstring ballast = c.root + L"ballast.bin";
        std::wstring savedTmp(MAX_PATH, L'\0');
        savedTmp.resize(GetEnvironmentVariableW(L"TMP", &savedTmp[0], MAX_PATH));
        uint64_t needMB = 0;
        if (c.tempOnTheVolume) {
            // The unpack step's own temporary folder, from the environment.
            CreateDirectoryW((c.root + L"Temp").c_str(), nullptr);
            SetEnvironmentVariableW(L"TMP", (c.root + L"Temp").c_str());
            ASSERT_TRUE(SamePath(VolumeRootOf(UserTempFolder()), c.root));
            needMB = copyMB;
        } else {
            folder_ = c.root + L"Orvane";
            CreateDirectoryW(folder_.c_str(), nullptr);
            ASSERT_TRUE(WriteFileBytes(folder_ + L"\\orvane.exe", "earlier"));
            ASSERT_TRUE(WriteFileBytes(folder_ + L"\\Data.txt", "earlier data"));
            choices_.folder = folder_;
            needMB = NeededFreeSpaceMB(real.archiveSize, folder_);
        }
        ASSERT_TRUE(FillVolume(ballast, c.root, needMB)) << "the volume holds less than " << needMB << " MiB";
        printf("  %s: %lld MiB free, %llu MiB needed\n", c.name, static_cast<long long>(GetFolderFreeSpaceMB(c.root)),
               static_cast<unsigned long long>(needMB));

        EXPECT_EQ(Run(LocalPackage()), RoadOutcome::NoSpace);
        EXPECT_TRUE(Logged("Install stopped : not enough free space for ")) << Log();
        EXPECT_FALSE(Logged("Begin delete file."));
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_EQ(window_.LastPage(), E_Install_Failed);
        ASSERT_EQ(window_.errors.size(), 1u);
        EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(32));

        ASSERT_TRUE(DeleteFileW(ballast.c_str()));
        window_ = FakeWindow();
        steps_ = FakeSteps();
        EXPECT_EQ(Run(LocalPackage()), RoadOutcome::Installed) << Log();
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        SetEnvironmentVariableW(L"TMP", savedTmp.empty() ? nullptr : savedTmp.c_str());
        if (!c.tempOnTheVolume) RemoveTree(folder_);
    }
}

// The Install press asks the same volume, with the header it holds (after a
// download, the downloaded one): a folder mounted on a folder of a roomy
// drive is judged by its own volume.
TEST_F(InstallRoadTest, TheInstallPressAsksTheVolumeThatHoldsTheFolder) {
    const char* mounted = getenv("ORVANE_SMALL_VOLUME");
    if (!mounted || !*mounted) GTEST_SKIP() << "runs on a volume of its own: setup_install_road_small_volume";
    const std::wstring root = FromUnixPath(mounted) + L"\\";
    struct QuietOrvane : Orvane {
        bool IsSilent() override { return true; }  // no box to answer
    } dlg;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), dlg.packageHeader)));
    dlg.packageHeader.isX64 = Is64BitWindows() ? 1 : 0;  // the build for this Windows
    const std::wstring folder = root + L"Orvane";
    dlg.SetInstallFolder(folder);
    const uint64_t needMB = NeededFreeSpaceMB(dlg.packageHeader.archiveSize, folder);
    ASSERT_TRUE(FillVolume(root + L"ballast.bin", root, needMB));
    EXPECT_EQ(dlg.CheckInstallConditions(), 0);
    EXPECT_TRUE(Logged("FreeSpace Info : ")) << Log();
    ASSERT_TRUE(DeleteFileW((root + L"ballast.bin").c_str()));
    EXPECT_EQ(dlg.CheckInstallConditions(), 1) << Log();
    RemoveTree(folder);
}

// ---- What an update removes --------------------------------------------------------

bool SameText(const std::wstring& a, const std::wstring& b);

// The user's entries laid out in a folder: a sub-folder with a file and a
// loose file.
// A handle that shares reading alone: the system neither renames nor deletes
// the file while it is open, as a program that holds it does.
bool HoldWithoutSharingItsDeletion(const std::wstring& path, UniqueHandle& holder) {
    holder.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    return holder.get() != INVALID_HANDLE_VALUE && holder;
}

void PutUsersEntries(const std::wstring& folder) {
    CreateDirectoryW((folder + L"\\Saves").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\Saves\\slot1.sav", "the user's"));
    ASSERT_TRUE(WriteFileBytes(folder + L"\\mine.txt", "the user's"));
}
void ExpectUsersEntries(const std::wstring& folder) {
    EXPECT_EQ(ReadFileBytes(folder + L"\\Saves\\slot1.sav"), "the user's");
    EXPECT_EQ(ReadFileBytes(folder + L"\\mine.txt"), "the user's");
}

// The road removes from an earlier installation's folder only what the
// product wrote (its record, or without one the package's names and the
// road's own) and installs in place; the user's entries beside it stay, and
// so does an older version's uninstaller, which the pre-install step finds.
TEST_F(InstallRoadTest, AnUpdateRemovesOnlyWhatTheProductWrote) {
    struct Case {
        const char* name;
        std::function<void(InstallRoadTest&)> arrange;
        std::vector<const wchar_t*> gone;  // before the extraction
        std::vector<const wchar_t*> kept;
    };
    const auto noRecord = [](InstallRoadTest& t) { DeleteFileW((t.folder_ + L"\\" + kInstallRecordName).c_str()); };
    const auto noMarkButTheExe = [noRecord](InstallRoadTest& t) {
        noRecord(t);
        DeleteFileW((t.folder_ + L"\\" + kUninstallerHeaderName).c_str());
    };
    const Case cases[] = {
        {"an install that left its record", nullptr, {L"orvane.exe", L"Data.txt", L"Data\\stale.txt"}, {}},
        {"an earlier build's install, without a record", noRecord, {L"orvane.exe", L"Data\\stale.txt"},
         {L"Data.txt"}},
        {"a folder holding a copy of the product's executable", noMarkButTheExe, {L"orvane.exe", L"Data\\stale.txt"},
         {L"Data.txt"}},
        {"an older version's folder",
         [noMarkButTheExe](InstallRoadTest& t) {
             noMarkButTheExe(t);
             WriteFileBytes(t.folder_ + L"\\unins000.exe", "the older version's uninstaller");
         },
         {L"orvane.exe", L"Data\\stale.txt"}, {L"Data.txt", L"unins000.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        // A stale entry under a name the package writes: the package's Data folder.
        CreateDirectoryW((folder_ + L"\\Data").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\Data\\stale.txt", "earlier"));
        WriteInstallRecord(folder_, {L"orvane.exe", L"Data.txt", L"Data", kUninstallerHeaderName});
        PutUsersEntries(folder_);
        if (c.arrange) c.arrange(*this);
        std::map<std::wstring, bool> atPreInstall;
        steps_.hooks["ProcessBeforeInstall"] = [&] {
            for (const wchar_t* name : c.gone) atPreInstall[name] = FileExists(folder_ + L"\\" + name);
            for (const wchar_t* name : c.kept) atPreInstall[name] = FileExists(folder_ + L"\\" + name);
        };
        EXPECT_EQ(Run(LocalPackage()), RoadOutcome::Installed) << Log();
        EXPECT_TRUE(SameText(steps_.chosenFolder, folder_)) << "in place: " << WideToUtf8(steps_.chosenFolder);
        for (const wchar_t* name : c.gone) EXPECT_FALSE(atPreInstall[name]) << WideToUtf8(name);
        for (const wchar_t* name : c.kept) {
            EXPECT_TRUE(atPreInstall[name]) << WideToUtf8(name) << " at the pre-install step";
            EXPECT_TRUE(FileExists(folder_ + L"\\" + name)) << WideToUtf8(name);
        }
        ExpectUsersEntries(folder_);
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        // The new record names what this install wrote, and nothing of the user's.
        const std::string record = ReadFileBytes(folder_ + L"\\" + kInstallRecordName);
        EXPECT_NE(record.find("orvane.exe\r\n"), std::string::npos) << record;
        for (const char* users : {"Saves", "mine.txt", "unins000.exe", "Data.txt"})
            EXPECT_EQ(record.find(std::string(users) + "\r\n"), std::string::npos) << record;
    }
}

// The folder is judged again right before it is emptied: an entry that
// appeared after the road's first look (while the running product was asked
// to quit) stays, though it bears a name the package writes; the road stops
// with the folder choice before it touches anything.
TEST_F(InstallRoadTest, AnEntryThatAppearsAfterTheFirstLookStays) {
    const std::wstring typed = scratch_ / L"Games";
    CreateDirectoryW(typed.c_str(), nullptr);
    choices_.folder = typed;
    steps_.hooks["QuitRunningApp"] = [&] {
        CreateDirectoryW((typed + L"\\Data").c_str(), nullptr);
        WriteFileBytes(typed + L"\\Data\\mine.txt", "the user's");
    };
    EXPECT_EQ(Run(LocalPackage()), RoadOutcome::FolderRefused);
    EXPECT_TRUE(SameText(steps_.chosenFolder, typed)) << WideToUtf8(steps_.chosenFolder);
    EXPECT_EQ(ReadFileBytes(typed + L"\\Data\\mine.txt"), "the user's");
    EXPECT_FALSE(steps_.Called("InstallFile"));
    EXPECT_TRUE(Logged("Install stopped : the folder is no longer the product's own")) << Log();
    EXPECT_EQ(window_.LastPage(), E_Install_Ready);
}

// An entry the package would write over that the earlier install's record
// does not name is not the product's: the road stops with the folder choice
// before it touches anything, rather than remove it or fail in the extraction.
TEST_F(InstallRoadTest, AnEntryThePackageWritesThatTheRecordDoesNotNameStopsTheRoad) {
    CreateDirectoryW((folder_ + L"\\Data").c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(folder_ + L"\\Data\\mine.txt", "the user's"));
    EXPECT_EQ(Run(LocalPackage()), RoadOutcome::FolderRefused);
    EXPECT_TRUE(Logged("Install stopped : the package would write over entries the product did not write : Data"))
        << Log();
    EXPECT_EQ(ReadFileBytes(folder_ + L"\\Data\\mine.txt"), "the user's");
    EXPECT_TRUE(EarlierInstallKept());
    EXPECT_FALSE(steps_.Called("InstallFile"));
    EXPECT_FALSE(Logged("Begin delete file."));
}

// Every file and folder below a folder, with its read-only attribute and
// bytes: what "the earlier installation whole" compares.
std::map<std::wstring, std::string> Snapshot(const std::wstring& folder, const std::wstring& below = L"") {
    std::map<std::wstring, std::string> entries;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\" + below + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = below + name;
        const std::string readOnly = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? "read-only " : "";
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries[path] = readOnly + "folder";
            for (const auto& inner : Snapshot(folder, path + L"\\")) entries.insert(inner);
        } else {
            entries[path] = readOnly + ReadFileBytes(folder + L"\\" + path);
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return entries;
}

std::string Names(const std::map<std::wstring, std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) text += WideToUtf8(entry.first) + " ";
    return text;
}

// The entries a road moved aside (fresh names "~XXXXXXXX.old").
std::vector<std::wstring> EntriesMovedAside(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\~*.old").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do names.push_back(found.cFileName);
    while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

// A read-only entry is removed like any other. An entry in use costs the
// earlier installation nothing: every entry is moved aside before any is
// removed, so one the install must replace that cannot be moved stops the
// road before the extraction (the failed page, Try Again, text 31) with
// every entry in place; one the package no longer writes stays until the
// system removes it at the next restart, and the install completes. A
// folder of the package whose entry is in use is moved aside as a whole
// where the system renames it (Wine does; Windows does not, and then it
// stops the road as the file does).
TEST_F(InstallRoadTest, ReadOnlyEntriesGoAndAnEntryInUseCostsTheEarlierInstallNothing) {
    const bool folderMoves = FolderHoldingAnOpenFileRenames();
    struct Case {
        const char* name;
        const wchar_t* held;  // held open without sharing its deletion
        RoadOutcome outcome;
    };
    const Case cases[] = {
        {"read-only entries", nullptr, RoadOutcome::Installed},
        {"a recorded entry the package no longer writes, held open", L"Data.txt", RoadOutcome::Installed},
        {"an entry the package writes, held open", L"orvane.exe", RoadOutcome::FolderNotEmptied},
        {"an entry held open in a folder the package writes", L"Data\\readme.txt",
         folderMoves ? RoadOutcome::Installed : RoadOutcome::FolderNotEmptied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        CreateDirectoryW((folder_ + L"\\Data").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\Data\\readme.txt", "earlier"));
        WriteInstallRecord(folder_, {L"orvane.exe", L"Data.txt", L"Data", kUninstallerHeaderName});
        for (const wchar_t* name : {L"orvane.exe", L"Data.txt", L"Data\\readme.txt", L"Data"})
            ASSERT_TRUE(SetFileAttributesW((folder_ + L"\\" + name).c_str(),
                                           GetFileAttributesW((folder_ + L"\\" + name).c_str()) | FILE_ATTRIBUTE_READONLY));
        PutUsersEntries(folder_);
        const std::map<std::wstring, std::string> earlier = Snapshot(folder_);
        RestartOperationsKept restartOperations;
        UniqueHandle holder;
        if (c.held) ASSERT_TRUE(HoldWithoutSharingItsDeletion(folder_ + L"\\" + c.held, holder));
        const RoadOutcome outcome = Run(LocalPackage());
        holder.reset();
        EXPECT_EQ(outcome, c.outcome) << Log();
        ExpectUsersEntries(folder_);
        const std::vector<std::wstring> aside = EntriesMovedAside(folder_);
        if (c.outcome == RoadOutcome::Installed) {
            EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
            EXPECT_FALSE(FileExists(folder_ + L"\\Data\\readme.txt"));
            if (!c.held) {
                EXPECT_FALSE(FileExists(folder_ + L"\\Data.txt"));
                EXPECT_TRUE(aside.empty());
                EXPECT_FALSE(Logged("removed at the next restart")) << Log();
            } else if (std::wstring(c.held) == L"Data.txt") {
                // Left under its own name: nothing writes that name again.
                EXPECT_EQ(ReadFileBytes(folder_ + L"\\Data.txt"), "earlier data");
                EXPECT_TRUE(RemovalAtRestartPending(folder_ + L"\\Data.txt"));
                EXPECT_TRUE(Logged("Entries in use, removed at the next restart : Data.txt")) << Log();
                EXPECT_TRUE(aside.empty());
            } else {
                // The folder under a fresh name: its entry in use, then itself.
                ASSERT_EQ(aside.size(), 1u);
                EXPECT_EQ(ReadFileBytes(folder_ + L"\\" + aside[0] + L"\\readme.txt"), "earlier");
                EXPECT_TRUE(RemovalAtRestartPending(folder_ + L"\\" + aside[0] + L"\\readme.txt"));
                EXPECT_TRUE(RemovalAtRestartPending(folder_ + L"\\" + aside[0]));
                EXPECT_TRUE(Logged(("Entries in use, removed at the next restart : " + WideToUtf8(aside[0]) +
                                    "\\readme.txt, " + WideToUtf8(aside[0]))
                                       .c_str()))
                    << Log();
            }
            for (const std::wstring& name : aside) RemoveTree(folder_ + L"\\" + name);
            continue;
        }
        // Stopped with the earlier installation whole: every entry under its
        // name, with its bytes and attributes, nothing moved aside, nothing
        // left for the next restart.
        const std::string held = WideToUtf8(std::wstring(c.held).substr(0, std::wstring(c.held).find(L'\\')));
        EXPECT_EQ(Snapshot(folder_), earlier) << Names(Snapshot(folder_));
        EXPECT_TRUE(aside.empty());
        EXPECT_FALSE(RemovalAtRestartPending(folder_ + L"\\" + c.held));
        EXPECT_FALSE(steps_.Called("ProcessBeforeInstall"));
        EXPECT_FALSE(steps_.Called("InstallFile"));
        EXPECT_TRUE(Logged(("Install stopped : an entry in use can be neither moved aside nor removed : " + held +
                            " (error 32)")
                               .c_str()))
            << Log();
        EXPECT_TRUE(Logged("Folder state : ")) << Log();
        EXPECT_EQ(window_.LastPage(), E_Install_Failed) << "Try Again";
        EXPECT_EQ(reporter_->GetInstallStatus(), "install_fail");
        ASSERT_EQ(window_.errors.size(), 1u);
        EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(31));

        // The program let go: Try Again installs.
        window_ = FakeWindow();
        steps_ = FakeSteps();
        EXPECT_EQ(Run(LocalPackage()), RoadOutcome::Installed) << Log();
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        ExpectUsersEntries(folder_);
    }
}

// A left-over entry the package does not write never stops an update, in
// use or not: the set-aside libraries the uninstall leaves while they are
// loaded, and the pre-install step's folder (a recorded name the package no
// longer writes is the read-only case above). What cannot go now goes at the
// next restart, a folder's entries first; a folder that the system renames
// while it holds an entry in use (Wine does) goes under its fresh name.
TEST_F(InstallRoadTest, ALeftOverEntryInUseNeverStopsAnUpdate) {
    const bool folderMoves = FolderHoldingAnOpenFileRenames();
    struct Case {
        const char* name;
        const wchar_t* entry;  // made, and held open without sharing its deletion
        bool held;
        std::vector<std::wstring> atRestart;
    };
    const Case cases[] = {
        {"the uninstall's set-aside library", L"orvane.tmp", true, {L"orvane.tmp"}},
        {"the other set-aside library", L"orvane32.tmp", true, {L"orvane32.tmp"}},
        {"a file in use in the pre-install step's folder", L"InstallerTemp\\orvane_core.dll", true,
         {L"InstallerTemp\\orvane_core.dll", L"InstallerTemp"}},
        {"the set-aside library, not in use", L"orvane.tmp", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        CreateDirectoryW((folder_ + L"\\InstallerTemp").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(folder_ + L"\\" + c.entry, "set aside"));
        RestartOperationsKept restartOperations;
        UniqueHandle holder;
        if (c.held) ASSERT_TRUE(HoldWithoutSharingItsDeletion(folder_ + L"\\" + c.entry, holder));
        EXPECT_EQ(Run(LocalPackage()), RoadOutcome::Installed) << Log();
        holder.reset();
        EXPECT_EQ(ReadFileBytes(folder_ + L"\\orvane.exe"), "new");
        std::vector<std::wstring> expected = c.atRestart;
        const std::vector<std::wstring> aside = EntriesMovedAside(folder_);
        const bool inFolder = std::wstring(c.entry).find(L'\\') != std::wstring::npos;
        if (c.held && inFolder && folderMoves) {
            ASSERT_EQ(aside.size(), 1u);
            for (std::wstring& name : expected) name.replace(0, wcslen(L"InstallerTemp"), aside[0]);
        } else {
            EXPECT_TRUE(aside.empty());
        }
        EXPECT_EQ(FileExists(folder_ + L"\\" + c.entry), c.held && !(inFolder && folderMoves));
        std::string line = "Entries in use, removed at the next restart : ";
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(RemovalAtRestartPending(folder_ + L"\\" + expected[i])) << WideToUtf8(expected[i]);
            line += (i ? ", " : "") + WideToUtf8(expected[i]);
        }
        EXPECT_EQ(Logged(line.c_str()), !expected.empty()) << Log();
        for (const std::wstring& name : aside) RemoveTree(folder_ + L"\\" + name);
        RemoveTree(folder_ + L"\\InstallerTemp");
        DeleteFileW((folder_ + L"\\" + c.entry).c_str());
    }
}

// The record names what the folder holds once the product is in place. A
// folder that cannot then be listed whole (another program holds it) gets
// no record rather than one that names nothing, after which the next update
// would stop on every entry of the package as a user's (without a record it
// removes the package's names).
TEST_F(InstallRoadTest, NoRecordIsWrittenFromAListingThatFailed) {
    const std::wstring record = folder_ + L"\\" + kInstallRecordName;
    UniqueHandle holder;
    steps_.hooks["RunMainExeInstall"] = [&] {
        holder.reset(CreateFileW(folder_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
    };
    steps_.hooks["WriteUninstallInfo"] = [&] { holder.reset(); };
    Run(LocalPackage());
    holder.reset();
    EXPECT_TRUE(Logged(("Install record not written : " + WideToNarrow(folder_)).c_str())) << Log();
    EXPECT_FALSE(Logged("Install record : ")) << Log();
    EXPECT_FALSE(FileExists(record)) << ReadFileBytes(record);
    EXPECT_FALSE(FileExists(record + L".new"));
}

// The folder the ready page offers (the maker's and the product's folders
// below Program Files) is the product's by its place, whatever it holds; the
// product's name alone below Program Files is not.
TEST_F(InstallRoadTest, TheOfferedFolderIsTheProductsByItsPlace) {
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    const std::wstring offered = OfferedInstallFolder(header);
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_TRUE(GetProgramPath(buffer, NarrowToWide(PackageHeader::FieldText(header.installFolderName)), 0,
                               header.isX64));
    const std::wstring bare = buffer;
    ASSERT_FALSE(SamePath(offered, bare));
    const struct {
        std::wstring folder;
        FolderVerdict verdict;
    } cases[] = {{offered, FolderVerdict::Own}, {bare, FolderVerdict::Foreign}};
    for (const auto& c : cases) {
        const std::wstring& folder = c.folder;
        const bool existed = FolderExists(folder);
        CreateDirectories(folder);
        ASSERT_TRUE(WriteFileBytes(folder + L"\\other.txt", "another program's"));
        EXPECT_EQ(JudgeFolder(folder, header), c.verdict) << WideToUtf8(folder);
        DeleteFileW((folder + L"\\other.txt").c_str());
        if (!existed) RemoveDirectoryW(folder.c_str());
    }
}

// ---- Folders that are never the product's own ------------------------------------

std::wstring ShellFolder(int csidl) {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return buffer;
}

std::wstring KnownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::wstring result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path) result = path;
    CoTaskMemFree(path);
    return result;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer) : std::wstring();
}

std::wstring ParentOf(const std::wstring& folder) {
    const size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash == 2 ? 3 : slash);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The folders of the system and of the user, and folders above them, each
// holding a copy of the product's executable beside the user's file: the
// road installs into the product's sub-folder and empties none of them. A
// road about to empty one of them is stopped before it can.
TEST_F(InstallRoadTest, FoldersOfTheSystemAndTheUserAreNeverEmptied) {
    const std::wstring roaming = ShellFolder(CSIDL_APPDATA);
    const struct {
        const char* name;
        std::wstring folder;
    } cases[] = {
        {"Windows", ShellFolder(CSIDL_WINDOWS)},
        {"System", ShellFolder(CSIDL_SYSTEM)},
        {"Program Files", ShellFolder(CSIDL_PROGRAM_FILES)},
        {"Program Files (x86)", ShellFolder(CSIDL_PROGRAM_FILESX86)},
        {"native Program Files", Environment(L"ProgramW6432")},
        {"Common Files", ShellFolder(CSIDL_PROGRAM_FILES_COMMON)},
        {"native Common Files", Environment(L"CommonProgramW6432")},
        {"ProgramData", ShellFolder(CSIDL_COMMON_APPDATA)},
        {"the profile", ShellFolder(CSIDL_PROFILE)},
        {"Desktop", ShellFolder(CSIDL_DESKTOPDIRECTORY)},
        {"Documents", ShellFolder(CSIDL_PERSONAL)},
        {"Downloads", KnownFolder(FOLDERID_Downloads)},
        {"Music", ShellFolder(CSIDL_MYMUSIC)},
        {"Pictures", ShellFolder(CSIDL_MYPICTURES)},
        {"Videos", ShellFolder(CSIDL_MYVIDEO)},
        {"Public Desktop", ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY)},
        {"Public Documents", ShellFolder(CSIDL_COMMON_DOCUMENTS)},
        {"roaming application data", roaming},
        {"local application data", ShellFolder(CSIDL_LOCAL_APPDATA)},
        {"above: the application-data roots' folder", ParentOf(roaming)},
        {"above: the profiles' folder", ParentOf(ShellFolder(CSIDL_PROFILE))},
        {"above: the drive's root", ShellFolder(CSIDL_WINDOWS).substr(0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.folder.empty()) << "the folder is unknown in this prefix";
        ASSERT_TRUE(FolderExists(c.folder)) << WideToUtf8(c.folder);
        StartCase();
        const std::wstring base = c.folder.back() == L'\\' ? c.folder.substr(0, c.folder.size() - 1) : c.folder;
        const std::wstring exe = base + L"\\orvane.exe";
        const std::wstring mine = base + L"\\orvane-road-keep.txt";
        const std::wstring sub = base + L"\\Orvane";
        ASSERT_FALSE(FileExists(exe));
        const bool subExisted = FolderExists(sub);
        ASSERT_TRUE(WriteFileBytes(exe, "the user's copy"));
        ASSERT_TRUE(WriteFileBytes(mine, "the user's"));
        choices_.folder = c.folder;
        // Should the road choose the folder itself, it stops before it empties it.
        steps_.hooks["IsNewInstall"] = [&] {
            if (SameText(steps_.chosenFolder, base) || SameText(steps_.chosenFolder, c.folder)) stop_ = true;
        };
        const RoadOutcome outcome = Run(LocalPackage());
        EXPECT_EQ(outcome, RoadOutcome::Installed);
        EXPECT_TRUE(SameText(steps_.chosenFolder, sub)) << WideToUtf8(steps_.chosenFolder);
        EXPECT_EQ(ReadFileBytes(mine), "the user's");
        EXPECT_EQ(ReadFileBytes(exe), "the user's copy");
        DeleteFileW(mine.c_str());
        DeleteFileW(exe.c_str());
        if (!subExisted) DeleteDirectory(sub);
    }
}

// A folder whose listing fails (here another handle holds it without
// sharing; Wine keeps no deny-list ACL from a listing) is not the product's:
// the road does not empty it once the listing works again.
TEST_F(InstallRoadTest, AFolderThatCannotBeListedIsNotTheProducts) {
    const std::wstring held = scratch_ / L"Held";
    ASSERT_TRUE(CreateDirectoryW(held.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(held + L"\\save.txt", "the user's"));
    UniqueHandle holder(CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                    nullptr));
    ASSERT_TRUE(holder.get() != INVALID_HANDLE_VALUE && holder);
    WIN32_FIND_DATAW found;
    ASSERT_EQ(FindFirstFileW((held + L"\\*").c_str(), &found), INVALID_HANDLE_VALUE) << "the folder can be listed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    choices_.folder = held;
    // The holder lets go once the folder is chosen, before it would be emptied.
    steps_.hooks["IsNewInstall"] = [&] { holder.reset(); };
    const RoadOutcome outcome = Run(LocalPackage());
    holder.reset();
    EXPECT_FALSE(SameText(steps_.chosenFolder, held)) << "the road chose the folder itself";
    EXPECT_EQ(ReadFileBytes(held + L"\\save.txt"), "the user's");
    EXPECT_TRUE(outcome == RoadOutcome::FolderRefused || outcome == RoadOutcome::Installed) << RoadOutcomeName(outcome);
}

// A folder that is a link leads to another folder, here a user's folder
// holding a copy of the product's executable: the link is not the product's
// own, so the road neither empties nor installs over what it leads to.
TEST_F(InstallRoadTest, AFolderThatIsALinkIsNotTheProducts) {
    const std::wstring target = scratch_ / L"Tools";
    const std::wstring link = scratch_ / L"ToolsLink";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(target + L"\\orvane.exe", "the user's copy"));
    ASSERT_TRUE(WriteFileBytes(target + L"\\notes.txt", "the user's"));
    const FolderLink made = MakeFolderLink(link, target);
    if (made == FolderLink::None) GTEST_SKIP() << "no folder link can be made here";

    choices_.folder = link;
    const RoadOutcome outcome = Run(LocalPackage());
    EXPECT_EQ(outcome, RoadOutcome::Installed);
    EXPECT_TRUE(SameText(steps_.chosenFolder, link + L"\\Orvane")) << WideToUtf8(steps_.chosenFolder);
    EXPECT_EQ(ReadFileBytes(target + L"\\orvane.exe"), "the user's copy");
    EXPECT_EQ(ReadFileBytes(target + L"\\notes.txt"), "the user's");
}

// ---- A chosen folder whose drive is gone -------------------------------------------

// A folder whose drive is gone by the time the road reaches it (removed
// during the download, or never there) is not swapped for the default
// folder: the folder choice comes back as for a refused folder, with the
// usual folder in the box; a silent run ends on the failed page. A missing
// folder on a drive that is there is made and installed into.
TEST_F(InstallRoadTest, AChosenFolderWhoseDriveIsGoneGivesTheChoiceBack) {
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    ScratchFolder removable(L"install_road_removable");
    std::wstring removedDrive;
    {
        ScratchDrive drive(removable.path());
        ASSERT_FALSE(drive.drive().empty());
        removedDrive = drive.drive();
        ASSERT_TRUE(CreateDirectoryW((removedDrive + L"\\Games").c_str(), nullptr));
    }
    ASSERT_FALSE(FolderExists(removedDrive + L"\\")) << "the drive is still there";
    std::wstring neverDrive;
    const DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'Y'; letter > L'D' && neverDrive.empty(); --letter)
        if (!(drives & (1u << (letter - L'A'))) && letter != removedDrive[0]) neverDrive = std::wstring(1, letter) + L":";
    ASSERT_FALSE(neverDrive.empty());
    const std::wstring missing = scratch_ / L"New\\Games";

    const struct {
        const char* name;
        std::wstring folder;
        bool silent;
        RoadOutcome outcome;
    } cases[] = {
        {"a drive removed after the folder was chosen", removedDrive + L"\\Games", false, RoadOutcome::FolderRefused},
        {"a drive that was never there", neverDrive + L"\\Games", false, RoadOutcome::FolderRefused},
        {"silent: a drive removed", removedDrive + L"\\Games", true, RoadOutcome::FolderRefused},
        {"a missing folder on a drive that is there", missing, false, RoadOutcome::Installed},
        {"silent: a missing folder on a drive that is there", missing, true, RoadOutcome::Installed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartCase();
        RemoveTree(scratch_ / L"New");
        choices_.folder = c.folder;
        choices_.silent = c.silent;
        // A road that chose another folder is stopped before it writes there.
        steps_.hooks["IsNewInstall"] = [&] {
            if (!SameText(steps_.chosenFolder, c.folder)) stop_ = true;
        };
        const RoadOutcome outcome = Run(LocalPackage());
        EXPECT_EQ(outcome, c.outcome) << WideToUtf8(steps_.chosenFolder);
        EXPECT_EQ(window_.closes, c.silent ? 1 : 0);
        if (c.outcome == RoadOutcome::Installed) {
            EXPECT_TRUE(SameText(steps_.chosenFolder, c.folder)) << WideToUtf8(steps_.chosenFolder);
            EXPECT_EQ(ReadFileBytes(c.folder + L"\\orvane.exe"), "new");
            EXPECT_EQ(reporter_->GetInstallStatus(), "success");
            continue;
        }
        EXPECT_TRUE(Logged("Install stopped : the folder's drive cannot be reached : ")) << Log();
        EXPECT_TRUE(steps_.chosenFolder.empty()) << WideToUtf8(steps_.chosenFolder);
        EXPECT_FALSE(steps_.Called("InstallFile"));
        EXPECT_FALSE(Logged("Begin delete file."));
        EXPECT_TRUE(EarlierInstallKept());
        EXPECT_EQ(reporter_->GetInstallStatus(), "install_fail");
        if (c.silent) {
            EXPECT_EQ(window_.LastPage(), E_Install_Failed);
            EXPECT_TRUE(window_.errors.empty());
            EXPECT_TRUE(window_.offered.empty());
            continue;
        }
        EXPECT_EQ(window_.LastPage(), E_Install_Ready);
        EXPECT_EQ(window_.offered, std::vector<std::wstring>{OfferedInstallFolder(header)});
        ASSERT_EQ(window_.errors.size(), 1u);
        EXPECT_EQ(window_.errors[0], std::wstring(L"owned:") + GetLangString(31));
    }
    RemoveTree(scratch_ / L"New");

    // No folder given at all: the default folder below Program Files (the
    // road is stopped before it writes there).
    StartCase();
    choices_.folder.clear();
    steps_.hooks["IsNewInstall"] = [&] { stop_ = true; };
    EXPECT_EQ(Run(LocalPackage()), RoadOutcome::Stopped);
    const auto below = [&](const std::wstring& parent) {
        return !parent.empty() && steps_.chosenFolder.size() > parent.size() + 1 &&
               SameText(steps_.chosenFolder.substr(0, parent.size() + 1), parent + L"\\");
    };
    EXPECT_TRUE(below(ShellFolder(CSIDL_PROGRAM_FILES)) || below(Environment(L"ProgramW6432")))
        << WideToUtf8(steps_.chosenFolder);
}

// ---- The product's own dialog object over an earlier installation ----------------

class PackageOverAnEarlierInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetLog()->Init(scratch_ / L"install.log");
        dlg_.pReporter = &reporter_;
    }
    void TearDown() override { dlg_.pReporter = nullptr; }
    void InstallPackage(const std::wstring& package, const std::wstring& folder) {
        dlg_.eInstall = E_Install_Working;
        dlg_.bFinishButtonEnabled = 1;
        MarkDownloaded(reporter_);
        dlg_.SetPackagePath(package);
        CreateDirectories(folder);
        dlg_.SetInstallFolder(folder);
        dlg_.DoInstall();
    }
    ScratchFolder scratch_{L"install_over"};
    InstallStatsReporter reporter_{"http://127.0.0.1:9/", InstallStatsParams{}};
    // Nobody answers a box here: the failure's box is the one the dialog
    // would show, and the test needs the road to go on. The package is the
    // 32-bit stand-in, which the press checks against this 64-bit prefix.
    struct QuietOrvane : Orvane {
        bool IsSilent() override { return true; }
        bool IsArchitectureMatch() override { return true; }
        // What a virus scanner or a damaged disk does to the product's
        // executable as soon as the extraction has written it.
        std::function<void(const std::wstring& exe)> spoilExe;
        int InstallFile(std::wstring package, std::wstring folder) override {
            const int result = Orvane::InstallFile(package, folder);
            if (spoilExe) spoilExe(folder + L"\\orvane.exe");
            return result;
        }
    } dlg_;
};

TEST_F(PackageOverAnEarlierInstallTest, ABrokenPackageLeavesTheEarlierInstallation) {
    const std::wstring folder = scratch_ / L"Orvane";
    InstallPackage(LocalPackage(), folder);
    ASSERT_EQ(dlg_.eInstall.load(), E_Install_Finished);
    const std::string earlierExe = ReadFileBytes(folder + L"\\orvane.exe");
    ASSERT_FALSE(earlierExe.empty());
    ASSERT_TRUE(FileExists(folder + L"\\Data\\readme.txt"));

    const std::wstring broken[] = {
        SpoiledPackage(scratch_ / L"header.exe", [](std::string& b, const PackageHeader&) { PutLe64(b, 32, 1ull << 40); }),
        SpoiledPackage(scratch_ / L"payload.exe", [](std::string& b, const PackageHeader& h) {
            b[static_cast<size_t>(h.archiveOffset) + 20] ^= 0x11;
        }),
    };
    for (const std::wstring& package : broken) {
        SCOPED_TRACE(WideToUtf8(package));
        InstallPackage(package, folder);
        EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
        EXPECT_EQ(dlg_.bFinishButtonEnabled.load(), 0);
        EXPECT_EQ(reporter_.GetInstallStatus(), "install_fail");
        EXPECT_TRUE(ReadFileBytes(folder + L"\\orvane.exe") == earlierExe) << "the earlier product's executable";
        EXPECT_TRUE(FileExists(folder + L"\\Data\\readme.txt"));
        EXPECT_TRUE(FileExists(folder + L"\\uninstall.exe"));
    }
}

std::wstring RegisteredInstallLocation(Orvane& dlg, const PackageHeader& header) {
    const std::string key = kUninstallKey + dlg.MakeUninstallKeyName(PackageHeader::FieldText(header.productName));
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, NarrowToWide(key).c_str(), L"InstallLocation", RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return {};
    return value;
}

// The product's own install step never ran, whether its executable was
// taken or could not be started: the install is a failure the statistics and
// the user see, though its files are registered so they can be removed or
// installed over.
TEST_F(PackageOverAnEarlierInstallTest, AnExecutableTakenOrSpoiledAfterTheExtractionFailsTheInstall) {
    struct Case {
        const char* name;
        const wchar_t* folder;
        std::function<void(const std::wstring&)> spoil;
        const char* reason;
        const char* stepLine;
        const char* failLine;
    };
    const Case cases[] = {
        {"taken", L"Taken", [](const std::wstring& exe) { DeleteFileW(exe.c_str()); }, "MainExeMissing",
         "Run exe failed. main exe con't found",
         "Install failed : the product's executable is missing after the extraction"},
        // The shell refuses to start it (a bad image, under Wine as on Windows).
        {"replaced by a file that is no program", L"No program",
         [](const std::wstring& exe) { ASSERT_TRUE(WriteFileBytes(exe, "no program, only text\r\n")); },
         "ProductStepNotRun", "Run MainExe.exe start failed : ",
         "Install failed : the product's install step did not run."},
    };
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = scratch_ / c.folder;
        const size_t logStart = ReadFileBytes(scratch_ / L"install.log").size();
        dlg_.spoilExe = c.spoil;
        InstallPackage(LocalPackage(), folder);
        EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
        EXPECT_EQ(dlg_.bFinishButtonEnabled.load(), 0) << "nothing to start";
        EXPECT_EQ(reporter_.GetInstallStatus(), "install_fail");
        std::string reason;
        reporter_.BuildInstallObject(InstallOptionFlags()).Get("install_last_error", reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(SameText(RegisteredInstallLocation(dlg_, header), folder));
        EXPECT_TRUE(FileExists(folder + L"\\uninstall.exe"));
        const std::string log = ReadFileBytes(scratch_ / L"install.log").substr(logStart);
        EXPECT_NE(log.find(c.stepLine), std::string::npos) << log;
        EXPECT_NE(log.find(c.failLine), std::string::npos) << log;
        EXPECT_EQ(log.find("Run MainExe.exe finish"), std::string::npos) << log;
        EXPECT_EQ(log.find("Finish(AfterInstall)"), std::string::npos) << log;
    }
}

// An older version, installed by its own installer into the folder the user
// chooses: the emptying removes only what the package writes there, so the
// pre-install step still finds the older version's uninstaller and runs it;
// the restart it needs follows, and the user's entries stay.
TEST_F(PackageOverAnEarlierInstallTest, AnOlderVersionsUninstallerInTheChosenFolderStillRuns) {
    static const wchar_t kOlderKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvex Orvane_is1";
    struct OlderEntry {
        ~OlderEntry() {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kOlderKey, KEY_WOW64_64KEY, 0);
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kOlderKey, KEY_WOW64_32KEY, 0);
            RemoveRunOnceValue(L"Orvane_Once");
        }
    } entry;
    standins::StandInSession session(scratch_ / L"standins.log");
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    const std::wstring folder = scratch_ / L"Old Orvane";
    CreateDirectoryW(folder.c_str(), nullptr);
    ASSERT_TRUE(WriteFileBytes(folder + L"\\orvane.exe", "the older version"));
    ASSERT_TRUE(CopyFileW(standins::UninstallerExePath().c_str(), (folder + L"\\unins000.exe").c_str(), FALSE));
    PutUsersEntries(folder);
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kOlderKey, L"InstallLocation", REG_SZ, folder.c_str(),
                              static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    dlg_.packageHeader = header;
    dlg_.SetInstallFolder(folder);
    ASSERT_EQ(dlg_.CheckInstallConditions(), 1);
    ASSERT_TRUE(SameText(dlg_.GetInstallFolder(), folder)) << WideToUtf8(dlg_.GetInstallFolder());
    dlg_.eInstall = E_Install_Working;
    MarkDownloaded(reporter_);
    dlg_.SetPackagePath(LocalPackage());
    dlg_.DoInstall();

    const standins::Record start = session.WaitForRecord(
        [](const standins::Record& r) { return r.Is("unins000", "start"); }, 10000);
    EXPECT_TRUE(SameText(start.Get("image"), folder + L"\\unins000.exe")) << WideToUtf8(start.Get("image"));
    EXPECT_FALSE(RunOnceValue(L"Orvane_Once").empty()) << "the package runs once after the restart";
    EXPECT_FALSE(FileExists(folder + L"\\orvane.exe")) << "the older version's executable, a name the package writes";
    ExpectUsersEntries(folder);
    const std::string log = ReadFileBytes(scratch_ / L"install.log");
    EXPECT_NE(log.find("Find inno version."), std::string::npos) << log;
    EXPECT_NE(log.find("Entries to remove (the package's names) : orvane.exe"), std::string::npos) << log;
}

// The update through the press, the judgement and the real unpack: an
// earlier installation (by this build, with its record; by an earlier build,
// without one; or only the product's files) beside the user's entries, or a
// folder with a copy of the product's executable among the user's entries.
// The product is updated in place, nothing nests below, a stale file in a
// folder of the package goes, and every entry of the user's stays.
TEST_F(PackageOverAnEarlierInstallTest, AnUpdateKeepsTheUsersEntriesAndInstallsInPlace) {
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    const std::wstring nested = NarrowToWide(PackageHeader::FieldText(header.installFolderName));
    struct Case {
        const char* name;
        bool earlierInstall;  // an install of the package first
        bool record;          // ... whose record stays
        bool usersEntries;
    };
    const Case cases[] = {
        {"an install that left its record", true, true, true},
        {"an earlier build's install, without a record", true, false, true},
        {"the product's files alone", true, true, false},
        {"a copy of the product's executable among the user's entries", false, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = scratch_ / (L"Games" + std::to_wstring(++n));
        if (c.earlierInstall) {
            InstallPackage(LocalPackage(), folder);
            ASSERT_EQ(dlg_.eInstall.load(), E_Install_Finished);
            ASSERT_TRUE(FileExists(folder + L"\\" + kInstallRecordName));
            if (!c.record) ASSERT_TRUE(DeleteFileW((folder + L"\\" + kInstallRecordName).c_str()));
            ASSERT_TRUE(WriteFileBytes(folder + L"\\Data\\stale.txt", "earlier"));
        } else {
            CreateDirectoryW(folder.c_str(), nullptr);
        }
        ASSERT_TRUE(WriteFileBytes(folder + L"\\orvane.exe", "earlier"));
        if (c.usersEntries) PutUsersEntries(folder);

        dlg_.packageHeader = header;
        dlg_.SetInstallFolder(folder);
        ASSERT_EQ(dlg_.CheckInstallConditions(), 1);
        ASSERT_TRUE(SameText(dlg_.GetInstallFolder(), folder)) << WideToUtf8(dlg_.GetInstallFolder());
        dlg_.eInstall = E_Install_Working;
        dlg_.bFinishButtonEnabled = 1;
        MarkDownloaded(reporter_);
        dlg_.SetPackagePath(LocalPackage());
        dlg_.DoInstall();
        EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
        EXPECT_EQ(reporter_.GetInstallStatus(), "success");

        EXPECT_NE(ReadFileBytes(folder + L"\\orvane.exe"), "earlier") << "the product was updated";
        EXPECT_TRUE(FileExists(folder + L"\\Data\\readme.txt"));
        EXPECT_FALSE(FileExists(folder + L"\\Data\\stale.txt"));
        EXPECT_TRUE(FileExists(folder + L"\\uninstall.exe"));
        EXPECT_FALSE(FolderExists(folder + L"\\" + nested)) << "nothing nests below";
        EXPECT_TRUE(SameText(RegisteredInstallLocation(dlg_, header), folder));
        if (c.usersEntries) ExpectUsersEntries(folder);
        const std::string record = ReadFileBytes(folder + L"\\" + kInstallRecordName);
        for (const char* name : {"orvane.exe", "Data", "uninstall.exe", "uninstall.exe.bin", "uninstall.exe.lst"})
            EXPECT_NE(record.find(std::string("\n") + name + "\r\n"), std::string::npos) << name << "\n" << record;
        for (const char* name : {"Saves", "mine.txt"}) EXPECT_EQ(record.find(name), std::string::npos) << record;
    }
}


// An update while another program holds an entry of the product. The
// product's library is registered for any 32-bit program to load; Windows
// then renames it but will not delete it, and Wine 8 does the same for a
// library another process loaded: the road moves it aside, the system
// removes it at the next restart, and the update completes. A handle without
// FILE_SHARE_DELETE (what Windows' loader keeps on a loaded library) allows
// neither: the road stops before anything is removed, the earlier
// installation whole, and Try Again installs once the program lets go. A
// set-aside library of the uninstall in use never stops a reinstall.
TEST_F(PackageOverAnEarlierInstallTest, AnEntryHeldByAnotherProgramCostsTheEarlierInstallNothing) {
    using How = FileHeldElsewhere::How;
    const struct {
        const char* name;
        const wchar_t* entry;
        How how;
        bool installs;
    } cases[] = {
        {"the product's library, loaded by another program", L"orvane32.dll", How::Load, true},
        {"the product's library, held without sharing its deletion", L"orvane32.dll", How::Open, false},
        {"the uninstall's set-aside library, held", L"orvane.tmp", How::Open, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = scratch_ / (L"Held" + std::to_wstring(++n));
        InstallPackage(LocalPackage(), folder);
        ASSERT_EQ(dlg_.eInstall.load(), E_Install_Finished);
        ASSERT_TRUE(WriteFileBytes(folder + L"\\orvane.exe", "earlier"));
        if (std::wstring(c.entry) == L"orvane.tmp") {
            ASSERT_TRUE(CopyFileW((folder + L"\\orvane32.dll").c_str(), (folder + L"\\orvane.tmp").c_str(), FALSE));
        }
        const std::string library = ReadFileBytes(folder + L"\\" + c.entry);
        const std::map<std::wstring, std::string> earlier = Snapshot(folder);
        RestartOperationsKept restartOperations;
        FileHeldElsewhere holder(folder + L"\\" + c.entry, c.how);
        ASSERT_TRUE(holder.held());

        dlg_.bFinishButtonEnabled = 1;
        InstallPackage(LocalPackage(), folder);
        const std::string log = ReadFileBytes(scratch_ / L"install.log");
        const std::vector<std::wstring> aside = EntriesMovedAside(folder);
        if (c.installs) {
            EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
            EXPECT_EQ(reporter_.GetInstallStatus(), "success");
            EXPECT_NE(ReadFileBytes(folder + L"\\orvane.exe"), "earlier") << "the product was updated";
            EXPECT_TRUE(FileExists(folder + L"\\orvane32.dll"));
            EXPECT_TRUE(FileExists(folder + L"\\uninstall.exe"));
            // What is in use stays until the next restart: the library under
            // a fresh name, the set-aside one under its own.
            const std::wstring left = c.how == How::Load ? (aside.empty() ? L"" : aside[0]) : c.entry;
            EXPECT_EQ(aside.size(), c.how == How::Load ? 1u : 0u);
            EXPECT_EQ(ReadFileBytes(folder + L"\\" + left), library);
            EXPECT_TRUE(RemovalAtRestartPending(folder + L"\\" + left)) << WideToUtf8(left);
            EXPECT_NE(log.find("Entries in use, removed at the next restart : " + WideToUtf8(left)), std::string::npos)
                << log;
            continue;
        }
        EXPECT_EQ(dlg_.eInstall.load(), E_Install_Failed);
        EXPECT_EQ(reporter_.GetInstallStatus(), "install_fail");
        EXPECT_EQ(Snapshot(folder), earlier) << Names(Snapshot(folder));
        EXPECT_TRUE(aside.empty());
        EXPECT_NE(log.find("Install stopped : an entry in use can be neither moved aside nor removed : " +
                           WideToUtf8(c.entry) + " (error 32)"),
                  std::string::npos)
            << log;

        holder.Release();
        dlg_.bFinishButtonEnabled = 1;
        InstallPackage(LocalPackage(), folder);
        EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
        EXPECT_EQ(reporter_.GetInstallStatus(), "success");
        EXPECT_NE(ReadFileBytes(folder + L"\\orvane.exe"), "earlier") << "Try Again updated the product";
    }
}


// Every way of typing a folder that holds a user's file: the press (the
// dialog's own checks) either refuses the text or takes the one spelling the
// system acts on; the road then installs into the product's folder inside
// it, registers that text, and the user's file stays.
TEST_F(PackageOverAnEarlierInstallTest, EverySpellingOfAUsersFolderKeepsItsFiles) {
    PackageHeader header;
    ASSERT_TRUE(SUCCEEDED(ReadPackageHeader(LocalPackage().c_str(), header)));
    const std::wstring base = scratch_.path();
    const std::wstring games = base + L"\\Saved Games";
    const std::wstring product = games + L"\\" + NarrowToWide(PackageHeader::FieldText(header.installFolderName));
    ASSERT_TRUE(CreateDirectoryW(games.c_str(), nullptr));
    std::wstring slashed = base;
    for (wchar_t& c : slashed)
        if (c == L'\\') c = L'/';
    std::wstring lowerDrive = base;
    lowerDrive[0] = static_cast<wchar_t>(towlower(lowerDrive[0]));
    wchar_t shortForm[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameW(games.c_str(), shortForm, MAX_PATH), 0u);
    printf("  short form: %s\n", WideToUtf8(shortForm).c_str());

    const struct {
        const char* name;
        std::wstring typed;
        bool refused;  // at the press
    } cases[] = {
        {"one trailing blank", games + L" ", false},
        {"two trailing blanks", games + L"  ", false},
        {"a trailing dot", games + L".", false},
        {"two trailing dots", games + L"..", false},
        {"a dot and a blank", games + L". ", false},
        {"blanks and dots", games + L" . .", false},
        {"a blank after the separator", games + L"\\ ", false},
        {"dots after the separator", games + L"\\...", false},
        {"a trailing separator", games + L"\\", false},
        {"doubled separators", base + L"\\\\Saved Games\\\\", false},
        {"forward slashes", slashed + L"/Saved Games", false},
        {"a dot folder", base + L"\\.\\Saved Games", false},
        {"the folder's own dot", games + L"\\.", false},
        {"a parent folder", base + L"\\elsewhere\\..\\Saved Games", false},
        {"a parent, then a trailing blank", games + L"\\..\\Saved Games ", false},
        {"a dot inside the path", games + L".\\", false},
        {"another case", base + L"\\SAVED GAMES", false},
        {"a lower-case drive", lowerDrive + L"\\Saved Games", false},
        {"short names", shortForm, false},
        {"a blank inside the path", games + L" \\", true},
        {"a blank inside, a name below", games + L" \\Orvane", true},
        {"a stream", games + L":Orvane", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The user's file, and no product folder from the case before.
        ASSERT_TRUE(WriteFileBytes(games + L"\\save.txt", "the user's"));
        DeleteDirectory(product);
        ASSERT_FALSE(FolderExists(product));

        dlg_.packageHeader = header;
        dlg_.SetInstallFolder(c.typed);
        const int pressed = dlg_.CheckInstallConditions();
        EXPECT_EQ(pressed == 0, c.refused) << WideToUtf8(c.typed);
        if (pressed) {
            // Resolved once, at the press.
            const std::wstring chosen = dlg_.GetInstallFolder();
            EXPECT_TRUE(SameText(chosen, games)) << WideToUtf8(chosen);
            dlg_.eInstall = E_Install_Working;
            dlg_.bFinishButtonEnabled = 1;
            MarkDownloaded(reporter_);
            dlg_.SetPackagePath(LocalPackage());
            dlg_.DoInstall();
            EXPECT_EQ(dlg_.eInstall.load(), E_Install_Finished);
            EXPECT_TRUE(FileExists(product + L"\\orvane.exe"));
            const std::wstring location = RegisteredInstallLocation(dlg_, header);
            EXPECT_TRUE(SameText(location, product)) << WideToUtf8(location);
            EXPECT_TRUE(ReadFileBytes(scratch_ / L"install.log").find("Install Path : " + WideToNarrow(location)) !=
                        std::string::npos);
        }
        EXPECT_EQ(ReadFileBytes(games + L"\\save.txt"), "the user's");
    }
}

}  // namespace
