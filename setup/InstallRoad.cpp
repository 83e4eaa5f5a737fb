#include "InstallRoad.h"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "IDownloader.h"
#include "InstallFolder.h"
#include "InstallSpace.h"
#include "InstallStatsReporter.h"
#include "JFile.h"
#include "LangStrings.h"
#include "Log.h"
#include "Paths.h"
#include "ProductConfig.h"
#include "ProductInfo.h"
#include "SetupApp.h"
#include "SkinMessageBox.h"
#include "SystemInfo.h"
#include "Text.h"
#include "UnpackPackage.h"

namespace {

// Pause slices: the road looks at its stop flag between them.
constexpr DWORD kStopPollMs = 50;
// The install failure's reasons in the finish report when the files are in
// place but a product step failed: the product's own install run was ended at
// its bound, its executable was missing (a virus scanner may have taken it),
// the step did not run for another reason (the file-system redirection it
// turned off could not be restored), or the install record was not written.
constexpr char kProductRunEndedReason[] = "ProductRunTimeout";
constexpr char kMainExeMissingReason[] = "MainExeMissing";
constexpr char kProductStepNotRunReason[] = "ProductStepNotRun";
constexpr char kRecordNotWrittenReason[] = "InstallRecordError";
// The report's reason for a road ended by an error no phase handled.
constexpr char kRoadFaultReason[] = "InstallFault";
// The engine's narrow (UTF-8) target path must fit its 260-byte field.
constexpr size_t kEngineTargetLimit = 259;

// The narrow form of the download target for the engine, which widens it
// again as UTF-8 before it opens the file, so every name survives. Empty when
// it does not fit the engine's field. The package phases keep the wide path.
std::string EngineTargetPath(const std::wstring& target) {
    const std::string narrow = WideToUtf8(target);
    if (target.empty() || narrow.empty() || narrow.size() > kEngineTargetLimit) return {};
    return narrow;
}

std::string Ansi(const std::wstring& text) { return WideToNarrow(text); }

// The root of a full folder path (X:\ or \\server\share) reads as a folder:
// its drive is there, with a disk in it, or its share answers.
bool FolderRootReachable(const std::wstring& folder) {
    std::vector<wchar_t> root(folder.begin(), folder.end());
    root.push_back(L'\0');
    if (!PathStripToRootW(root.data())) return false;
    std::wstring text(root.data());
    if (text.empty()) return false;
    if (text.back() != L'\\') text += L'\\';
    const DWORD attributes = GetFileAttributesW(text.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

UrlStatsRecord ToStatsRecord(const UrlCfg& cfg) {
    UrlStatsRecord record;
    record.strUrl = cfg.url;
    record.bValid = cfg.valid;
    record.nPingMs = static_cast<int32_t>(cfg.pingMs);
    record.strHost = cfg.host;
    record.bNetworkNotFull = cfg.networkNotFull;
    record.bPingOk = cfg.pingOk;
    record.llCfgSize = cfg.cfgSize;
    record.llWebSize = cfg.webSize;
    return record;
}

// silent: the road's wait gave up on the engine, which names no error of
// its own for that.
DownloadStatsRecord CollectDownloadStats(IDownloader& engine, DownloadState state, bool silent) {
    DownloadStatsRecord stats;
    for (const auto& cfg : engine.GetCheckedUrlList()) stats.vecAllUrls.push_back(ToStatsRecord(cfg));
    const std::vector<HostSizeRecord> sizes = engine.GetHostSizeList();
    const std::vector<UrlSwitchRecord> switches = engine.GetUrlSwitchList();
    for (const auto& cfg : engine.GetUsedUrlList()) {
        UrlStatsRecord record = ToStatsRecord(cfg);
        for (const auto& size : sizes) {
            if (size.host == record.strHost) {
                record.llDownloadKB = size.sizeKB;
                break;
            }
        }
        for (const auto& move : switches) {
            if (move.host != record.strHost) continue;
            const char* word = nullptr;
            switch (move.reason) {
                case E_Switch_Repair: word = "repair"; stats.bSwitchRepair = true; break;
                case E_Switch_Timeout: word = "timeOut"; stats.bSwitchTimeout = true; break;
                case E_Switch_Fail: word = "fail"; stats.bSwitchFail = true; break;
                case E_Switch_Split: word = "success_new"; stats.bSwitchSplit = true; break;
                default: break;
            }
            if (word && record.strSwitchReasons.find(word) == std::string::npos)
                record.strSwitchReasons += std::string(word) + ",";
        }
        stats.vecUsedUrls.push_back(record);
    }
    stats.dFallbackSizeKB = engine.GetFallbackSizeKB();
    stats.bSucceeded = state == E_State_Succeed;
    stats.nErrorCode = silent ? E_Error_EngineSilenceError : engine.GetErrorCode();
    stats.strErrorName = silent ? GetDownloadErrorName(E_Error_EngineSilenceError) : engine.GetErrorName();
    stats.nCurlError = engine.GetCurlError();
    stats.strLastFailLink = engine.GetLastFailLink();
    stats.strRepairLink = engine.GetRepairLink();
    return stats;
}

// The engine calls the road through this gate, from the engine's threads.
// The engine copies its callback under its lock and calls the copy outside
// it, so a call may still come after the callback was cleared: the download
// phase closes the gate and waits, within a bound, for a call under way
// before it lets the engine go, and no call passes once it has returned.
class CallbackGate {
public:
    // Runs call unless the gate is closed (0 then), counting the calls that pass.
    template <class Call>
    int Pass(Call&& call) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!open_) return 0;
            ++inFlight_;
        }
        ++passed_;
        struct Leave {
            CallbackGate& gate;
            ~Leave() { gate.Leave(); }
        } leave{*this};
        return call();
    }
    unsigned Passed() const { return passed_.load(); }
    // Closes the gate; false when a call was still under way at the bound.
    bool CloseAndDrain(DWORD boundMs) {
        std::unique_lock<std::mutex> guard(lock_);
        open_ = false;
        return idle_.wait_for(guard, std::chrono::milliseconds(boundMs), [this] { return inFlight_ == 0; });
    }

private:
    void Leave() {
        std::lock_guard<std::mutex> guard(lock_);
        if (--inFlight_ == 0) idle_.notify_all();
    }

