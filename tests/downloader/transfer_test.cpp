// Whole downloads against the loopback mirrors: clean, lying, stalling,
// resetting and dying mirrors, repairs, the fallback, stop and release, and
// manifest errors. Each run has a deadline and must end in one outcome.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AutoMutex.h"
#include "Digest.h"
#include "DownloaderCurl.h"
#include "Handles.h"
#include "Log.h"
#include "MirrorFixture.h"
#include "TestSupport.h"
#include "Text.h"

using testing_support::ScratchFolder;

namespace {

const std::string kFile = "small.bin";  // 3.5 MiB: three whole blocks and a short one

struct Event {
    int event;
    unsigned value;
    long extra;
};

// One engine run from manifest text to its outcome.
class EngineRun {
public:
    explicit EngineRun(DownloaderCurl* engine = new DownloaderCurl) : engine_(engine) {
        ProgressCallback cb = [this](int e, unsigned v, long x) {
            std::lock_guard<std::mutex> guard(lock_);
            events_.push_back({e, v, x});
            return 1;
        };
        engine_->SetCallback(cb);
    }
    ~EngineRun() { Release(); }

    // Starts and waits as the installer does: downloading off and event 4 or 5.
    bool Download(const std::string& manifest, const std::wstring& target, DWORD deadlineMs) {
        std::string narrow = WideToUtf8(target);
        DWORD start = GetTickCount();
        engine_->StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), narrow);
        return Wait(start, deadlineMs);
    }

    bool Wait(DWORD start, DWORD deadlineMs) {
        while (GetTickCount() - start < deadlineMs) {
            if (!engine_->IsDownloading() && Finals() > 0) {
                elapsedMs = GetTickCount() - start;
                return true;
            }
            Sleep(50);
        }
        elapsedMs = GetTickCount() - start;
        return false;
    }

    // The figures once more than bytes are written, or at the bound.
    DownloadProgress WaitForWritten(uint64_t bytes, DWORD boundMs) {
        const DWORD start = GetTickCount();
        DownloadProgress progress;
        while (GetTickCount() - start < boundMs) {
            engine_->GetProgress(&progress);
            if (progress.written > bytes) break;
            Sleep(20);
        }
        return progress;
    }

    int Finals() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                              [](const Event& e) { return e.event == 4 || e.event == 5; }));
    }
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    Event Final() {
        for (const Event& e : Events())
            if (e.event == 4 || e.event == 5) return e;
        return {0, 0, 0};
    }
    DownloaderCurl& engine() { return *engine_; }
    // The engine was released by the test itself.
    void Forget() { engine_.release(); }

    // What the engine says of its run, for a failure message: its error,
    // links and curl code, every range with its mirror and how it ended,
    // and its log lines since the run began.
    std::string Account() {
        std::string text = "error " + engine_->GetErrorName() + " (" + std::to_string(engine_->GetErrorCode()) +
                           "), curl " + std::to_string(engine_->GetCurlError()) + ", last fail link '" +
                           engine_->GetLastFailLink() + "', repair link '" + engine_->GetRepairLink() + "'\n";
        DownloadProgress progress;
        engine_->GetProgress(&progress);
        char line[256];
        for (const auto& entry : progress.items) {
            const DownloadItem& item = entry.second;
            snprintf(line, sizeof(line), "  item %d %s %lld-%lld pos %lld status %d result %d\n", item.id,
                     item.url ? ExtractUrlHost(item.url).c_str() : "-", static_cast<long long>(item.start),
                     static_cast<long long>(item.end), static_cast<long long>(item.pos), item.status, item.result);
            text += line;
        }
        for (const std::string& logLine : log_.LinesWith("")) text += "  | " + logLine + "\n";
        return text;
    }
    // The release joins every engine thread; returns how long that took.
    DWORD Release() {
        DWORD start = GetTickCount();
        if (engine_) ReleaseDownloader(engine_.release());
        return GetTickCount() - start;
    }

    DWORD elapsedMs = 0;

private:
    std::unique_ptr<DownloaderCurl> engine_;
    std::mutex lock_;
    std::vector<Event> events_;
    mirrors::EngineLog log_;  // the engine's lines from this run on
};

using mirrors::Md5Of;

std::vector<std::string> Hosts(std::initializer_list<int> last, bool https = false) {
    std::vector<std::string> urls;
    for (int i : last) urls.push_back(mirrors::Url(mirrors::Host(i), kFile, https));
    return urls;
}

// The lock's and the joins' bounds shortened for one test, and put back.
class ShortBounds {
public:
    explicit ShortBounds(DWORD lockMs, DWORD joinMs = DownloaderCurl::kThreadJoinMs) {
        AutoMutex::SetWaitLimitForTests(lockMs);
        DownloaderCurl::SetJoinLimitForTests(joinMs);
    }
    ~ShortBounds() {
        AutoMutex::SetWaitLimitForTests(AutoMutex::kWaitLimitMs);
        DownloaderCurl::SetJoinLimitForTests(DownloaderCurl::kThreadJoinMs);
    }
    ShortBounds(const ShortBounds&) = delete;
    ShortBounds& operator=(const ShortBounds&) = delete;
};

// "Download_File" held by a thread of the test, as another installer or a
// hung callback would hold it: from construction (once whileHeld has run on
// the holder's thread) until LetGo, or 30 s at most.
class FileLockHolder {
public:
    explicit FileLockHolder(std::function<void()> whileHeld = {}) {
        std::promise<void> taken;
        thread_ = std::thread([this, whileHeld, &taken] {
            UniqueHandle mutex(CreateMutexA(nullptr, FALSE, "Download_File"));
            held_ = mutex && WaitForSingleObject(mutex.get(), 10000) == WAIT_OBJECT_0;
            if (held_ && whileHeld) whileHeld();
            taken.set_value();
            released_.get_future().wait_for(std::chrono::seconds(30));
            if (held_) ReleaseMutex(mutex.get());
        });
        taken.get_future().wait();
    }
    ~FileLockHolder() { LetGo(); }
    FileLockHolder(const FileLockHolder&) = delete;
    FileLockHolder& operator=(const FileLockHolder&) = delete;

