#include "SingleInstance.h"

#include "Log.h"
#include "ProductConfig.h"

namespace {

constexpr DWORD kWindowPollMs = 100;

struct MarkSearch {
    const std::wstring* mark;
    HWND found;
};

BOOL CALLBACK FindMarked(HWND wnd, LPARAM param) {
    auto* search = reinterpret_cast<MarkSearch*>(param);
    if (!GetPropW(wnd, search->mark->c_str())) return TRUE;
    search->found = wnd;
    return FALSE;
}

}  // namespace

InstallerClaim::InstallerClaim(const std::wstring& name) {
    mutex_.reset(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex_) {
        error_ = GetLastError();
        // The mutex exists, made by an installer under another account or
        // with other rights: that installer runs.
        if (error_ != ERROR_ACCESS_DENIED) return;
        mutex_.reset(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
        if (!mutex_) {
            state_ = State::HeldByAnother;
            return;
        }
    }
    // Ownership, not the name's existence, tells: a start that has only
    // looked at the mutex holds it open without owning it.
    const DWORD wait = WaitForSingleObject(mutex_.get(), 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        state_ = State::Owned;
        abandoned_ = wait == WAIT_ABANDONED;
        error_ = 0;
    } else if (wait == WAIT_TIMEOUT) {
        state_ = State::HeldByAnother;
    } else {
        error_ = GetLastError();
    }
}

InstallerClaim::~InstallerClaim() {
    if (state_ == State::Owned) ReleaseMutex(mutex_.get());
}

std::wstring InstallerClaimName() { return L"Global\\" + ProductConfig::GetProductNameW() + L" Installer"; }

std::wstring InstallerWindowMark() { return ProductConfig::GetProductNameW() + L" Installer Window"; }

void MarkInstallerWindow(HWND wnd) { SetPropW(wnd, InstallerWindowMark().c_str(), reinterpret_cast<HANDLE>(1)); }

void UnmarkInstallerWindow(HWND wnd) { RemovePropW(wnd, InstallerWindowMark().c_str()); }

HWND FindMarkedInstallerWindow(DWORD timeoutMs) {
    const std::wstring mark = InstallerWindowMark();
    const DWORD start = GetTickCount();
    for (;;) {
        MarkSearch search{&mark, nullptr};
        EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        if (GetTickCount() - start >= timeoutMs) return nullptr;
        Sleep(kWindowPollMs);
    }
}

bool BringWindowToFront(HWND wnd) {
    if (!wnd || !IsWindowVisible(wnd)) return false;
    // Asynchronous: a busy installer must not hold this start up.
    if (IsIconic(wnd)) ShowWindowAsync(wnd, SW_RESTORE);
    // The window's thread activates it when it gets to it: the answer is
    // whether the system took the request, not yet the foreground itself.
    return SetForegroundWindow(wnd) != FALSE;
}

bool StartAsOnlyInstaller(std::unique_ptr<InstallerClaim>& claim, DWORD windowWaitMs) {
    claim = std::make_unique<InstallerClaim>(InstallerClaimName());
    switch (claim->state()) {
        case InstallerClaim::State::Owned:
            if (claim->abandoned()) WriteLog("Single instance : an earlier installer ended without its release.");
            return true;
        case InstallerClaim::State::Unavailable:
            WriteLog("Single instance : no claim (error %u); this installer goes on.",
                     static_cast<unsigned>(claim->error()));
            return true;
        case InstallerClaim::State::HeldByAnother:
            break;
    }
    const HWND running = FindMarkedInstallerWindow(windowWaitMs);
    const char* shown = !running ? "not found"
                        : !IsWindowVisible(running) ? "hidden"
                        : BringWindowToFront(running) ? "brought to the front"
                                                      : "refused the foreground by the system";
    WriteLog("Another installer is running (its window %s); this one ends without installing.", shown);
    return false;
}