    std::mutex lock_;
    std::condition_variable idle_;  // lock_: inFlight_ fell to 0
    bool open_ = true;              // lock_
    int inFlight_ = 0;              // lock_
    std::atomic<unsigned> passed_{0};
};

// The bound of the wait for a call of the engine's callback under way.
constexpr DWORD kCallbackDrainMs = 5000;

// The download phase's engine, let go on every way out of the phase, an
// error included: the callback cleared and its gate closed and drained, so
// no call reaches the road afterwards, then the engine stopped (once it was
// started) and released, each once.
class EngineHold {
public:
    EngineHold(InstallEngines& engines, IDownloader* engine)
        : engines_(engines), engine_(engine), gate_(std::make_shared<CallbackGate>()) {}
    ~EngineHold() {
        RunLoggingErrors("Download engine's release", [this] { LetGo(); });
    }
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;

    IDownloader& engine() const { return *engine_; }
    const std::shared_ptr<CallbackGate>& gate() const { return gate_; }
    void MarkStarted() { started_ = true; }
    void LetGo() {
        IDownloader* engine = std::exchange(engine_, nullptr);
        if (!engine) return;
        ProgressCallback none;
        engine->SetCallback(none);
        if (!gate_->CloseAndDrain(kCallbackDrainMs))
            WriteLog("Download : a call of the engine's callback still ran %lu ms after the road let go of it.\n",
                     static_cast<unsigned long>(kCallbackDrainMs));
        if (started_) engine->StopDownload();
        engines_.Release(engine);
    }

private:
    InstallEngines& engines_;
    IDownloader* engine_;
    std::shared_ptr<CallbackGate> gate_;
    bool started_ = false;
};

// What the download wait takes for a sign of life: any change of these.
struct EngineSigns {
    uint64_t written = 0;   // the engine's figure, which stops at the file size
    uint64_t received = 0;  // bytes received by every range, repairs included
    unsigned events = 0;    // calls of the engine's callback
    bool downloading = false;

    bool operator!=(const EngineSigns& other) const {
        return written != other.written || received != other.received || events != other.events ||
               downloading != other.downloading;
    }
};

EngineSigns ReadEngineSigns(IDownloader& engine, const CallbackGate& gate, bool downloading) {
    EngineSigns signs;
    DownloadProgress progress;
    engine.GetProgress(&progress);
    signs.written = progress.written;
    // A range keeps its bytes in the table once it ends or is cut; a
    // repair is a range of its own.
    for (const auto& entry : progress.items) {
        const DownloadItem& item = entry.second;
        if (item.pos > item.start) signs.received += static_cast<uint64_t>(item.pos - item.start);
    }
    signs.events = gate.Passed();
    signs.downloading = downloading;
    return signs;
}