    bool held() const { return held_; }
    void LetGo() {
        if (!thread_.joinable()) return;
        released_.set_value();
        thread_.join();
    }

private:
    std::promise<void> released_;
    std::thread thread_;
    bool held_ = false;
};

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        mirrors::SetScenario({});
        digests_ = mirrors::PayloadDigests(kFile);
        ASSERT_EQ(digests_.size, 3670016);
        target_ = dir_ / L"setup.exe";
    }
    void TearDown() override { mirrors::SetScenario({}); }

    // A successful run: event (5, size, size) once, state 5, the right file.
    void ExpectVerified(EngineRun& run) {
        const bool failedBefore = HasFailure();
        ExpectVerifiedFigures(run);
        if (HasFailure() && !failedBefore) std::printf("The engine's account of the run:\n%s", run.Account().c_str());
    }
    void ExpectVerifiedFigures(EngineRun& run) {
        EXPECT_EQ(run.Finals(), 1);
        Event e = run.Final();
        EXPECT_EQ(e.event, 5);
        EXPECT_EQ(e.value, static_cast<unsigned>(digests_.size));
        EXPECT_EQ(e.extra, static_cast<long>(digests_.size));
        EXPECT_EQ(run.engine().GetState(), E_State_Succeed);
        EXPECT_EQ(Md5Of(target_), digests_.whole);
    }
    void ExpectFailed(EngineRun& run, DownloadError error) {
        EXPECT_EQ(run.Finals(), 1);
        EXPECT_EQ(run.Final().event, 4);
        EXPECT_EQ(run.engine().GetState(), E_State_Fail);
        EXPECT_EQ(run.engine().GetErrorName(), GetDownloadErrorName(error));
        EXPECT_FALSE(run.engine().IsDownloading());
    }

    // A download from two mirrors slowed to 150 kB/s each, under way.
    void StartSlowDownload(EngineRun& run) {
        mirrors::SetScenario({{6, R"({"rate": 150000})"}, {7, R"({"rate": 150000})"}});
        const std::string manifest = mirrors::Manifest(kFile, Hosts({6, 7}));
        run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
        const DownloadProgress progress = run.WaitForWritten(100000, 15000);
        ASSERT_GT(progress.written, 100000u);
        ASSERT_LT(progress.written, static_cast<uint64_t>(digests_.size)) << "the download must still be running";
    }

    ScratchFolder dir_{L"transfer"};
    std::wstring target_;
    mirrors::Digests digests_;
};

}  // namespace

TEST_F(Transfer, CleanDownloadFromSeveralMirrors) {
    mirrors::Log log;
    mirrors::EngineLog lines;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2, 3, 6, 7}, true)), target_, 30000));
    ExpectVerified(run);
    EXPECT_EQ(run.engine().GetErrorName(), "NoError");
    EXPECT_FALSE(run.engine().IsUsingFallback());

    auto events = run.Events();
    unsigned last = 0;
    int itemEnds = 0;
    for (const Event& e : events) {
        if (e.event == 3) {
            EXPECT_GE(e.value, last);
            EXPECT_LE(e.value, static_cast<unsigned>(digests_.size));
            last = e.value;
        }
        if (e.event == 7) ++itemEnds;
    }
    Sleep(300);  // a transfer ending with the last one may still report its end
    events = run.Events();
    itemEnds = static_cast<int>(std::count_if(events.begin(), events.end(), [](const Event& e) { return e.event == 7; }));
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    EXPECT_EQ(itemEnds, static_cast<int>(progress.items.size()));  // one event 7 per transfer
    EXPECT_EQ(progress.connections, 8);

    Sleep(300);
    auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
    ASSERT_GE(gets.size(), 8u);
    std::set<std::string> hosts;
    for (const auto& r : gets) {
        hosts.insert(r.host);
        EXPECT_EQ(r.ua, "Downloader");
        EXPECT_EQ(r.status, 206);
        EXPECT_LE(r.first(), r.last());
    }
    // Wine's TLS layer, under load, now and then breaks handshakes that run
    // together (libcurl error 35): the engine then takes those ranges to
    // the mirrors that answered, as it should, and fewer mirrors serve.
    const int brokenHandshakes = lines.Count("Result(35)");
    if (brokenHandshakes == 0) EXPECT_EQ(hosts.size(), 4u);
    // The figures account for the whole file, per host.
    int64_t kb = 0;
    for (const auto& h : run.engine().GetHostSizeList()) kb += h.sizeKB;
    EXPECT_NEAR(static_cast<double>(kb), digests_.size / 1024.0, 8);
    EXPECT_LT(run.Release(), 5000u);
    // The engine's own account of it.
    if (brokenHandshakes == 0) EXPECT_EQ(lines.Count("Download_BeginDownloadItem : id("), 8);
    EXPECT_EQ(lines.Count("Download_InitDownload : start download dispatch, thread("), 1);
    EXPECT_EQ(lines.Count("Download_CheckFinish : Finish download."), 1);
    EXPECT_EQ(lines.Count("Download_Dispatch Begining."), 1);
    EXPECT_EQ(lines.Count("Download_Dispatch Endding."), 1);
    EXPECT_EQ(lines.Count("Download_CheckDownload: ID("), 4);
    // The target (under the profile folder, whose name is not ASCII in the
    // harness) is written as the installer's own lines write paths, once.
    const auto begun = lines.LinesWith("Download_BeginDownload : OpenFile(");
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_NE(begun[0].find("File(" + WideToNarrow(target_) + ")."), std::string::npos) << begun[0];
}

TEST_F(Transfer, FlippedByteIsFetchedAgainFromAMirrorThatDidNotWriteIt) {
    // Two mirrors: both wrote into every block, so the bad block comes back
    // in parts, each from the other mirror. Four: some mirror wrote none of
    // the bad block, which comes back whole from it, once.
    struct Case { std::vector<std::string> urls; bool wholeBlock; } cases[] = {
        {Hosts({6, 2}), false},
        {Hosts({6, 2, 3, 4}), true},
    };
    for (const auto& c : cases) {
        mirrors::SetScenario({{6, R"({"corrupt_first": 1000})"}});
        mirrors::Log log;
        EngineRun run;
        target_ = dir_ / (std::to_wstring(c.urls.size()) + L".exe");
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, c.urls), target_, 30000));
        ExpectVerified(run);
        Sleep(300);
        auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
        const mirrors::Request* spoiled = nullptr;
        for (const auto& r : gets)
            if (r.corrupted >= 0) spoiled = &r;
        ASSERT_NE(spoiled, nullptr) << "the mirror flipped nothing";
        const int64_t bad = spoiled->corrupted;
        const int64_t block = bad / 1048576 * 1048576;
        const int64_t blockEnd = std::min<int64_t>(block + 1048575, digests_.size - 1);
        int again = 0, whole = 0;
        for (const auto& r : gets) {
            if (r.t <= spoiled->t) continue;
            if (r.first() <= bad && bad <= r.last()) {
                ++again;
                EXPECT_NE(r.host, mirrors::Host(6)) << r.range;  // never from the mirror that spoiled it
            }
            if (r.first() == block && r.last() == blockEnd) ++whole;
        }
        EXPECT_EQ(again, 1) << c.urls.size() << " mirrors";
        EXPECT_EQ(whole, c.wholeBlock ? 1 : 0) << c.urls.size() << " mirrors";
        EXPECT_FALSE(run.engine().GetRepairLink().empty());
    }
}

