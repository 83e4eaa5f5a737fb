#include "UninstallRoad.h"

#include <windows.h>
#include <shlwapi.h>

#include <string>
#include <vector>

#include "InstallFolder.h"
#include "JFile.h"
#include "Log.h"
#include "Paths.h"
#include "ProductConfig.h"
#include "Text.h"

namespace {

constexpr int kAppDataDeleteAttempts = 5;

// The uninstaller the install writes into its folder: a folder without it
// was not made by an install of ours.
constexpr wchar_t kUninstallerName[] = L"uninstall.exe";

bool IsFile(const std::wstring& path) { return PathFileExistsW(path.c_str()) && !PathIsDirectoryW(path.c_str()); }

struct FolderJudgement {
    std::wstring path;   // resolved; empty when refused
    const char* refusal = nullptr;
};

// The installation folder is the folder of the package path (the installed
// uninstaller). Only a folder an install of ours made may be deleted: the
// judgement is made on the resolved full path, and a plain "uninstall.exe"
// is not enough, since many programs have one: the folder must also be the
// product's own, as the install judges it.
FolderJudgement FindInstallFolder(const std::wstring& packagePath, const PackageHeader& header) {
    FolderJudgement result;
    if (packagePath.size() >= MAX_PATH) {
        result.refusal = "the path is too long";
        return result;
    }
    wchar_t buffer[MAX_PATH] = {};
    lstrcpynW(buffer, packagePath.c_str(), MAX_PATH);
    PathRemoveFileSpecW(buffer);
    const std::wstring folder = buffer;
    if (folder.empty()) {
        result.refusal = "no folder";
        return result;
    }
    if (PathIsRelativeW(folder.c_str())) {
        result.refusal = "a relative folder";
        return result;
    }
    // The folder deletion's own refusals first (roots, device paths,
    // wildcards), then the install's judgement of the one spelling both
    // roads use.
    const std::wstring deletable = ResolveDeletableFolder(folder);
    const std::wstring resolved = deletable.empty() ? std::wstring() : ResolveFolderPath(deletable);
    const FolderVerdict verdict = resolved.empty() ? FolderVerdict::Unresolved : JudgeFolder(resolved, header);
    if (resolved.empty()) {
        result.refusal = "a drive root or no folder that may be deleted";
    } else if (verdict == FolderVerdict::Protected) {
        result.refusal = "a folder of the user or of the system";
    } else if (!IsFile(PathJoin(resolved, kUninstallerName))) {
        result.refusal = "the folder holds no uninstall.exe";
    } else if (verdict != FolderVerdict::Own) {
        result.refusal = "the folder is not the product's";
    } else {
        result.path = resolved;
    }
    return result;
}

void LogStepFailure(const char* step, const std::wstring& detail) {
    WriteLog("Uninstall step failed: %s.(%s)", step, WideToNarrow(detail).c_str());
}

}  // namespace

const char* UninstallOutcomeName(UninstallOutcome outcome) {
    switch (outcome) {
        case UninstallOutcome::Go: return "Go";
        case UninstallOutcome::Stopped: return "Stopped";
        case UninstallOutcome::FolderRefused: return "FolderRefused";
        case UninstallOutcome::Fault: return "Fault";
        case UninstallOutcome::Uninstalled: return "Uninstalled";
    }
    return "?";
}

UninstallRoad::UninstallRoad(Parts parts, UninstallChoices choices, PackageHeader header, std::wstring packagePath)
    : parts_(parts), choices_(choices), header_(header), package_(std::move(packagePath)) {}

UninstallOutcome UninstallRoad::Run() {
    WriteLog("Begin Uninstall Work. x64mode = %s", header_.isX64 ? "true" : "false");
    parts_.window.Start();
    parts_.window.Position(0);

    // A stop request ends the road before the folder is judged and before
    // it is deleted. Once the folder is gone the road completes, so a close
    // leaves the product installed or removed with its entry; a refused
    // folder skips the folder phases and the rest runs as for any other.
    using Phase = UninstallOutcome (UninstallRoad::*)();
    const struct {
        Phase run;
        bool looksAtStop;
        bool needsFolder;
    } phases[] = {
        {&UninstallRoad::JudgeFolder, true, false},
        {&UninstallRoad::QuitProduct, false, true},
        {&UninstallRoad::DeleteFolder, true, true},
        {&UninstallRoad::ShortcutsAndIcons, false, false},
        {&UninstallRoad::ApplicationData, false, false},
        {&UninstallRoad::UninstallEntry, false, false},
    };
    UninstallOutcome ending = UninstallOutcome::Uninstalled;
    for (const auto& phase : phases) {
        if (phase.needsFolder && folder_.empty()) continue;
        if (phase.looksAtStop && StopAsked()) {
            ending = UninstallOutcome::Stopped;
            break;
        }
        // An error the phase did not handle ends the road on the failure
        // box, not the installer itself.
        UninstallOutcome outcome = UninstallOutcome::Fault;
        RunLoggingErrors("Uninstall road", [&] { outcome = (this->*phase.run)(); });
        if (outcome == UninstallOutcome::FolderRefused) ending = outcome;
        else if (outcome != UninstallOutcome::Go) {
            ending = outcome;
            break;
        }
    }
    RunLoggingErrors("Uninstall road's end", [&] { Finish(ending); });
    return ending;
}