bool IsDownloadFailure(RoadOutcome outcome) {
    switch (outcome) {
        case RoadOutcome::NoEngine:
        case RoadOutcome::TargetUnusable:
        case RoadOutcome::NoManifest:
        case RoadOutcome::DownloadFailed:
        case RoadOutcome::NeedUpdate:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* RoadOutcomeName(RoadOutcome outcome) {
    switch (outcome) {
        case RoadOutcome::Go: return "Go";
        case RoadOutcome::Stopped: return "Stopped";
        case RoadOutcome::NoEngine: return "NoEngine";
        case RoadOutcome::TargetUnusable: return "TargetUnusable";
        case RoadOutcome::NoManifest: return "NoManifest";
        case RoadOutcome::DownloadFailed: return "DownloadFailed";
        case RoadOutcome::NeedUpdate: return "NeedUpdate";
        case RoadOutcome::HeaderBad: return "HeaderBad";
        case RoadOutcome::FolderRefused: return "FolderRefused";
        case RoadOutcome::FolderTooLong: return "FolderTooLong";
        case RoadOutcome::NoSpace: return "NoSpace";
        case RoadOutcome::FolderNotEmptied: return "FolderNotEmptied";
        case RoadOutcome::RestartNeeded: return "RestartNeeded";
        case RoadOutcome::ExtractFailed: return "ExtractFailed";
        case RoadOutcome::ProductStepFailed: return "ProductStepFailed";
        case RoadOutcome::Fault: return "Fault";
        case RoadOutcome::Installed: return "Installed";
    }
    return "?";
}

InstallRoad::InstallRoad(Parts parts, InstallChoices choices, PackageHeader header, std::wstring packagePath)
    : parts_(parts), choices_(std::move(choices)), header_(header), package_(std::move(packagePath)) {}

RoadOutcome InstallRoad::Run() {
    if (parts_.reporter) parts_.reporter->MarkWorkStarted();
    // Each phase may end the road; a stop request ends it between phases
    // until the folder is touched. From then on the road completes the
    // install, the product's own step included, so a close leaves the
    // earlier state or a product that runs and is registered.
    using Phase = RoadOutcome (InstallRoad::*)();
    const Phase phases[] = {&InstallRoad::Download,       &InstallRoad::ReadHeader,
                            &InstallRoad::PrepareFolder,  &InstallRoad::CheckFreeSpace,
                            &InstallRoad::ListPackage,    &InstallRoad::BeforeInstall,
                            &InstallRoad::Extract,        &InstallRoad::ShortcutsAndProductSteps,
                            &InstallRoad::Register};
    RoadOutcome outcome = RoadOutcome::Go;
    bool folderTouched = false;
    for (Phase phase : phases) {
        if (!folderTouched && StopAsked()) {
            outcome = RoadOutcome::Stopped;
            break;
        }
        if (phase == &InstallRoad::BeforeInstall) {
            // Told before the first deletion, so a close from here on waits
            // for the road instead of stopping it.
            folderTouched = true;
            parts_.steps.UseFolderTouched();
        }
        // An error the phase did not handle ends the road as a failed
        // install, with its one failure event, not the installer itself.
        if (!RunLoggingErrors("Install road", [&] { outcome = (this->*phase)(); })) outcome = RoadOutcome::Fault;
        if (outcome != RoadOutcome::Go) break;
    }
    RunLoggingErrors("Install road's end", [&] { Finish(outcome); });
    return outcome;
}

bool InstallRoad::PauseUnlessStopped(unsigned ms) const {
    const DWORD start = GetTickCount();
    while (!StopAsked()) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= ms) return false;
        Sleep(std::min<DWORD>(kStopPollMs, ms - spent));
    }
    return true;
}

std::wstring InstallRoad::MainExeName() const {
    return header_.isX64 ? ProductConfig::GetMainExeNameX64W() : ProductConfig::GetMainExeNameW();
}

int InstallRoad::OnDownloadEvent(int event, unsigned value, long extra) {
    parts_.window.DownloadEvent(event, value, extra);
    if (event == E_Download_Succeed && extra == 1) {
        noDownloadNeeded_ = true;
        g_bNoDownloadNeeded = true;
    }
    if (event == E_Download_Succeed || event == E_Download_Fail) {
        g_bDownloadDone = true;
        downloadDone_ = true;
    }
    return 1;
}