TEST_F(Transfer, BlocksSpoiledOnceAreFetchedAgainWhereverTheyCanBe) {
    // Mirrors that spoil one byte of their first reply, once. A lone mirror
    // is asked again for its own block. Two mirrors each spoil a block they
    // wrote alone (the larger file's ranges fall on whole blocks): each block
    // comes back from the other mirror.
    struct Case { std::vector<int> spoilers; std::string file; } cases[] = {
        {{6}, kFile},
        {{6, 7}, "big.bin"},
    };
    for (const auto& c : cases) {
        const std::string where = std::to_string(c.spoilers.size()) + " mirror(s), " + c.file;
        SCOPED_TRACE(where);
        std::map<int, std::string> scenario;
        std::vector<std::string> urls;
        for (int m : c.spoilers) {
            scenario[m] = R"({"corrupt_first": 1000})";
            urls.push_back(mirrors::Url(mirrors::Host(m), c.file));
        }
        mirrors::SetScenario(scenario);
        const mirrors::Digests digests = mirrors::PayloadDigests(c.file);
        mirrors::Log log;
        mirrors::EngineLog lines;
        EngineRun run;
        target_ = dir_ / (L"once" + std::to_wstring(c.spoilers.size()) + L".exe");
        ASSERT_TRUE(run.Download(mirrors::Manifest(c.file, urls), target_, 60000)) << run.Account();
        EXPECT_EQ(run.Finals(), 1);
        EXPECT_EQ(run.Final().event, 5) << run.Account();
        EXPECT_EQ(run.engine().GetState(), E_State_Succeed);
        EXPECT_EQ(Md5Of(target_), digests.whole);
        Sleep(300);
        const auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
        std::vector<mirrors::Request> spoiled;
        for (const auto& r : gets)
            if (r.corrupted >= 0) spoiled.push_back(r);
        ASSERT_EQ(spoiled.size(), c.spoilers.size()) << "each mirror spoils one reply";
        // Each spoiled block held its mirror's bytes alone.
        EXPECT_EQ(lines.Count("alone: it fetches only what no other mirror can."), static_cast<int>(c.spoilers.size()));
        for (const auto& s : spoiled) {
            int again = 0;
            for (const auto& r : gets) {
                if (r.t <= s.t || r.first() > s.corrupted || s.corrupted > r.last()) continue;
                ++again;
                if (c.spoilers.size() > 1) {
                    EXPECT_NE(r.host, s.host) << r.range;  // the other mirror fetches it
                }
            }
            EXPECT_EQ(again, 1) << "byte " << s.corrupted << " of " << s.host;
        }
    }
}

TEST_F(Transfer, BlockThatStaysBadEndsWithRepairFail) {
    // Both mirrors spoil the same byte every time: the block is fetched again
    // a bounded number of times, then the download fails.
    mirrors::SetScenario({{6, R"({"corrupt_at": [1000]})"}, {7, R"({"corrupt_at": [1000]})"}});
    mirrors::Log log;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 7})), target_, 40000));
    ExpectFailed(run, E_Error_RepairFailError);
    Sleep(300);
    int covering = 0;
    for (const auto& r : mirrors::Only(log.Requests(), "GET", "/download/"))
        if (r.first() <= 1000 && r.last() >= 1000) ++covering;
    EXPECT_GE(covering - 1, 1);  // fetched again at least once,
    EXPECT_LE(covering - 1, DownloaderCurl::kRepairRoundsPerBlock);  // and no more than the rounds allow
}

TEST_F(Transfer, MirrorThatAlwaysCorruptsIsRepairedFromTheOthers) {
    mirrors::SetScenario({{6, R"({"corrupt_every": 65536})"}});
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 2, 3})), target_, 40000)) << run.Account();
    ExpectVerified(run);
    EXPECT_EQ(run.engine().GetRepairLink().find(mirrors::Host(6)), std::string::npos) << run.Account();
}

TEST_F(Transfer, FastestMirrorThatAlwaysCorruptsIsNeverTrustedWithARepair) {
    // The spoiling mirror is the fastest, so every choice made by speed
    // alone lands on it, and it takes each place in the mirrors' order, so
    // the bad blocks are shared with one good mirror, with both, or written
    // by it alone. However the ranges fall, the download verifies.
    const std::vector<std::vector<int>> orders = {{7, 8, 6}, {6, 7, 8}, {7, 6, 8}};
    for (const auto& order : orders) {
        mirrors::SetScenario({{6, R"({"corrupt_every": 65536})"}, {7, R"({"rate": 1500000})"}, {8, R"({"rate": 1500000})"}});
        EngineRun run;
        std::vector<std::string> urls;
        for (int m : order) urls.push_back(mirrors::Url(mirrors::Host(m), kFile));
        target_ = dir_ / (L"order" + std::to_wstring(order[0]) + std::to_wstring(order[1]) + L".exe");
        const std::string where = "mirror order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, urls), target_, 40000)) << where << "\n" << run.Account();
        SCOPED_TRACE(where);
        ExpectVerified(run);
    }
}

TEST_F(Transfer, MirrorGoingSilentMidRangeIsMoved) {
    mirrors::SetScenario({{6, R"({"stall_after": 200000})"}});
    mirrors::Log log;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 2, 3})), target_, 40000));
    ExpectVerified(run);
    Sleep(300);
    // Every byte the silent mirror kept back came from another one.
    auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
    int moved = 0;
    for (const auto& stalled : mirrors::ForHost(gets, mirrors::Host(6))) {
        if (stalled.bytes < stalled.last() - stalled.first() + 1) {
            for (const auto& r : gets)
                if (r.host != mirrors::Host(6) && r.first() == stalled.first() + stalled.bytes) ++moved;
        }
    }
    EXPECT_GE(moved, 1);
}

TEST_F(Transfer, BurstyMirrorIsCaughtByTheStallRule) {
    // 64 KiB, then 9 s of silence: libcurl's low-speed limit (5 s below
    // 1 byte/s, averaged over its last seconds) stays quiet; only the
    // dispatcher's 6 s rule, looking every 2 s, moves it.
    mirrors::SetScenario({{6, R"({"burst": [65536, 9]})"}});
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 2, 3})), target_, 60000));
    ExpectVerified(run);
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    int stopped = 0;
    for (const auto& entry : progress.items) {
        const DownloadItem& item = entry.second;
        if (std::string(item.url).find(mirrors::Host(6)) != std::string::npos && item.status == E_Status_StopByDispatch &&
            item.result == CURLE_ABORTED_BY_CALLBACK)
            ++stopped;
    }
    EXPECT_GE(stopped, 1);
}

TEST_F(Transfer, ResetMidRangeIsRestartedFromTheFirstMissingByte) {
    mirrors::SetScenario({{6, R"({"reset_after": 150000})"}});
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 2, 3})), target_, 30000));
    ExpectVerified(run);
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    int replaced = 0;
    for (const auto& entry : progress.items)
        if (entry.second.status == E_Status_Replaced) ++replaced;
    EXPECT_GE(replaced, 1);
}

TEST_F(Transfer, RepliesForOtherBytesAreRefused) {
    // One mirror ignores Range (200, whole file), one ends every range short,
    // one answers with an error page: none of it lands at a range's start,
    // and the bytes each kept back come from another mirror.
    mirrors::SetScenario({{6, R"({"ignore_range": true})"}, {7, R"({"short_by": 1000})"}, {8, R"({"status": 404})"}});
    mirrors::Log log;
    mirrors::EngineLog lines;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 7, 8, 2})), target_, 40000));
    ExpectVerified(run);
    Sleep(300);
    auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
    auto fetchedElsewhere = [&](const mirrors::Request& kept, int64_t from) {
        for (const auto& r : gets)
            if (r.t > kept.t && r.host != kept.host && r.first() == from) return true;
        return false;
    };
    int refused = 0, short_ = 0;
    for (const auto& r : gets) {
        if (r.host == mirrors::Host(6) || r.host == mirrors::Host(8)) {
            ++refused;
            EXPECT_NE(r.status, 206) << r.host;
            EXPECT_TRUE(fetchedElsewhere(r, r.first())) << r.host << " " << r.range;
        } else if (r.host == mirrors::Host(7)) {
            ++short_;
            EXPECT_EQ(r.bytes, r.last() - r.first() + 1 - 1000);
            EXPECT_TRUE(fetchedElsewhere(r, r.last() + 1 - 1000)) << r.range;
        }
    }
    EXPECT_GE(refused, 4);
    EXPECT_GE(short_, 2);
    // The engine said why: the status and first byte of each refused reply.
    EXPECT_GE(lines.Count("refused reply, status(200)"), 2);
    EXPECT_GE(lines.Count("refused reply, status(404)"), 2);
    EXPECT_GE(lines.Count("Download_Internal ERROR ID("), refused + short_);
}

