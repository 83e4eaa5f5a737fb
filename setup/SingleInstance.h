// One installer of the product at a time on the machine. The folder and the
// download target are the machine's: two installers would write the same
// setup file and empty and fill the same folder. The first start holds a
// mutex in the global namespace for its whole run and marks its main window;
// a later start finds the mutex held, brings that window to the front and
// ends before it touches anything.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "Handles.h"

// The machine-wide claim of one run.
class InstallerClaim {
public:
    enum class State {
        Owned,          // this run holds the claim until the object goes
        HeldByAnother,  // another installer runs
        Unavailable,    // the system gave no claim (error()); the run goes on without one
    };
    explicit InstallerClaim(const std::wstring& name);
    ~InstallerClaim();
    InstallerClaim(const InstallerClaim&) = delete;
    InstallerClaim& operator=(const InstallerClaim&) = delete;

    State state() const { return state_; }
    DWORD error() const { return error_; }
    // The claim was left by an installer that ended without giving it back.
    bool abandoned() const { return abandoned_; }

private:
    UniqueHandle mutex_;
    State state_ = State::Unavailable;
    DWORD error_ = 0;
    bool abandoned_ = false;
};

// The claim's name for this product ("Global\..."), and the name of the
// window property that marks the running installer's main window.
std::wstring InstallerClaimName();
std::wstring InstallerWindowMark();

// The main window carries the mark while it exists.
void MarkInstallerWindow(HWND wnd);
void UnmarkInstallerWindow(HWND wnd);
// The marked window on this desktop, waited for at most timeoutMs (the other
// installer may still be opening it); null when none appeared.
HWND FindMarkedInstallerWindow(DWORD timeoutMs);
// Restores a minimised window and asks for it to become the foreground
// window; a hidden one (a run without a window) stays hidden. Whether the
// system took the request (its window thread activates the window soon
// after); false for a hidden window.
bool BringWindowToFront(HWND wnd);

// The start of a run: takes the claim into claim and returns true when this
// installer may go on. When another installer runs, its window is brought to
// the front (waited for at most windowWaitMs), a log line says so and false
// is returned: this run must end without touching anything.
bool StartAsOnlyInstaller(std::unique_ptr<InstallerClaim>& claim, DWORD windowWaitMs);