// ---- Phase: the download and its verification (the engine's) ----------
RoadOutcome InstallRoad::Download() {
    if (!package_.empty()) return RoadOutcome::Go;
    const std::wstring target = downloadTarget ? downloadTarget() : std::wstring();
    const std::string engineTarget = EngineTargetPath(target);
    if (engineTarget.empty()) {
        WriteLog("Download Failed. Target path unusable : %s\n", Ansi(target).c_str());
        return RoadOutcome::TargetUnusable;
    }
    IDownloader* created = parts_.engines.Create();
    if (!created) {
        WriteLog("SetupDlg::DoInstall pDownload = NULL.\n");
        return RoadOutcome::NoEngine;
    }
    EngineHold hold(parts_.engines, created);
    IDownloader& engine = hold.engine();

    if (parts_.reporter) parts_.reporter->OnDownloadStart();
    // Cleared before the engine starts: it may finish before the next line.
    g_bDownloadDone = false;
    g_bNoDownloadNeeded = false;
    downloadDone_ = false;
    noDownloadNeeded_ = false;
    parts_.window.DownloadEvent(E_Download_Progress, 0, 1);
    const std::string directUrl = GetProductInfo() ? GetProductInfo()->GetDownloadUrl() : "";
    ProgressCallback callback = [this, gate = hold.gate()](int event, unsigned value, long extra) {
        return gate->Pass([&] { return OnDownloadEvent(event, value, extra); });
    };
    engine.SetCallback(callback);

    // The engine takes its own copy of the text when it starts.
    std::string manifest;
    if (!loadManifest || !loadManifest(header_.isX64 != 0, manifest) || manifest.empty()) {
        WriteLog("Download Failed. No download manifest.\n");
        return RoadOutcome::NoManifest;
    }
    hold.MarkStarted();
    engine.StartWithConfigData(manifest.c_str(), static_cast<int>(manifest.size()), engineTarget);
    WriteLog("Url : %s\n", directUrl.c_str());
    g_dwDownloadStartTick = GetTickCount();

    // Wait for the end event with the engine idle; a stop request ends the
    // wait too, and so does an engine that gave no sign of life for the
    // bound. A repair moves no written figure (it stops at the file size),
    // but its bytes are received, and a slow one is waited for.
    bool silent = false;
    EngineSigns last;
    DWORD lastSign = GetTickCount();
    while (!StopAsked()) {
        const bool downloading = engine.IsDownloading();
        if (!downloading && downloadDone_) break;
        parts_.window.SetUsingFallback(engine.IsUsingFallback());
        const EngineSigns now = ReadEngineSigns(engine, *hold.gate(), downloading);
        if (now != last) lastSign = GetTickCount();
        last = now;
        if (GetTickCount() - lastSign > timing.engineSilenceMs) {
            WriteLog("Download wait ended : the engine gave no sign for %u s.\n", timing.engineSilenceMs / 1000);
            silent = true;
            break;
        }
        if (PauseUnlessStopped(timing.pollMs)) break;
    }
    if (!StopAsked()) {
        g_nDownloadSeconds = static_cast<int32_t>((GetTickCount() - g_dwDownloadStartTick) / 1000);
        PauseUnlessStopped(timing.afterDownloadMs);
    }
    if (StopAsked()) return RoadOutcome::Stopped;
    if (noDownloadNeeded_) g_nDownloadSeconds = 1;

    const DownloadState state = silent ? E_State_Fail : engine.GetState();
    WriteLog("Download Finish Result : %s(%d).\n", state == E_State_Succeed ? "succeed" : "failed",
             static_cast<int>(state));
    if (parts_.reporter) parts_.reporter->OnDownloadFinished(CollectDownloadStats(engine, state, silent));
    downloadReported_ = true;

    parts_.window.SetUsingFallback(engine.IsUsingFallback());
    hold.LetGo();

    DeleteFileW((target + L".cfg").c_str());

    if (state == E_State_Succeed && PathExists(target)) {
        WriteLog("Begin install...\n");
        package_ = target;
        parts_.steps.UsePackagePath(target);
        parts_.window.ShowPage(E_Install_Working);
        parts_.window.SetRenderStage(1);
        if (PauseUnlessStopped(timing.beforePackageMs)) return RoadOutcome::Stopped;
        return RoadOutcome::Go;
    }
    if (state == E_State_NeedUpdate) {
        WriteLog("Download Failed. App need update.\n");
        return RoadOutcome::NeedUpdate;
    }
    WriteLog("Download Failed. Show retry.\n");
    return RoadOutcome::DownloadFailed;
}

// ---- Phase: the package's header and payload, checked before the folder
RoadOutcome InstallRoad::ReadHeader() {
    if (parts_.reporter) parts_.reporter->OnInstallStart();
    WriteLog("Do Install File : %s", Ansi(package_).c_str());
    // The unpack step would refuse this package only after the folder is
    // emptied: a package that cannot be installed must cost nothing.
    std::string why;
    PackageHeader read;
    if (FAILED(CheckPackage(package_.c_str(), read, why))) {
        WriteLog("Package check failed : %s.\n", why.c_str());
        return RoadOutcome::HeaderBad;
    }
    header_ = read;
    parts_.steps.UsePackageHeader(header_);
    parts_.steps.KillProductProcesses();
    return RoadOutcome::Go;
}