TEST_F(Transfer, AllMirrorsDyingWithoutFallbackFails) {
    mirrors::SetScenario({{6, R"({"reset_after": 0})"}, {7, R"({"status": 500})"}});
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 7})), target_, 30000));
    ExpectFailed(run, E_Error_DispatchFailError);
    EXPECT_NE(run.engine().GetCurlError(), 0);
    EXPECT_NE(run.engine().GetLastFailLink().find("/download/" + kFile), std::string::npos);
    EXPECT_EQ(run.Final().extra, static_cast<long>(digests_.size));
}

TEST_F(Transfer, FallbackAloneCarriesTheDownload) {
    mirrors::SetScenario({{6, R"({"head_length": "wrong"})"}});
    mirrors::Log log;
    EngineRun run;
    std::vector<std::string> urls = Hosts({6});
    urls.push_back(mirrors::FallbackUrl(mirrors::Host(8), kFile));
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, urls), target_, 30000));
    ExpectVerified(run);
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    EXPECT_EQ(progress.connections, 5);
    EXPECT_NEAR(run.engine().GetFallbackSizeKB(), digests_.size / 1024.0, 8);
    auto sizes = run.engine().GetHostSizeList();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].host, FallbackHostMarkers().front());
    EXPECT_EQ(sizes[0].sizeKB, static_cast<int64_t>(run.engine().GetFallbackSizeKB()));
    Sleep(300);
    for (const auto& r : log.Requests()) EXPECT_NE(r.path, "/flag.php");
}

TEST_F(Transfer, FailedRangeMovesToTheFallback) {
    // Three normal mirrors (so the fallback carries no range of its own) that
    // refuse every range: with no other live mirror, each failed range moves
    // to the fallback, and each move is recorded with the host it left.
    mirrors::SetScenario({{6, R"({"reset_after": 0})"}, {7, R"({"reset_after": 0})"}, {9, R"({"reset_after": 0})"}});
    EngineRun run;
    std::vector<std::string> urls = Hosts({6, 7, 9});
    urls.push_back(mirrors::FallbackUrl(mirrors::Host(8), kFile));
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, urls), target_, 30000));
    ExpectVerified(run);
    EXPECT_TRUE(run.engine().IsUsingFallback());
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    int replaced = 0;
    for (const auto& entry : progress.items) {
        const DownloadItem& item = entry.second;
        if (item.status == E_Status_Replaced) {
            ++replaced;
            EXPECT_FALSE(IsFallbackHost(item.url)) << item.url;
        }
    }
    EXPECT_GE(replaced, 6);
    auto switches = run.engine().GetUrlSwitchList();
    ASSERT_GE(switches.size(), 1u);
    for (const auto& record : switches) {
        EXPECT_TRUE(record.host == mirrors::Host(6) || record.host == mirrors::Host(7) || record.host == mirrors::Host(9))
            << record.host;
        EXPECT_EQ(record.reason, E_Switch_Fail);
    }
    EXPECT_NEAR(run.engine().GetFallbackSizeKB(), digests_.size / 1024.0, 8);
}

TEST_F(Transfer, TargetThatAlreadyMatchesNeedsNoTraffic) {
    ASSERT_TRUE(testing_support::WriteFileBytes(target_, testing_support::ReadFileBytes(mirrors::PayloadPath(kFile))));
    mirrors::Log log;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2, 3})), target_, 10000));
    EXPECT_EQ(run.Finals(), 1);
    Event e = run.Final();
    EXPECT_EQ(e.event, 5);
    EXPECT_EQ(e.value, 0u);
    EXPECT_EQ(e.extra, 1);
    EXPECT_EQ(run.engine().GetState(), E_State_Succeed);
    EXPECT_EQ(run.engine().GetErrorName(), "NoNeedDownload");
    Sleep(300);
    EXPECT_TRUE(log.Requests().empty());
    EXPECT_TRUE(log.Echoes().empty());
}

TEST_F(Transfer, FewerBytesThanRangesGivesNoEmptyRange) {
    mirrors::Log log;
    EngineRun run;
    const std::string tiny = "tiny.bin";
    std::vector<std::string> urls;
    for (int i : {2, 3, 4, 5}) urls.push_back(mirrors::Url(mirrors::Host(i), tiny));
    ASSERT_TRUE(run.Download(mirrors::Manifest(tiny, urls), target_, 20000));
    EXPECT_EQ(run.Final().event, 5);
    EXPECT_EQ(Md5Of(target_), mirrors::PayloadDigests(tiny).whole);
    Sleep(300);
    auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
    EXPECT_EQ(gets.size(), 5u);
    for (const auto& r : gets) EXPECT_EQ(r.first(), r.last()) << r.range;
}

TEST_F(Transfer, MirrorsDyingAfterDataEndTheDownloadOnce) {
    // Ranges finish on one mirror while the other two are slow; then every
    // mirror dies (running replies reset, new requests refused). Mirrors that
    // once delivered must not pass the failed ranges between them for ever.
    mirrors::SetScenario({{7, R"({"rate": 60000})"}, {8, R"({"rate": 60000})"}});
    EngineRun run;
    std::string manifest = mirrors::Manifest(kFile, Hosts({6, 7, 8}));
    const DWORD start = GetTickCount();
    run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
    DownloadProgress progress;
    bool finished = false;
    std::set<std::string> delivering;  // the slow mirrors whose bytes arrive
    while ((!finished || delivering.size() < 2) && GetTickCount() - start < 20000) {
        Sleep(50);
        run.engine().GetProgress(&progress);
        for (const auto& entry : progress.items) {
            const DownloadItem& item = entry.second;
            finished |= item.status == E_Status_Succeed;
            for (int slow : {7, 8})
                if (item.pos > item.start && item.url && std::string(item.url).find(mirrors::Host(slow) + "/") != std::string::npos)
                    delivering.insert(mirrors::Host(slow));
        }
    }
    ASSERT_TRUE(finished) << "no range finished";
    ASSERT_EQ(delivering.size(), 2u) << "the slow mirrors sent nothing";
    mirrors::SetScenario({{6, R"({"dead": true})"}, {7, R"({"dead": true})"}, {8, R"({"dead": true})"}});
    const DWORD died = GetTickCount();
    ASSERT_TRUE(run.Wait(died, 30000)) << "no outcome 30 s after the mirrors died";
    ExpectFailed(run, E_Error_DispatchFailError);
    Sleep(2500);  // nothing more happens after the outcome
    EXPECT_EQ(run.Finals(), 1);
    run.engine().GetProgress(&progress);
    EXPECT_LT(progress.items.size(), 60u);  // bounded retries, not a new range every pass
    EXPECT_FALSE(run.engine().GetLastFailLink().empty());
}

