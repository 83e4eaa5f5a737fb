#include "SetupDlg.h"

#include <shlwapi.h>

#include <chrono>
#include <cstring>

#include "InstallStatsReporter.h"
#include "LangStrings.h"
#include "Log.h"
#include "Process.h"
#include "ProductConfig.h"
#include "SetupApp.h"
#include "Text.h"
#include "UnpackPackage.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 1;
constexpr int kReportTries = 10;
constexpr DWORD kReportRetryMs = 500;
// The hidden window's pause before the dialog ends, in whole seconds.
constexpr DWORD kClosePauseMs = 5000;

constexpr DWORD kPauseSliceMs = 50;

// Up to ten tries with a pause after each failure. stop() ends the tries and
// cuts a pause short; no try begins once budgetMs have passed.
template <typename Send, typename Stop>
void SendWithRetries(Send send, Stop stop, DWORD budgetMs) {
    const DWORD start = GetTickCount();
    const auto spent = [start] { return GetTickCount() - start; };
    for (int attempt = 0; attempt < kReportTries; ++attempt) {
        if (stop() || spent() >= budgetMs) return;
        if (send()) return;
        for (DWORD paused = 0; paused < kReportRetryMs && !stop(); paused += kPauseSliceMs) Sleep(kPauseSliceMs);
    }
}

}  // namespace

void SetupDlg::OnTimer(UINT_PTR id) {
    if (id == kCountdownTimer) OnAutoInstallTimer();
}

int SetupDlg::OnAutoInstallTimer() {
    if (pStaticStatus) {
        std::wstring text = GetLangString(50);
        ReplaceAll(text, std::wstring(L"XXX"), std::to_wstring(static_cast<int>(g_nCountdown)));
        pStaticStatus->SetText(text.c_str());
    }
    const int left = --g_nCountdown;
    if (left >= 0) return left;
    KillTimer(m_hWnd, kCountdownTimer);
    g_bAutoStarted = true;
    OnBtnInstall();
    return left;
}

unsigned StartReportThreadProc(InstallStatsReporter* reporter) {
    // A close cancels the start report, so this thread ends with the others.
    if (!reporter) return 0;
    const bool ran = RunLoggingErrors("Start report thread", [reporter] {
        SendWithRetries([reporter] { return reporter->SendStartReport(); },
                        [reporter] { return reporter->IsStartReportCancelled(); }, INFINITE);
    });
    return ran ? 0 : static_cast<unsigned>(-1);
}

int SetupDlg::OnClose() {
    // The worker's synchronous close and the system's may arrive while the
    // first close still pauses: the first one does the work.
    if (bClosing.exchange(true)) return 0;
    ShowWindow(m_hWnd, SW_HIDE);
    // A download must not run on, nor an install begin, behind the hidden
    // window the user has closed; an install that has emptied the folder
    // goes on to its end (the road itself decides which).
    RequestStop();
    // A road's box still up would keep its modal loop, and with it the
    // dialog, running past the end below. Boxes asked for from now on get
    // their cancel answer at once.
    CloseRoadBox();
    // The report says how the road ended, so the road ends first: within its
    // own bounds, answering what the worker sends this thread meanwhile.
    bool joined = JoinWorkerAtEnd();
    SendFinishReport();
    // The pause gives the other threads time to end; they are joined within
    // it so that the object outlives none of them.
    const DWORD start = GetTickCount();
    joined = StopThreads(kClosePauseMs) && joined;
    if (!joined) WriteLog("OnClose: a thread is still running.");
    // The system may still ask whether the session may end: answered, not
    // left hanging, while the hidden window pauses.
    const DWORD spent = GetTickCount() - start;
    if (spent < kClosePauseMs) AnswerSentMessagesFor(kClosePauseMs - spent);
    SetUnhandledExceptionFilter(nullptr);
    EndDialog(m_hWnd, 0);
    return 0;
}

bool SetupDlg::OnQueryEndSession() {
    if (!bHoldsSessionEnd) {
        ApplySessionHold(false);
        WriteLog("Session end asked : allowed.");
        return true;
    }
    // The install has touched the folder: ended now, the earlier install
    // would be gone and the new one half written and unregistered.
    ApplySessionHold(true);
    WriteLog("Session end asked : refused, the install is running.");
    return false;
}