// ---- Phase: the installation folder ----------------------------------------
RoadOutcome InstallRoad::PrepareFolder() {
    // The press resolved the folder already; a silent run's registered text
    // is resolved here all the same, so the road acts on the one spelling.
    std::wstring folder = ResolveFolderPath(choices_.folder);
    // A chosen folder that is missing stays the choice (the unpack step makes
    // it) while its drive is there. One whose drive or share is gone (a drive
    // removed during the download) is not swapped for the default folder:
    // the user chose another place, so he gets the folder choice back.
    if (!folder.empty() && !PathExists(folder) && !FolderRootReachable(folder)) {
        WriteLog("Install stopped : the folder's drive cannot be reached : %s\n", Ansi(folder).c_str());
        return RoadOutcome::FolderRefused;
    }
    if (folder.empty()) {
        wchar_t buffer[MAX_PATH] = {};
        const std::wstring sub = NarrowToWide(PackageHeader::FieldText(header_.installFolderName));
        if (GetProgramPath(buffer, sub, 0, header_.isX64)) folder = ResolveFolderPath(buffer);
        else WriteLog("Install Path : the default folder does not fit.\n");
    }
    // Emptying the folder must not reach a user's own data: a folder that
    // is not the product's gets the product's sub-folder instead.
    if (!IsProductsOwnFolder(folder, header_)) {
        const std::wstring sub = ProductSubFolder(folder, header_);
        WriteLog("Install Path holds other files : %s", Ansi(folder).c_str());
        if (sub.empty() || !IsProductsOwnFolder(sub, header_)) {
            WriteLog("Install stopped : no folder of the product's own in %s\n", Ansi(folder).c_str());
            return RoadOutcome::FolderRefused;
        }
        folder = sub;
    }
    // Checked before the folder is emptied: the install cannot finish there.
    if (!InstallFolderFits(folder)) {
        WriteLog("Install stopped : the folder is too long for the product's files (%u characters).\n",
                 static_cast<unsigned>(folder.size()));
        return RoadOutcome::FolderTooLong;
    }
    folder_ = folder;
    parts_.steps.UseInstallFolder(folder);

    parts_.steps.QuitRunningApp(folder, MainExeName());
    WriteLog("Install Path : %s", Ansi(folder).c_str());
    newInstall_ = parts_.steps.IsNewInstall(folder);
    parts_.steps.KillProductProcesses();
    return RoadOutcome::Go;
}

// ---- Phase: the free space for the downloaded package ----------------------
// The press could judge only the header it had before the download; the
// real one decides, before the earlier installation is emptied for it.
RoadOutcome InstallRoad::CheckFreeSpace() {
    const std::wstring temp = tempFolder ? tempFolder() : UserTempFolder();
    for (const VolumeNeed& need : InstallSpaceNeeds(header_.archiveSize, folder_, temp)) {
        // What this user may still write there, not the volume's whole free
        // space: a disk quota leaves him less than the volume has.
        const int64_t freeMB = (freeSpaceMB ? freeSpaceMB(need.root) : GetFolderSpaceMB(need.root)).availableMB;
        WriteLog("Free space for the package : %lld MB in %s , %llu MB needed.", static_cast<long long>(freeMB),
                 Ansi(need.root.empty() ? need.folder : need.root).c_str(),
                 static_cast<unsigned long long>(need.neededMB));
        if (freeMB <= 0 || static_cast<uint64_t>(freeMB) <= need.neededMB) {
            WriteLog("Install stopped : not enough free space for %s.\n", Ansi(need.folder).c_str());
            return RoadOutcome::NoSpace;
        }
    }
    return RoadOutcome::Go;
}

// ---- Phase: the package's top-level names ---------------------------------
// What the extraction writes decides what the emptying removes. The listing
// copies the payload into the temporary folder, so it comes after the space
// check, and before the folder is touched: a close still stops the road and a
// package that cannot be listed costs nothing.
RoadOutcome InstallRoad::ListPackage() {
    std::string why;
    if (FAILED(ListPackageEntries(package_.c_str(), packageNames_, why))) {
        WriteLog("Package check failed : %s.\n", why.c_str());
        return RoadOutcome::HeaderBad;
    }
    return RoadOutcome::Go;
}

// ---- Phase: the folder emptied, the pre-install step -----------------------
namespace {

// What the folder holds, for the log of a road stopped before the extraction.
void LogFolderState(const std::wstring& folder) {
    std::vector<std::wstring> present;
    ListFolderEntries(folder, present);
    WriteLog("Folder state : %s\n", JoinNames(present).c_str());
}

}  // namespace