TEST_F(Transfer, OneResetIsSurvivedWithoutAnotherMirror) {
    // One mirror, no fallback: a reset mid-range, or before the first byte,
    // is retried on the same mirror after a pause.
    for (const char* scenario : {R"({"reset_once": 150000})", R"({"reset_once": 0})"}) {
        mirrors::SetScenario({{6, scenario}});
        mirrors::Log log;
        EngineRun run;
        target_ = dir_ / (L"reset" + std::to_wstring(strlen(scenario)) + L".exe");
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6})), target_, 30000)) << scenario;
        ExpectVerified(run);
        DownloadProgress progress;
        run.engine().GetProgress(&progress);
        int replaced = 0;
        for (const auto& entry : progress.items) replaced += entry.second.status == E_Status_Replaced;
        EXPECT_EQ(replaced, 1) << scenario;
        Sleep(300);
        // The retry asked the same mirror for the rest, a second or more later.
        auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
        const mirrors::Request* reset = nullptr;
        for (const auto& r : gets)
            if (r.bytes < r.last() - r.first() + 1 && !reset) reset = &r;
        ASSERT_NE(reset, nullptr) << scenario;
        bool retried = false;
        for (const auto& r : gets)
            retried |= r.host == reset->host && r.t >= reset->t + 1.0 && r.first() >= reset->first() &&
                       r.first() <= reset->first() + reset->bytes && r.last() == reset->last();
        EXPECT_TRUE(retried) << scenario;
    }
}

TEST_F(Transfer, StopAtAnyMomentEndsWithoutALaterEvent) {
    // Right after the start (while the manifest thread resets and loads),
    // while probing, and while transferring: after StopDownload returns, the
    // callback is never called again and nothing downloads.
    mirrors::SetScenario({{6, R"({"rate": 200000, "latency": 0.3})"}, {7, R"({"rate": 200000})"}});
    std::string manifest = mirrors::Manifest(kFile, Hosts({6, 7}));
    for (DWORD delay : {0u, 5u, 150u, 600u, 1500u}) {
        EngineRun run;
        run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
        if (delay) Sleep(delay);
        run.engine().StopDownload();
        const size_t seen = run.Events().size();
        EXPECT_FALSE(run.engine().IsDownloading()) << delay;
        Sleep(3000);
        EXPECT_EQ(run.Events().size(), seen) << "events after the stop, delay " << delay;
        EXPECT_FALSE(run.engine().IsDownloading()) << delay;
        EXPECT_EQ(run.Finals(), 0) << delay;
        EXPECT_LT(run.Release(), 10000u);
    }
    {
        // During the fetch of a manifest by URL.
        std::wstring served = mirrors::Folder() + L"\\www\\download\\stop-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
        ASSERT_TRUE(testing_support::WriteFileBytes(served, manifest));
        std::string name = WideToUtf8(served.substr(served.rfind(L'\\') + 1));
        EngineRun run;
        ASSERT_EQ(run.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(6), name), WideToUtf8(target_)), 0);
        Sleep(100);
        run.engine().StopDownload();
        const size_t seen = run.Events().size();
        Sleep(3000);
        EXPECT_EQ(run.Events().size(), seen);
        EXPECT_EQ(run.Finals(), 0);
        EXPECT_FALSE(run.engine().IsDownloading());
        run.Release();
        DeleteFileW(served.c_str());
    }
}

namespace {

// The engine under test for the log callback, and what the callback found.
DownloaderCurl* g_logEngine = nullptr;
std::atomic<int> g_logLines{0}, g_logUnderLock{0};

// Runs on the thread that logged: the engine's lock must be free for others
// meanwhile, or the debug window reading the engine would wait on the logger.
int LogLineProbe(const char*) {
    ++g_logLines;
    auto read = std::async(std::launch::async, [] {
        std::vector<UrlCfg> used = g_logEngine->GetUsedUrlList();
        DownloadProgress progress;
        g_logEngine->GetProgress(&progress);
    });
    if (read.wait_for(std::chrono::milliseconds(3000)) != std::future_status::ready) ++g_logUnderLock;
    return 0;
}

}  // namespace

TEST_F(Transfer, LogLinesAreWrittenOutsideTheEngineLock) {
    // Probing, a refused reply, a reset, a stall, a repair and the end: every
    // line reaches the log callback while other threads can read the engine.
    mirrors::SetScenario({{6, R"({"corrupt_first": 1000})"}, {7, R"({"reset_after": 100000})"},
                          {8, R"({"status": 404})"}});
    EngineRun run;
    g_logEngine = &run.engine();
    ILog::GetInstance()->SetCallback(LogLineProbe);
    const bool ended = run.Download(mirrors::Manifest(kFile, Hosts({6, 7, 8, 2})), target_, 40000);
    ILog::GetInstance()->SetCallback(nullptr);
    ASSERT_TRUE(ended);
    ExpectVerified(run);
    EXPECT_GT(g_logLines.load(), 30);
    EXPECT_EQ(g_logUnderLock.load(), 0);
    run.Release();
    g_logEngine = nullptr;
}

TEST_F(Transfer, StartsAndLoadsAreRefusedWhileRunning) {
    mirrors::SetScenario({{6, R"({"rate": 300000})"}, {7, R"({"rate": 300000})"}});
    std::string manifest = mirrors::Manifest(kFile, Hosts({6, 7}));
    std::wstring manifestFile = dir_ / L"manifest.xml";
    ASSERT_TRUE(testing_support::WriteFileBytes(manifestFile, manifest));
    EngineRun run;
    run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
    DownloadProgress progress;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 15000) {
        run.engine().GetProgress(&progress);
        if (progress.written > 100000) break;
        Sleep(50);
    }
    ASSERT_GT(progress.written, 100000u);
    // Either would free the items and the stream under the running transfers.
    EXPECT_EQ(run.engine().LoadConfigFile(manifestFile, WideToUtf8(dir_ / L"other.exe")), DownloaderCurl::kBusy);
    DownloadConfig config;
    EXPECT_EQ(run.engine().BeginDownload(config), DownloaderCurl::kBusy);
    ASSERT_TRUE(run.Wait(start, 40000));
    ExpectVerified(run);
    EXPECT_FALSE(testing_support::FileExists(dir_ / L"other.exe"));
}

TEST_F(Transfer, ProgressCopiesOutliveTheEngine) {
    EngineRun run;
    std::vector<std::string> urls = Hosts({2, 3});
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, urls), target_, 30000));
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    run.Release();
    // Whatever reuses the engine's memory, the copy reads its own texts.
    std::vector<std::string> filler(200, std::string(1040, 'x'));
    ASSERT_FALSE(progress.items.empty());
    for (const auto& entry : progress.items) {
        ASSERT_NE(entry.second.url, nullptr);
        EXPECT_TRUE(std::string(entry.second.url) == urls[0] || std::string(entry.second.url) == urls[1])
            << entry.second.url;
    }
}