void SetupDlg::OnEndSession(bool ending) {
    if (!ending) return;
    WriteLog("Session ends%s.", bHoldsSessionEnd ? " during the install" : "");
    // As a close: a road that has not touched the folder stops, a begun one
    // is waited for within its bounds.
    OnClose();
    // A close that was already under way further down this thread's stack
    // returns at once above; the process may be ended as soon as this
    // message is answered, so the road is waited for here as well.
    JoinWorkerAtEnd();
}

void SetupDlg::HoldSessionEnd(bool hold) {
    if (bHoldsSessionEnd.exchange(hold) == hold) return;
    if (!OnOtherThread(m_hWnd)) {
        ApplySessionHold(hold);
        return;
    }
    // The reason belongs to the window's thread. A wait of that thread (the
    // close's join) answers sent messages, not posted ones; bounded, as the
    // query's own answer registers it when this send gives up.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(m_hWnd, kMsgSessionHold, hold ? 1 : 0, 0, SMTO_NORMAL, kSessionHoldSendMs, &result))
        WriteLog("Session end reason : the window did not take it (error %lu).",
                 static_cast<unsigned long>(GetLastError()));
}

void SetupDlg::ApplySessionHold(bool hold) {
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    if (!hold) {
        // Nothing registered, or a system without the call: nothing to undo.
        ShutdownBlockReasonDestroy(m_hWnd);
        return;
    }
    // "Installing...", which the system shows beside the installer while it
    // refuses the session's end. The refusal itself does not depend on it.
    if (!ShutdownBlockReasonCreate(m_hWnd, GetLangString(21)))
        WriteLog("Session end reason not registered (error %lu).", static_cast<unsigned long>(GetLastError()));
}

int SetupDlg::SendFinishReport() {
    if (!pReporter) return 0;
    InstallOptionFlags flags;
    flags.bDownloadDone = g_bDownloadDone;
    flags.bAutoInstall = g_bAutoStarted;
    flags.bRunApp = g_bAppLaunched;
    flags.bChangeInstallPath = g_bInstallPathChanged;
    flags.bAddPlan = g_bJoinUxProgram;
    flags.bCreateDesktop = g_bCreateDesktopIcon;
    // Once the report's own budget is spent a try fails at once: the pauses
    // between such tries would only hold the close up.
    const DWORD budgetMs = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(InstallStatsReporter::kFinishReportBudget).count());
    SendWithRetries([&] { return pReporter->SendFinishReport(flags); }, [] { return false; }, budgetMs);
    return 0;
}

bool SetupDlg::OpenSharedMemory(std::wstring name) {
    WriteLog("Create Shared Memory fail! -- %s \n", WideToNarrow(name).c_str());
    if (hSharedMemory) return false;
    hSharedMemory.reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
    if (!hSharedMemory) {
        WriteLog("Create Shared Memory fail! ---1 %d \n", static_cast<int>(GetLastError()));
        return false;
    }
    pSharedView.reset(MapViewOfFile(hSharedMemory.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!pSharedView) {
        WriteLog("Create Shared Memory fail! ---2 %d \n", static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

void SetupDlg::WriteSharedMemory(const char* text) {
    if (!pSharedView || !text) return;
    // Never past the view: a mapping smaller than the text gets it cut, still
    // terminated.
    char* view = static_cast<char*>(pSharedView.get());
    MEMORY_BASIC_INFORMATION region{};
    size_t room = 0;
    if (VirtualQuery(view, &region, sizeof(region))) {
        room = region.RegionSize - (view - static_cast<char*>(region.BaseAddress));
    }
    if (room == 0) return;
    const size_t length = strnlen(text, room - 1);
    memcpy(view, text, length);
    view[length] = '\0';
}

void SetupDlg::CloseSharedMemory() {
    pSharedView.reset();
    hSharedMemory.reset();
}

void SetupDlg::RunProductApp(std::wstring arguments) {
    wchar_t path[MAX_PATH] = {};
    const wchar_t* folder = GetInstallPath();
    lstrcpynW(path, folder ? folder : L"", MAX_PATH);
    const std::wstring exe =
        packageHeader.isX64 ? ProductConfig::GetMainExeNameX64W() : ProductConfig::GetMainExeNameW();
    PathAppendW(path, exe.c_str());
    WriteLog("Run Zov!!! %s", WideToNarrow(std::wstring(path)).c_str());
    RunUnelevated(path, arguments, L"", SW_SHOWNORMAL);
    WriteLog("Finish and Close Setup!");
}