RoadOutcome InstallRoad::BeforeInstall() {
    // Judged once more right before it is emptied: the folder may have
    // changed since it was chosen.
    const FolderVerdict verdict = JudgeFolder(folder_, header_);
    if (verdict != FolderVerdict::Own) {
        WriteLog("Install stopped : the folder is no longer the product's own (%s) : %s\n",
                 FolderVerdictName(verdict), Ansi(folder_).c_str());
        return RoadOutcome::FolderRefused;
    }
    // What goes: the entries the product wrote (its record, or without one
    // the names the package writes) and the road's own; every other entry
    // stays, one that appeared since the folder was chosen included.
    const FolderEmptying plan = PlanFolderEmptying(folder_, header_, packageNames_);
    if (!plan.listed) {
        WriteLog("Install stopped : the folder cannot be listed : %s\n", Ansi(folder_).c_str());
        return RoadOutcome::FolderRefused;
    }
    if (!plan.blocking.empty()) {
        WriteLog("Install stopped : the package would write over entries the product did not write : %s : %s\n",
                 JoinNames(plan.blocking).c_str(), Ansi(folder_).c_str());
        return RoadOutcome::FolderRefused;
    }
    WriteLog("Begin depack file.\n");
    WriteLog("Begin delete file.(%s)", Ansi(folder_).c_str());
    WriteLog("Entries to remove (%s) : %s", plan.recorded ? "the install record" : "the package's names",
             JoinNames(plan.present).c_str());
    // Every entry is moved aside before any is removed: one in use that
    // must be replaced stops the road with the earlier install whole.
    const FolderEntriesRemoval removal = RemoveFolderEntriesAside(folder_, plan.remove, plan.rewritten);
    if (!removal.listed) {
        WriteLog("Install stopped : the folder cannot be listed : %s\n", Ansi(folder_).c_str());
        return RoadOutcome::FolderRefused;
    }
    if (!removal.stuck.empty()) {
        WriteLog("Install stopped : an entry in use can be neither moved aside nor removed : %s (error %lu) : %s\n",
                 Ansi(removal.stuck).c_str(), static_cast<unsigned long>(removal.stuckError), Ansi(folder_).c_str());
        if (!removal.notBack.empty())
            WriteLog("Entries moved aside that did not get their names back : %s\n",
                     JoinNames(removal.notBack).c_str());
        LogFolderState(folder_);
        return RoadOutcome::FolderNotEmptied;
    }
    if (!removal.atRestart.empty())
        WriteLog("Entries in use, removed at the next restart : %s", JoinNames(removal.atRestart).c_str());
    if (!removal.notScheduled.empty())
        WriteLog("Entries in use that stay : %s", JoinNames(removal.notScheduled).c_str());
    WriteLog("End delete file.");

    bool restart = false;
    if (!parts_.steps.ProcessBeforeInstall(folder_, &restart)) WriteLog("process Before Install Error.\n");
    if (restart) needRestart_ = true;
    if (needRestart_) return RoadOutcome::RestartNeeded;

    // Whatever still bears a name the extraction writes would stand in its
    // way; the rest goes at the next restart.
    std::vector<std::wstring> remaining;
    const bool listed = EntriesAmong(folder_, ExtractedEntryNames(packageNames_), remaining);
    if (!listed || !remaining.empty()) {
        WriteLog("Install stopped : the folder still holds entries it meant to remove : %s : %s\n",
                 listed ? JoinNames(remaining).c_str() : "(the folder cannot be listed)", Ansi(folder_).c_str());
        LogFolderState(folder_);
        return RoadOutcome::FolderNotEmptied;
    }
    return RoadOutcome::Go;
}

// ---- Phase: extraction ----------------------------------------------------
RoadOutcome InstallRoad::Extract() {
    const int result = parts_.steps.InstallFile(package_, folder_);
    WriteLog("Install File Result %0X", result);
    if (result < 0) {
        WriteLog("Install File FAILED error code = %0X, last error = %d.\n", result, GetPackageError());
        return RoadOutcome::ExtractFailed;
    }
    parts_.window.UnpackEvent(3, 1000);
    return RoadOutcome::Go;
}

