// The install road's download wait with the real engine, against the install
// tests' loopback mirrors serving the built package, with a short silence
// bound: a slow repair outlasts the bound and the install goes on, and
// mirrors that stop sending end the wait at the bound. The road's window
// and product steps are stand-ins; the engine, its mirrors, the package's
// checks and the folder are real.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Digest.h"
#include "IDownloader.h"
#include "InstallRoad.h"
#include "InstallStatsReporter.h"
#include "JFile.h"
#include "Log.h"
#include "MirrorFixture.h"
#include "TestSupport.h"

using namespace testing_support;

namespace {

constexpr char kPackage[] = "orvane_setup.exe";

using mirrors::Md5Of;

// The window as the engine's threads reach it: when the written figure first
// reached the file size, and when and how the engine ended.
struct Window : InstallWindow {
    std::mutex lock;
    std::vector<InstallState> pages;  // lock
    DWORD allWrittenTick = 0;         // lock
    DWORD endTick = 0;                // lock
    int endEvent = 0;                 // lock

    void ShowPage(InstallState page) override {
        std::lock_guard<std::mutex> guard(lock);
        pages.push_back(page);
    }
    void SetRenderStage(int) override {}
    void SetFinishButton(bool) override {}
    void SetUsingFallback(bool) override {}
    void DownloadEvent(int event, unsigned value, long extra) override {
        std::lock_guard<std::mutex> guard(lock);
        if (event == E_Download_Progress && extra > 1 && value == static_cast<unsigned>(extra) && !allWrittenTick)
            allWrittenTick = GetTickCount();
        if ((event == E_Download_Succeed || event == E_Download_Fail) && !endEvent) {
            endEvent = event;
            endTick = GetTickCount();
        }
    }
    void UnpackEvent(int, unsigned) override {}
    void ShowError(const std::wstring&, bool) override {}
    int AskRestart() override { return 0; }
    void OfferFolder(const std::wstring&) override {}
    void Close() override {}
};

// The engine as the dialog makes and lets go of it.
struct Engines : InstallEngines {
    IDownloader* Create() override {
        IDownloader* engine = nullptr;
        CreateDownloader(&engine);
        return engine;
    }
    void Release(IDownloader* engine) override { ReleaseDownloaderAsync(engine); }
};

// The unpack and the product's steps: the folder made, nothing run.
struct Steps : InstallSteps {
    std::wstring folder;
    bool installed = false;
    int InstallFile(const std::wstring&, const std::wstring& into) override {
        folder = into;
        CreateDirectories(into);
        installed = true;
        return 0;
    }
    std::wstring InstalledFolder() override { return folder; }
    void KillProductProcesses() override {}
    void QuitRunningApp(const std::wstring&, const std::wstring&) override {}
    bool IsNewInstall(const std::wstring&) override { return true; }
    bool ProcessBeforeInstall(const std::wstring&, bool* needRestart) override {
        *needRestart = false;
        return true;
    }
    void CreateShortcuts(const ShortcutInfo&) override {}
    void RefreshIcons() override {}
    std::string MakeDisplayName(const std::string& name) override { return name; }
    int ShowFinishWebPage(bool) override { return 0; }
    bool RunMainExeInstall(const std::wstring&, const std::wstring&, bool, bool*) override { return true; }
    void WriteUninstallInfo() override {}
    bool AddRunOnce(const std::string&, const std::wstring&) override { return true; }
    void RestartWindows() override {}
    void RunProductApp(const std::wstring&) override {}
    void UsePackageHeader(const PackageHeader&) override {}
    void UsePackagePath(const std::wstring&) override {}
    void UseInstallFolder(const std::wstring&) override {}
    void UseOutcomeFlags(bool, bool, const std::string&) override {}
};

class RoadWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = scratch_ / L"road.log";
        GetLog()->Init(log_);
        CreateDirectoryW((scratch_ / L"download").c_str(), nullptr);
        target_ = scratch_ / L"download\\orvane_setup.exe";
        choices_.folder = scratch_ / L"Orvane";
    }
    void TearDown() override {
        mirrors::SetScenario({});
        if (HasFailure()) printf("---- log ----\n%s\n", ReadFileBytes(log_).c_str());
    }

    // The road from its download on, over the mirrors (HTTP) of these numbers.
    RoadOutcome Run(const std::vector<int>& hosts, unsigned silenceMs) {
        std::vector<std::string> urls;
        for (int host : hosts) urls.push_back(mirrors::Url(mirrors::Host(host), kPackage));
        const std::string manifest = mirrors::Manifest(kPackage, urls);
        const std::atomic<bool> stop{false};
        InstallRoad road({window_, engines_, steps_, &reporter_, stop}, choices_, PackageHeader(), L"");
        road.timing.pollMs = 50;
        road.timing.afterDownloadMs = 0;
        road.timing.beforePackageMs = 0;
        road.timing.engineSilenceMs = silenceMs;
        road.loadManifest = [&manifest](bool, std::string& text) {
            text = manifest;
            return true;
        };
        road.downloadTarget = [this] { return target_; };
        started_ = GetTickCount();
        const RoadOutcome outcome = road.Run();
        ended_ = GetTickCount();
        printf("  road %s after %lu ms\n", RoadOutcomeName(outcome), static_cast<unsigned long>(ended_ - started_));
        return outcome;
    }
    bool Logged(const char* text) { return ReadFileBytes(log_).find(text) != std::string::npos; }
    std::string DownloadError() {
        const std::string report = reporter_.BuildInstallObject(InstallOptionFlags()).ToString();
        const std::string key = "\"download_last_error\":\"";
        const size_t at = report.find(key);
        if (at == std::string::npos) return "(none)";
        return report.substr(at + key.size(), report.find('"', at + key.size()) - at - key.size());
    }

    ScratchFolder scratch_{L"road_wait"};
    std::wstring log_, target_;
    InstallChoices choices_;
    InstallStatsReporter reporter_{"http://127.0.0.1:9/", InstallStatsParams{}};
    Window window_;
    Engines engines_;
    Steps steps_;
    DWORD started_ = 0, ended_ = 0;
};