TEST_F(Transfer, TargetFolderOutsideTheCodePage) {
    // The target path is UTF-8: Cyrillic and CJK folder names, neither of
    // which the ANSI code page can spell.
    ScratchFolder folder{L"\u0437\u0430\u0433\u0440\u0443\u0437\u043a\u0430-\u4e0b\u8f7d"};
    const std::wstring target = folder / L"\u5b89\u88c5-setup.exe";
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2, 3})), target, 30000));
    EXPECT_EQ(run.Final().event, 5);
    EXPECT_EQ(Md5Of(target), digests_.whole);
    // Already there: the early finish reads it by the same path.
    EngineRun again;
    ASSERT_TRUE(again.Download(mirrors::Manifest(kFile, Hosts({2, 3})), target, 10000));
    EXPECT_EQ(again.engine().GetErrorName(), "NoNeedDownload");
    // The manifest fetched by URL lands beside it as ".cfg".
    std::wstring served = mirrors::Folder() + L"\\www\\download\\cjk-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
    ASSERT_TRUE(testing_support::WriteFileBytes(served, mirrors::Manifest(kFile, Hosts({2, 3}))));
    const std::wstring second = folder / L"\u7b2c\u4e8c.exe";
    EngineRun byUrl;
    DWORD start = GetTickCount();
    ASSERT_EQ(byUrl.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(2), WideToUtf8(served.substr(served.rfind(L'\\') + 1))),
                                                WideToUtf8(second)), 0);
    ASSERT_TRUE(byUrl.Wait(start, 30000));
    EXPECT_EQ(byUrl.Final().event, 5);
    EXPECT_TRUE(testing_support::FileExists(second + L".cfg"));
    EXPECT_EQ(Md5Of(second), digests_.whole);
    DeleteFileW(served.c_str());
}

TEST_F(Transfer, SplitGivesTheFreeConnectionTheSecondHalf) {
    // The fast mirror's ranges end first; the next pass cuts the slow
    // mirror's largest range and fetches its second half on the fast one.
    mirrors::SetScenario({{6, R"({"rate": 150000})"}});
    mirrors::Log log;
    EngineRun run;
    ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({6, 2})), target_, 40000));
    ExpectVerified(run);
    Sleep(300);
    auto gets = mirrors::Only(log.Requests(), "GET", "/download/");
    DownloadProgress progress;
    run.engine().GetProgress(&progress);
    int splits = 0;
    for (const auto& old : mirrors::ForHost(gets, mirrors::Host(6))) {
        for (const auto& half : gets) {
            // The new GET runs from inside the old range to its very end.
            if (half.host != mirrors::Host(2) || half.t <= old.t || half.first() <= old.first() ||
                half.first() > old.last() || half.last() != old.last())
                continue;
            ++splits;
            EXPECT_EQ(half.status, 206);
            // The old transfer stopped at (about) the new one's start.
            EXPECT_LT(old.bytes, old.last() - old.first() + 1);
            EXPECT_GE(old.first() + old.bytes, half.first());
        }
    }
    EXPECT_GE(splits, 1);
    int cut = 0;
    for (const auto& entry : progress.items) {
        const DownloadItem& item = entry.second;
        for (const auto& other : progress.items) {
            // The shortened range ends one or two bytes into the new one.
            if (other.second.start > item.start && other.second.start <= item.end && item.end - other.second.start < 2 &&
                other.second.end > item.end)
                ++cut;
        }
    }
    EXPECT_GE(cut, 1);
}

TEST_F(Transfer, StallRulesSpareLateRangesAndTheFallback) {
    struct Case {
        const char* name;
        std::vector<std::string> urls;
        std::map<int, std::string> scenario;
    } cases[] = {
        // Past 90 % of the file a silent range is left to finish.
        {"late", Hosts({6, 2}), {{6, R"({"burst": [900000, 8]})"}}},
        // A silent range on the fallback mirror is never moved.
        {"fallback", {mirrors::Url(mirrors::Host(6), kFile), mirrors::FallbackUrl(mirrors::Host(8), kFile)},
         {{6, R"({"head_length": "wrong"})"}, {8, R"({"burst": [400000, 8]})"}}},
    };
    for (const auto& c : cases) {
        mirrors::SetScenario(c.scenario);
        EngineRun run;
        target_ = dir_ / (std::wstring(c.name, c.name + strlen(c.name)) + L".exe");
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, c.urls), target_, 60000)) << c.name;
        ExpectVerified(run);
        EXPECT_GE(run.elapsedMs, 7000u) << c.name;  // it waited for the silent ranges
        DownloadProgress progress;
        run.engine().GetProgress(&progress);
        for (const auto& entry : progress.items) EXPECT_NE(entry.second.status, E_Status_StopByDispatch) << c.name;
        EXPECT_TRUE(run.engine().GetUrlSwitchList().empty()) << c.name;
    }
}

TEST_F(Transfer, StopAndReleaseMidTransfer) {
    mirrors::SetScenario({{6, R"({"rate": 100000})"}, {7, R"({"rate": 100000})"}});
    EngineRun run;
    std::string manifest = mirrors::Manifest(kFile, Hosts({6, 7}));
    run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
    DownloadProgress progress = run.WaitForWritten(100000, 15000);
    ASSERT_GT(progress.written, 100000u);
    EXPECT_EQ(run.engine().StopDownload(), 0);
    EXPECT_FALSE(run.engine().IsDownloading());
    run.engine().GetProgress(&progress);
    EXPECT_EQ(progress.fileSize, 0u);
    EXPECT_EQ(progress.written, 0u);
    for (const auto& entry : progress.items) EXPECT_EQ(entry.second.status, E_Status_StopByDispatch);
    EXPECT_LT(run.Release(), 10000u);  // every thread joined
    EXPECT_EQ(run.Finals(), 0);        // a stop sends no outcome

    // A release without a stop, in the middle of the transfer.
    EngineRun second;
    second.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()),
                                        WideToUtf8(dir_ / L"second.exe"));
    Sleep(1500);
    EXPECT_LT(second.Release(), 10000u);
    // And the asynchronous release the installer uses.
    IDownloader* third = nullptr;
    ASSERT_EQ(CreateDownloader(&third), 1);
    third->StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(dir_ / L"third.exe"));
    Sleep(1000);
    EXPECT_EQ(ReleaseDownloaderAsync(third), 1);
    Sleep(3000);
}