// ---- Phase: shortcuts, the finish web page, the product's own step ---------
RoadOutcome InstallRoad::ShortcutsAndProductSteps() {
    ShortcutInfo info;
    info.strInstallFolder = parts_.steps.InstalledFolder();
    info.strMainExeName = MainExeName();
    info.strDisplayName = NarrowToWide(parts_.steps.MakeDisplayName(ProductConfig::GetProductName()));
    info.strHomeUrl = NarrowToWide(ProductConfig::GetHomeUrl() + PackageHeader::FieldText(header_.version));
    const HRESULT com = CoInitialize(nullptr);
    WriteLog("Create Icons for %s", header_.isX64 ? "x64" : "x86");
    info.bDesktop = (choices_.silent && (choices_.cfgFlag & 1)) || choices_.desktop;
    if (GetStartupOptions().IsAllowDesktopIcon() == 0) info.bDesktop = false;
    info.bStartMenu = true;
    info.bCommonPrograms = true;
    parts_.steps.CreateShortcuts(info);
    for (int i = 0; i < 3; ++i) parts_.steps.RefreshIcons();
    WriteLog("Refresh Icons Finish.");
    const std::string installId = MakeRandomId();
    // After a close nobody is left to read the thank-you page. The product's
    // own step still runs: without its drivers, its library's registration
    // and its own install run the product would not start.
    const bool closing = StopAsked();
    showThankYou_ = !closing && parts_.steps.ShowFinishWebPage(newInstall_) != 0;
    WriteLog("New : %d\n", newInstall_ ? 1 : 0);
    if (closing) WriteLog("Install completes without the finish web page : the window was closed.\n");
    bool restart = needRestart_;
    const bool ran = parts_.steps.RunMainExeInstall(info.strInstallFolder, MainExeName(), newInstall_, &restart);
    if (restart) needRestart_ = true;
    // The files are in place but the product never said it is set up: the
    // road still registers them (so they can be removed or installed over)
    // and ends as a failed install.
    if (parts_.steps.ProductRunEndedAtBound()) {
        WriteLog("Install failed : the product's install run was ended at its bound.\n");
        FailProductStep(WAIT_TIMEOUT, kProductRunEndedReason);
    } else if (!ran) {
        const std::wstring exe = PathJoin(info.strInstallFolder, MainExeName());
        if (!PathExists(exe)) {
            WriteLog("Install failed : the product's executable is missing after the extraction : %s\n",
                     Ansi(exe).c_str());
            FailProductStep(ERROR_FILE_NOT_FOUND, kMainExeMissingReason);
        } else {
            WriteLog("Install failed : the product's install step did not run.\n");
            FailProductStep(E_FAIL, kProductStepNotRunReason);
        }
    }
    parts_.steps.UseOutcomeFlags(needRestart_, showThankYou_, installId);
    WriteLog("UpdateCtrlStatus(AfterInstall)");
    if (SUCCEEDED(com)) CoUninitialize();
    return RoadOutcome::Go;
}

// ---- Phase: the uninstall registration ----------------------------------------
RoadOutcome InstallRoad::Register() {
    // Without its record the next update would not know what this install
    // wrote: the install fails, though its files are registered.
    if (!RecordInstalledEntries()) FailProductStep(E_FAIL, kRecordNotWrittenReason);
    parts_.steps.WriteUninstallInfo();
    return productStepFailure_.reason ? RoadOutcome::ProductStepFailed : RoadOutcome::Installed;
}

// The first failure names the install's end.
void InstallRoad::FailProductStep(long code, const char* reason) {
    if (!productStepFailure_.reason) productStepFailure_ = {code, reason};
}

// The record beside the uninstaller: what this install put into its folder
// (the package's entries and the road's own that are there now), so the next
// install and the uninstall remove these alone.
bool InstallRoad::RecordInstalledEntries() {
    std::wstring folder = parts_.steps.InstalledFolder();
    if (folder.empty()) folder = folder_;
    std::vector<std::wstring> names = packageNames_;
    for (const std::wstring& name : RoadEntryNames()) names.push_back(name);
    // A listing that fails part-way would leave entries out of the record,
    // and the next install would stop on them as on a user's.
    std::vector<std::wstring> written;
    if (EntriesAmong(folder, names, written) && WriteInstallRecord(folder, written)) {
        WriteLog("Install record : %s", JoinNames(written).c_str());
        return true;
    }
    WriteLog("Install record not written : %s", Ansi(folder).c_str());
    return false;
}

// ---- The finish step ---------------------------------------------------------
void InstallRoad::ReportDownloadFailure() {
    // A road that never reached the engine's end still failed its download;
    // left unreported it would read as a cancel.
    if (!parts_.reporter || downloadReported_) return;
    if (!g_bDownloadDone) parts_.reporter->OnDownloadStart();
    DownloadStatsRecord failed;
    failed.bSucceeded = false;
    parts_.reporter->OnDownloadFinished(failed);
    downloadReported_ = true;
}

void InstallRoad::ReportInstallFailure(int code, const std::string& name) {
    if (parts_.reporter) parts_.reporter->OnInstallFinished({false, code, name, false});
}

void InstallRoad::EndOnFailedPage() { parts_.window.ShowPage(E_Install_Failed); }