// A fast mirror spoils every block it sends and a slow one sends them sound:
// the main pass writes every byte, then the bad blocks come again from the
// slow mirror while the written figure stays at the file size, for longer
// than the silence bound. The wait takes the repair's bytes for life, and
// the verified package is installed.
TEST_F(RoadWaitTest, ASlowRepairOutlastsTheSilenceBoundAndTheInstallCompletes) {
    constexpr unsigned kSilenceMs = 3000;
    mirrors::SetScenario({{6, R"({"corrupt_every": 65536})"}, {7, R"({"rate": 120000})"}});
    const mirrors::Digests package = mirrors::PayloadDigests(kPackage);
    ASSERT_GT(package.size, 1048576) << "two blocks at least";
    EXPECT_EQ(Run({6, 7}, kSilenceMs), RoadOutcome::Installed);
    EXPECT_EQ(Md5Of(target_), package.whole);
    EXPECT_TRUE(steps_.installed);
    EXPECT_FALSE(Logged("Download wait ended")) << "the repair was taken for a dead engine";
    EXPECT_TRUE(Logged("Download_RepairData")) << "no block was fetched again";
    std::lock_guard<std::mutex> guard(window_.lock);
    EXPECT_EQ(window_.endEvent, E_Download_Succeed);
    ASSERT_NE(window_.allWrittenTick, 0u);
    const DWORD repair = window_.endTick - window_.allWrittenTick;
    printf("  package %lld bytes; every byte written after %lu ms; repair %lu ms\n",
           static_cast<long long>(package.size), static_cast<unsigned long>(window_.allWrittenTick - started_),
           static_cast<unsigned long>(repair));
    EXPECT_GT(repair, kSilenceMs) << "the repair did not outlast the bound";
}

// Every mirror stops sending after the first bytes of each reply, its
// socket kept open: nothing arrives, no event comes, and the wait ends at
// the bound, before the engine would give up on its own, with the silence
// named in the download report.
TEST_F(RoadWaitTest, MirrorsThatStopSendingEndTheWaitAtTheBound) {
    constexpr unsigned kSilenceMs = 2000;
    mirrors::SetScenario({{6, R"({"stall_after": 100000})"}, {7, R"({"stall_after": 100000})"}});
    EXPECT_EQ(Run({6, 7}, kSilenceMs), RoadOutcome::DownloadFailed);
    EXPECT_TRUE(Logged("Download wait ended : the engine gave no sign for 2 s.")) << "ended by the engine, not the bound";
    EXPECT_TRUE(Logged("Download Failed. Show retry."));
    EXPECT_GE(ended_ - started_, kSilenceMs);
    EXPECT_EQ(DownloadError(), "EngineSilenceError");
    EXPECT_EQ(reporter_.GetInstallStatus(), "downLoad_fail");
    EXPECT_FALSE(steps_.installed);
    std::lock_guard<std::mutex> guard(window_.lock);
    EXPECT_EQ(window_.endEvent, 0) << "the engine ended on its own";
    EXPECT_EQ(window_.pages, std::vector<InstallState>{E_Install_Failed});
}

}  // namespace