// A release while the file lock is held elsewhere: the transfer threads wait
// for it past their joins' bound. The release keeps the engine (and says so),
// its threads go on using it, and the last of them frees it once the lock
// comes back; nothing touches freed memory, and the process lives on.
TEST_F(Transfer, ReleaseKeepsAnEngineWhoseThreadsOutlastTheirJoins) {
    constexpr DWORD kLockBoundMs = 3000, kJoinBoundMs = 50;
    ShortBounds bounds(kLockBoundMs, kJoinBoundMs);
    EngineRun run;
    StartSlowDownload(run);
    if (HasFatalFailure()) return;
    FileLockHolder holder;
    ASSERT_TRUE(holder.held()) << "the test could not take the lock";
    Sleep(300);  // the transfers' next blocks meet the held lock
    mirrors::EngineLog afterRelease;
    const DWORD releaseStart = GetTickCount();
    const int freedAtOnce = ReleaseDownloader(&run.engine());
    const DWORD releaseMs = GetTickCount() - releaseStart;
    run.Forget();
    EXPECT_EQ(freedAtOnce, 0) << "the engine was freed under its waiting threads";
    EXPECT_EQ(afterRelease.Count("outlast their joins; the engine is kept until the last one ends."), 1);
    holder.LetGo();
    // The last thread frees the engine, once.
    const char* const kFreed = "the last thread of a released engine ended; the engine is freed.";
    const DWORD freeStart = GetTickCount();
    while (afterRelease.Count(kFreed) == 0 && GetTickCount() - freeStart < 20000) Sleep(50);
    EXPECT_EQ(afterRelease.Count(kFreed), 1);
    EXPECT_EQ(afterRelease.Count("destroyed while"), 0);
    // Between the release and the free, the kept engine's transfer threads
    // ran on in it and ended.
    const std::vector<std::string> all = afterRelease.LinesWith("");
    int kept = -1, freed = -1, endedBetween = 0;
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
        if (all[i].find("the engine is kept until the last one ends.") != std::string::npos) kept = i;
        if (all[i].find(kFreed) != std::string::npos) freed = i;
        if (kept >= 0 && freed < 0 && all[i].find("Download_Internal") != std::string::npos) ++endedBetween;
    }
    EXPECT_GE(endedBetween, 1);
    EXPECT_LT(releaseMs, kLockBoundMs + 5000) << "the release waits within its bounds";
    EXPECT_EQ(run.Finals(), 0) << "a released engine sends nothing";
}

// The caller's manifest text may go the moment the start returns (a close
// in the first moments of a download frees it): the engine reads its own copy.
TEST_F(Transfer, ManifestTextFreedRightAfterTheStartStillDownloads) {
    // The manifest thread parses only once the caller's text is gone.
    class LateParse : public DownloaderCurl {
    public:
        UniqueHandle go{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        int LoadConfigData(const char* text, int length) override {
            WaitForSingleObject(go.get(), 10000);
            return DownloaderCurl::LoadConfigData(text, length);
        }
    };
    auto* engine = new LateParse;
    EngineRun run(engine);
    const std::string manifest = mirrors::Manifest(kFile, Hosts({2, 3}));
    auto text = std::make_unique<std::vector<char>>(manifest.begin(), manifest.end());
    text->push_back('\0');
    const DWORD start = GetTickCount();
    ASSERT_EQ(engine->StartWithConfigData(text->data(), static_cast<int>(manifest.size()), WideToUtf8(target_)), 0);
    std::fill(text->begin(), text->end() - 1, '#');
    text.reset();
    SetEvent(engine->go.get());
    ASSERT_TRUE(run.Wait(start, 30000)) << run.Account();
    ExpectVerified(run);
}

// Another holder of "Download_File" (another installer, a hung callback)
// keeps it past the lock's bound in the middle of a download: no transfer
// writes or closes the target meanwhile, and the download ends in exactly one
// failure event, sent while the lock is still held elsewhere.
TEST_F(Transfer, FileLockHeldElsewherePastItsBoundFailsTheDownload) {
    constexpr DWORD kBoundMs = 400;
    ShortBounds bounds(kBoundMs);
    mirrors::EngineLog lines;
    EngineRun run;
    StartSlowDownload(run);
    if (HasFatalFailure()) return;

    std::string heldDigest;
    FileLockHolder holder([&] { heldDigest = Md5Of(target_); });
    // The outcome arrives while the lock is still held elsewhere, and the
    // caller's stop then fails rather than close the stream under its holder.
    const DWORD held = GetTickCount();
    while (run.Finals() == 0 && GetTickCount() - held < 15000) Sleep(50);
    const int finalsWhileHeld = run.Finals();
    Sleep(4 * kBoundMs);  // later transfers meet the held lock as well
    const std::string digestWhileHeld = Md5Of(target_);
    mirrors::EngineLog stopLines;
    const int stopResult = run.engine().StopDownload();
    const int closesWhileHeld = stopLines.Count("Download_CloseFile.");
    holder.LetGo();
    ASSERT_FALSE(heldDigest.empty()) << "the test could not take the lock";
    EXPECT_EQ(finalsWhileHeld, 1) << "the failure arrives while the lock is held elsewhere";
    EXPECT_EQ(digestWhileHeld, heldDigest) << "the target was written while the lock was held elsewhere";
    EXPECT_NE(stopResult, 0) << "a stop without the lock tells its caller";
    EXPECT_EQ(closesWhileHeld, 0) << "the target was closed while the lock was held elsewhere";
    EXPECT_GE(stopLines.Count("Download_StopDownload : the file lock was not had within 400 ms"), 1);

    ASSERT_TRUE(run.Wait(GetTickCount(), 10000));
    Sleep(1500);  // a transfer that gets the lock now must neither write nor report
    EXPECT_EQ(Md5Of(target_), heldDigest) << "the target was written after the failure";
    ExpectFailed(run, E_Error_CheckHashError);
    EXPECT_GE(lines.Count("the file lock was not had within 400 ms, the download fails."), 1);
    EXPECT_EQ(lines.Count("Download_CheckFinish : Finish download."), 0);
    EXPECT_LT(run.Release(), 10000u);
    EXPECT_EQ(run.Finals(), 1);
}

TEST_F(Transfer, TargetThatCannotBeOpenedOrWrittenFails) {
    {
        EngineRun run;
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2})), dir_ / L"no\\such\\folder\\setup.exe", 20000));
        ExpectFailed(run, E_Error_CheckHashError);
        EXPECT_EQ(run.Final().value, 0u);
    }
    {
        // A full disk: every write fails.
        EngineRun run;
        ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2, 3})), L"Z:\\dev\\full", 20000));
        ExpectFailed(run, E_Error_CheckHashError);
    }
}