void InstallRoad::Finish(RoadOutcome outcome) {
    InstallWindow& window = parts_.window;
    if (outcome == RoadOutcome::Stopped) return;  // the close handler ends the run
    if (IsDownloadFailure(outcome)) {
        ReportDownloadFailure();
        if (outcome == RoadOutcome::NeedUpdate && !choices_.silent) window.ShowError(GetLangString(43), false);
        EndOnFailedPage();
        if (choices_.silent) window.Close();
        return;
    }
    switch (outcome) {
        case RoadOutcome::HeaderBad:
            // As a failed extraction ends: the box, the finished page with no
            // button; the folder is as it was.
            window.UnpackEvent(E_Unpack_Fail, SetupFileError);
            window.SetFinishButton(false);
            window.ShowPage(E_Install_Finished);
            ReportInstallFailure(OffsetError, GetPackageErrorName(OffsetError));
            break;
        case RoadOutcome::FolderRefused:
            ReportInstallFailure(DirWriteError, "DirWriteError");
            if (choices_.silent) {
                EndOnFailedPage();
                break;
            }
            {
                // Back to the ready page with the folder choice open, so the
                // folder can be changed; the next press does not bring back
                // the folder just refused: the box gets the usual folder, or
                // stays empty when that is the refused one.
                std::wstring offer = OfferedInstallFolder(header_);
                const std::wstring chosen = ResolveFolderPath(choices_.folder);
                if (SamePath(offer, chosen) || SamePath(offer, ProductSubFolder(chosen, header_)) ||
                    SamePath(offer, folder_))
                    offer.clear();
                window.ShowPage(E_Install_Ready);
                window.OfferFolder(offer);
                window.ShowError(GetLangString(31), true);
            }
            break;
        case RoadOutcome::FolderTooLong:
        case RoadOutcome::FolderNotEmptied:
            // Try Again, once what held the entry lets go.
            ReportInstallFailure(DirWriteError, "DirWriteError");
            EndOnFailedPage();
            if (!choices_.silent) window.ShowError(GetLangString(31), true);
            break;
        case RoadOutcome::RestartNeeded: {
            // A silent run has nobody to ask: it restarts nothing, and the
            // package runs once when Windows next starts.
            const int answer = choices_.silent ? 0 : window.AskRestart();
            window.UnpackEvent(E_Unpack_Succeed, 1000);
            window.ShowPage(E_Install_Finished);
            parts_.steps.UseOutcomeFlags(true, showThankYou_, std::string());
            std::string valueName = ProductConfig::GetProductName();
            ReplaceAll(valueName, " ", "_");
            valueName += "_Once";
            // RunOnce data is a command line: a path with blanks is quoted.
            std::wstring command = package_;
            if (command.find(L' ') != std::wstring::npos) command = L"\"" + command + L"\"";
            const bool added = parts_.steps.AddRunOnce(valueName, command);
            WriteLog("Add Run Once : Rel = %d, path(%s)", added ? 1 : 0, Ansi(command).c_str());
            if (parts_.reporter)
                parts_.reporter->OnInstallFinished({true, GetPackageError(), GetPackageErrorName(), showThankYou_});
            // Only the box's own button confirms; Enter, Escape and the close
            // button leave the restart to the user.
            if (answer == kSkinMsgButton1) parts_.steps.RestartWindows();
            window.Close();
            return;
        }
        case RoadOutcome::ExtractFailed:
            // Nothing to start: the finished page shows no button.
            window.SetFinishButton(false);
            window.ShowPage(E_Install_Finished);
            ReportInstallFailure(GetPackageError(), GetPackageErrorName());
            break;
        case RoadOutcome::ProductStepFailed:
        case RoadOutcome::Fault:
            // As a failed extraction ends: the "Install Failed!" box and the
            // finished page without its button (the product would not start
            // as it should, or the folder may be half written); the report
            // names the cause.
            window.UnpackEvent(E_Unpack_Fail, 0);
            window.SetFinishButton(false);
            window.ShowPage(E_Install_Finished);
            if (outcome == RoadOutcome::Fault) ReportInstallFailure(E_FAIL, kRoadFaultReason);
            else ReportInstallFailure(productStepFailure_.code, productStepFailure_.reason);
            break;
        case RoadOutcome::NoSpace:
            // The folder is as it was; Try Again checks again once space is freed.
            ReportInstallFailure(DirWriteError, "DirWriteError");
            EndOnFailedPage();
            if (!choices_.silent) window.ShowError(GetLangString(32), true);
            break;
        case RoadOutcome::Installed:
            window.SetRenderStage(3);
            window.ShowPage(E_Install_Finished);
            WriteLog("Finish(AfterInstall)");
            if (parts_.reporter)
                parts_.reporter->OnInstallFinished({true, GetPackageError(), GetPackageErrorName(), showThankYou_});
            if (choices_.silent && GetStartupOptions().IsRunAppAfterSilentInstall() == 1)
                parts_.steps.RunProductApp(L" --installmode --runapp");
            break;
        default:
            break;
    }
    if (choices_.silent) window.Close();
}