std::wstring UninstallRoad::MainExeName() const {
    return header_.isX64 ? ProductConfig::GetMainExeNameX64W() : ProductConfig::GetMainExeNameW();
}

// ---- Phase: the installation folder, judged -----------------------------------
UninstallOutcome UninstallRoad::JudgeFolder() {
    const FolderJudgement folder = FindInstallFolder(package_, header_);
    if (folder.refusal) {
        WriteLog("Uninstall refused to delete the installation folder: %s.(%s)", folder.refusal,
                 WideToNarrow(package_).c_str());
        return UninstallOutcome::FolderRefused;
    }
    folder_ = folder.path;
    return UninstallOutcome::Go;
}

// ---- Phase: the product quit, its own uninstall run -----------------------------
UninstallOutcome UninstallRoad::QuitProduct() {
    UninstallSteps& steps = parts_.steps;
    const std::wstring exeName = MainExeName();
    steps.QuitRunningApp(folder_, exeName);
    steps.KillProductProcesses();
    if (!steps.RunMainExeUninstall(folder_, exeName, &needRestart_))
        LogStepFailure("the product's uninstall did not run", PathJoin(folder_, exeName));
    steps.UseNeedRestart(needRestart_);
    steps.DeleteHelperFiles(folder_);
    steps.KillProductProcesses();
    return UninstallOutcome::Go;
}

// ---- Phase: the installation folder, deleted --------------------------------------
UninstallOutcome UninstallRoad::DeleteFolder() {
    // Only what the product wrote goes (its record, or without one the names
    // of the road's and the product's own files); the folder itself goes
    // when nothing else is left in it.
    const std::vector<std::wstring> names = UninstallEntryNames(folder_, header_);
    WriteLog("Begin delete file.(%s)", WideToNarrow(folder_).c_str());
    std::vector<std::wstring> remaining;
    // A folder that cannot be listed whole has told nothing of what is left:
    // that is no clean removal.
    const bool emptied = DeleteFolderEntries(folder_, names, &remaining);
    std::vector<std::wstring> kept;
    const bool listed = emptied && ListFolderEntries(folder_, kept);
    const bool removed = listed && kept.empty() && (RemoveDirectoryW(folder_.c_str()) || !PathExists(folder_));
    WriteLog("End delete file.");
    if (!emptied) {
        LogStepFailure("the installation folder was refused or cannot be listed", folder_);
    } else if (!remaining.empty()) {
        LogStepFailure("the installation folder is still there", folder_);
        WriteLog("Entries of the product still there : %s", JoinNames(remaining).c_str());
    } else if (!listed) {
        LogStepFailure("the installation folder cannot be listed", folder_);
    } else if (!kept.empty()) {
        WriteLog("Entries the product did not write stay : %s", JoinNames(kept).c_str());
    } else if (!removed) {
        LogStepFailure("the installation folder is still there", folder_);
    }
    return UninstallOutcome::Go;
}

// ---- Phase: the shortcuts and the shell's icons -------------------------------------
UninstallOutcome UninstallRoad::ShortcutsAndIcons() {
    UninstallSteps& steps = parts_.steps;
    const std::wstring displayName =
        NarrowToWide(steps.MakeDisplayName(PackageHeader::FieldText(header_.productName)));
    steps.DeleteShortcuts(displayName);
    steps.RefreshIcons();
    WriteLog("RefreshIcons.");
    return UninstallOutcome::Go;
}

// ---- Phase: the application data, unless the user keeps it ---------------------------
UninstallOutcome UninstallRoad::ApplicationData() {
    if (!choices_.keepConfiguration) {
        const std::wstring configFolder = parts_.steps.ConfigurationFolder();
        if (!configFolder.empty()) {
            for (int attempt = 0; attempt < kAppDataDeleteAttempts; ++attempt) DeleteDirectory(configFolder);
            if (PathIsDirectoryW(configFolder.c_str()))
                LogStepFailure("the application data folder is still there", configFolder);
        }
    }
    WriteLog("End Remove AppConfig.");
    return UninstallOutcome::Go;
}

// ---- Phase: the uninstall entry ----------------------------------------------------------
UninstallOutcome UninstallRoad::UninstallEntry() {
    UninstallSteps& steps = parts_.steps;
    const std::string keyName = steps.MakeUninstallKeyName(steps.ProductName());
    if (keyName.empty() || !steps.DeleteUninstallItem(keyName))
        LogStepFailure("the uninstall entry was not deleted", NarrowToWide(keyName));
    WriteLog("End DeleteUninstallItem. szProgram(%s)", keyName.c_str());
    return UninstallOutcome::Go;
}

// ---- The finish step ------------------------------------------------------------------------
void UninstallRoad::Finish(UninstallOutcome outcome) {
    // The dialog is closing: its close handler ends the run.
    if (outcome == UninstallOutcome::Stopped) {
        WriteLog("Uninstall work stopped.");
        return;
    }
    UninstallWindow& window = parts_.window;
    if (outcome == UninstallOutcome::Fault) {
        window.ShowFailed();
        if (choices_.silent) window.Close();
        WriteLog("Uninstall work FAILED.");
        return;
    }
    window.Position(100);
    // The full bar stays a moment before the done page replaces it.
    Sleep(timing.donePauseMs);
    window.Done(needRestart_);
    if (choices_.silent) window.Close();
    WriteLog("Uninstall work SUCCEE.");
}