TEST_F(Transfer, ManifestErrors) {
    const std::string good = mirrors::Manifest(kFile, Hosts({2}));
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string m = good;
        size_t p = m.find(from);
        EXPECT_NE(p, std::string::npos) << from;
        if (p != std::string::npos) m.replace(p, from.size(), to);
        return m;
    };
    std::string noHash = good.substr(0, good.find("\t<hash")) + "</download>\n";
    std::string longUrl = replace(Hosts({2})[0], "http://" + mirrors::Host(2) + "/download/" + std::string(1100, 'a'));
    struct Case { std::string text; DownloadState state; DownloadError error; } cases[] = {
        {replace("version=\"1\"", "version=\"2\""), E_State_NeedUpdate, E_Error_NeedUpdateDownload},
        {replace("version=\"1\"", ""), E_State_NeedUpdate, E_Error_ConfigLoadVersionError},
        {replace("size=\"3670016\"", ""), E_State_Fail, E_Error_ConfigLoadFileSizeError},
        {replace("size=\"3670016\"", "size=\"0\""), E_State_Fail, E_Error_ConfigLoadFileSizeError},
        {replace("size=\"3670016\"", "size=\"-5\""), E_State_Fail, E_Error_ConfigLoadFileSizeError},
        {replace("<url size=\"1\">", "<url>"), E_State_Fail, E_Error_ConfigLoadUrlSizeError},
        {replace("<url size=\"1\">", "<url size=\"3\">"), E_State_Fail, E_Error_ConfigLoadUrlError},
        {longUrl, E_State_Fail, E_Error_ConfigLoadUrlError},
        {noHash, E_State_Fail, E_Error_ConfigLoadHashSizeError},
        {replace("<hash size=\"5\">", "<hash size=\"6\">"), E_State_Fail, E_Error_ConfigLoadHashError},
        {replace(digests_.blocks[1], "ABC"), E_State_Fail, E_Error_ConfigLoadHashError},
        {"this is not XML <", E_State_Fail, E_Error_ConfigLoadError},
    };
    mirrors::Log log;
    for (const auto& c : cases) {
        EngineRun run;
        ASSERT_TRUE(run.Download(c.text, target_, 10000)) << c.text;
        EXPECT_EQ(run.Finals(), 1);
        Event e = run.Final();
        EXPECT_EQ(e.event, 4);
        EXPECT_EQ(e.value, 0u);
        EXPECT_EQ(e.extra, 0);
        EXPECT_EQ(run.engine().GetState(), c.state) << c.text.substr(0, 200);
        EXPECT_EQ(run.engine().GetErrorName(), GetDownloadErrorName(c.error)) << c.text.substr(0, 200);
    }
    {
        // A target path that does not fit its record is refused at once.
        EngineRun run;
        std::string manifest = good;
        DWORD start = GetTickCount();
        EXPECT_EQ(run.engine().StartWithConfigData(manifest.c_str(), 0, std::string(300, 'x')), E_INVALIDARG);
        EXPECT_TRUE(run.Wait(start, 1000));
        EXPECT_EQ(run.Final().event, 4);
        EXPECT_EQ(run.engine().GetErrorName(), "ConfigLoadError");
    }
    {
        EngineRun run;
        DWORD start = GetTickCount();
        run.engine().StartWithConfigData(nullptr, 0, WideToUtf8(target_));
        EXPECT_TRUE(run.Wait(start, 5000));
        EXPECT_EQ(run.Final().event, 4);
        EXPECT_EQ(run.engine().GetState(), E_State_Fail);
    }
    Sleep(200);
    EXPECT_TRUE(log.Requests().empty());  // nothing reached a mirror
}

TEST_F(Transfer, ManifestFetchedFromAUrl) {
    std::wstring served = mirrors::Folder() + L"\\www\\download\\manifest-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
    ASSERT_TRUE(testing_support::WriteFileBytes(served, mirrors::Manifest(kFile, Hosts({2, 3}))));
    std::string name = WideToUtf8(served.substr(served.rfind(L'\\') + 1));
    {
        EngineRun run;
        DWORD start = GetTickCount();
        ASSERT_EQ(run.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(2), name), WideToUtf8(target_)), 0);
        ASSERT_TRUE(run.Wait(start, 30000));
        ExpectVerified(run);
        EXPECT_TRUE(testing_support::FileExists(target_ + L".cfg"));
    }
    DeleteFileW(served.c_str());
    {
        // Three attempts, one failure event after the last.
        EngineRun run;
        DWORD start = GetTickCount();
        ASSERT_EQ(run.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(2), "gone.xml"), WideToUtf8(dir_ / L"b.exe")), 0);
        ASSERT_TRUE(run.Wait(start, 30000));
        EXPECT_EQ(run.Finals(), 1);
        EXPECT_EQ(run.Final().event, 4);
        EXPECT_EQ(run.engine().GetErrorName(), "ConfigDownloadError");
    }
    EngineRun run;
    EXPECT_EQ(run.engine().StartWithConfigUrl(std::string(600, 'u'), WideToUtf8(target_)), E_INVALIDARG);
    EXPECT_EQ(run.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(2), "x.xml"), std::string(257, 'p')), E_INVALIDARG);
}

// The engine leaves no kernel handle behind: whole downloads one after the
// other, and manifest fetches stopped at once (before their thread's first
// attempt, which owns the ".cfg" stream the start opened). The first round
// warms what the process keeps (libcurl, TLS, sockets); the rest are flat.
TEST_F(Transfer, RepeatedDownloadsAndStoppedManifestFetchesLeaveNoHandles) {
    std::wstring served = mirrors::Folder() + L"\\www\\download\\handles-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
    ASSERT_TRUE(testing_support::WriteFileBytes(served, mirrors::Manifest(kFile, Hosts({2, 3}))));
    const std::string name = WideToUtf8(served.substr(served.rfind(L'\\') + 1));
    auto round = [&](int i) {
        {
            EngineRun run;
            ASSERT_TRUE(run.Download(mirrors::Manifest(kFile, Hosts({2, 3})), target_, 30000));
            ExpectVerified(run);
        }
        EXPECT_TRUE(DeleteFileW(target_.c_str())) << "the target is still open";
        const std::wstring stopped = dir_ / (L"stopped" + std::to_wstring(i) + L".exe");
        {
            EngineRun run;
            ASSERT_EQ(run.engine().StartWithConfigUrl(mirrors::Url(mirrors::Host(2), name), WideToUtf8(stopped)), 0);
            run.engine().StopDownload();
        }
        // The installer removes the ".cfg" file after the download: no stream holds it.
        const std::wstring cfg = stopped + L".cfg";
        EXPECT_TRUE(DeleteFileW(cfg.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND)
            << "the .cfg stream is still open, error " << GetLastError();
    };
    round(0);
    const DWORD before = testing_support::ProcessHandleCount();
    ASSERT_GT(before, 0u) << "no handle counted";
    for (int i = 1; i <= 5; ++i) round(i);
    const DWORD after = testing_support::ProcessHandleCount();
    DeleteFileW(served.c_str());
    // A leak of one handle a round shows as five.
    EXPECT_LE(after, before + 2) << "handles before " << before << ", after five rounds " << after;
    printf("process handles: %lu after the first round, %lu after five more\n", static_cast<unsigned long>(before),
           static_cast<unsigned long>(after));
}

TEST_F(Transfer, StopWhileProbingEndsWithoutAnOutcome) {
    mirrors::SetScenario({{6, R"({"head_hang": true})"}});
    EngineRun run;
    std::string manifest = mirrors::Manifest(kFile, Hosts({6, 2}));
    run.engine().StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), WideToUtf8(target_));
    EXPECT_TRUE(run.engine().IsDownloading());  // on from the start, through probing
    Sleep(1000);
    run.engine().StopDownload();
    EXPECT_FALSE(run.engine().IsDownloading());
    EXPECT_LT(run.Release(), 8000u);  // the silent HEAD is abandoned, not waited out
    EXPECT_EQ(run.Finals(), 0);
}

TEST_F(Transfer, LowerCaseDigestsVerifyAsWell) {
    std::string manifest = mirrors::Manifest(kFile, Hosts({2, 3}));
    for (char& c : manifest)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    EngineRun run;
    ASSERT_TRUE(run.Download(manifest, target_, 20000));
    ExpectVerified(run);
    EXPECT_TRUE(run.engine().GetRepairLink().empty());  // nothing was fetched twice
}
