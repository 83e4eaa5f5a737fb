/*
 * Helpers behind the road tests, with the dialog running modally on the test thread. A test steers
 * the mirrors by writing one scenario file and reads their requests back from a log in the same
 * folder. The statistics service is queried through report_test, and each report is searched for
 * leaves by their dotted path. RunRoad sets the global g_dialog, shows the dialog and runs the
 * case's drive function on a second thread until the dialog ends. RoadTest's SetUp and TearDown
 * both clear the product's traces, so each case starts and ends without an install.
 */
#include "road_fixture.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "JFile.h"
#include "LangStrings.h"
#include "Log.h"
#include "Paths.h"
#include "Process.h"
#include "ProductConfig.h"
#include "PackageHeader.h"
#include "Registry.h"
#include "ReportTestSupport.h"
#include "SetupApp.h"
#include "SkinTestUtil.h"
#include "Text.h"

using namespace testing_support;

namespace road {

// Each number is joined to INSTALL_MIRROR_NET as "<net>.<n>", giving SetAllMirrors five keys.
const int kSteeredHosts[5] = {6, 7, 8, 9, 11};

namespace {

constexpr wchar_t kEntryName[] = L"Orvane";

// The scenario file and the request log both live in this folder.
std::wstring MirrorDir() { return FromUnixPath(INSTALL_MIRROR_DIR); }

std::wstring Downloads() {
    std::wstring folder;
    GetDownloadsPath(folder, ProductConfig::GetProductFolderW(), nullptr, 0);
    return folder;
}

std::wstring LogPath() {
    std::wstring path;
    // SetUp deletes this file before Log::Init, so each case's log holds only that case.
    GetDocumentsPath(path, ProductConfig::GetProductFolderW() + L"\\Log\\", L"install.log", 1);
    return path;
}

// The buffer starts zeroed and get's result is ignored, so a getter that writes nothing gives an
// empty string.
std::wstring ShellFolder(int (*get)(wchar_t*)) {
    wchar_t buffer[MAX_PATH] = {};
    get(buffer);
    return buffer;
}

std::wstring DisplayName() { return ProductConfig::GetProductNameW(); }

// Everything an install of the product leaves outside its folder.
void RemoveInstallTraces() {
    // Called by both SetUp and TearDown, so a case that stopped midway leaves nothing for the next
    // one.
    DeleteUninstallItem(WideToNarrow(kEntryName));
    DeleteFileW(DesktopLink().c_str());
    RemoveTree(ProgramsGroup());
    RemoveTree(CommonProgramsGroup());
    RemoveTree(AppDataFolder());
    RemoveTree(Downloads());
    RemoveRunOnceValue(L"Orvane_Once");
}

// Programs the road started inherit this process's output; left running
// they would hold the test open until their own bound.
void EndStartedPrograms() {
    // For each name, KillProcessByName is repeated while it returns more than zero, at most 8
    // times, so later copies are caught too.
    for (const wchar_t* name : {L"orvane.exe", L"winebrowser.exe", L"urlrecorder.exe"})
        for (int i = 0; i < 8 && KillProcessByName(name, 2000) > 0; ++i) {
        }
}

void ResetProcessFlags() {
    // These globals live as long as the test process, and RunRoad calls this first so one case's
    // flags never start the next.
    g_nCountdown = 30;
    g_bAutoStarted = false;
    g_bAppLaunched = false;
    g_bInstallPathChanged = false;
    g_bDownloadDone = false;
    g_bNoDownloadNeeded = false;
    g_nDownloadSeconds = 0;
    g_bCreateDesktopIcon = true;
    g_bJoinUxProgram = true;
}

// The static dialog procedure's only route to the object; RunRoad sets it before DialogBoxParamW
// and clears it afterwards.
RoadDialog* g_dialog = nullptr;

INT_PTR CALLBACK RoadDialogProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // While no dialog is set, every message returns 0, meaning not handled.
    return g_dialog ? g_dialog->DialogProc(wnd, message, wParam, lParam) : 0;
}

// The visible dialog window of the thread.
HWND FindDialog(DWORD threadId, DWORD timeoutMs) { return skin_test::FindThreadDialog(threadId, timeoutMs); }

// Takes the first leaf whose path matches exactly; a missing path and an empty value both give "".
std::string Leaf(const CJsonObject& report, const std::string& path) {
    for (const auto& leaf : report_test::Leaves(report))
        if (leaf.path == path) return leaf.value;
    return {};
}

}  // namespace

// ---- The mirrors ------------------------------------------------------------

void SetAllMirrors(const std::string& settings) {
    std::string json = "{";
    for (int host : kSteeredHosts) {
        // "{" alone has size 1, so every entry except the first gets a leading comma. With "{}"
        // the text becomes {"<net>.6": {},"<net>.7": {},...}.
        if (json.size() > 1) json += ",";
        json += "\"" + std::string(INSTALL_MIRROR_NET) + "." + std::to_string(host) + "\": " + settings;
    }
    json += "}";
    // Truncated so the file holds only this scenario; the temporary stream flushes and closes at
    // the end of the statement.
    std::ofstream(ToUnixPath(MirrorDir() + L"\\scenario.json"), std::ios::binary | std::ios::trunc) << json;
}

std::vector<MirrorRequest> MirrorRequests(double since) {
    std::vector<MirrorRequest> requests;
    // The log holds one JSON object per line; lines that do not parse are skipped.
    std::istringstream lines(ReadFileBytes(MirrorDir() + L"\\requests.log"));
    std::string line;
    while (std::getline(lines, line)) {
        CJsonObject entry;
        if (!entry.Parse(line)) continue;
        MirrorRequest request;
        int64_t bytes = 0;
        int32_t status = 0;
        entry.Get("t", request.t);
        entry.Get("host", request.host);
        entry.Get("method", request.method);
        entry.Get("range", request.range);
        // A field missing from a line leaves its value at 0 or empty.
        entry.Get("status", status);
        entry.Get("bytes", bytes);
        request.status = status;
        request.bytes = bytes;
        // Requests keep the log's order; only those with t at or after since are returned.
        if (request.t >= since) requests.push_back(request);
    }
    return requests;
}

// ---- The statistics service ---------------------------------------------------

void SetStatsBehaviour(const std::string& behaviourJson) { report_test::SetBehaviour(ROAD_STATS_BASE, behaviourJson); }

std::vector<CJsonObject> ReceivedReports() { return report_test::Requests(ROAD_STATS_BASE); }

std::string InstallStatus(const CJsonObject& report) { return Leaf(report, "install.install_status"); }

std::string ReportValue(const CJsonObject& report, const std::string& path) { return Leaf(report, path); }

CJsonObject WaitForReport(const std::string& status, DWORD timeoutMs) {
    CJsonObject found;
    // Each round reads all received reports again and takes the first, in arrival order, with that
    // status; on timeout found stays an empty object.
    WaitFor(
        [&] {
            for (const auto& report : ReceivedReports()) {
                if (InstallStatus(report) == status) {
                    found = report;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// ---- The dialog -------------------------------------------------------------------

RoadDialog::RoadDialog(UINT countdownMs, std::wstring uninstallFolder)
    : countdownMs_(countdownMs), uninstallFolder_(std::move(uninstallFolder)) {}

int RoadDialog::OnInitDialog(HWND wnd) {
    if (uninstallFolder_.empty()) {
        // The base's initialisation runs first, then timer 1 is set again. SetTimer with an
        // existing id replaces its period, and 0 kills the timer, so only a press can start the
        // install.
        const int result = Orvane::OnInitDialog(wnd);
        // The same timer, at the period the case chose.
        if (countdownMs_) SetTimer(wnd, 1, countdownMs_, nullptr);
        else KillTimer(wnd, 1);
        return result;
    }
    // The uninstall layout: the start-up options never select it, so it is
    // built here as the dialog's initialisation would build it in uninstall
    // mode: the installed uninstaller is the package path, and the header
    // the install left beside it says what was installed.
    CommonDlg::OnInitDialog(wnd);
    SelectLanguage(ProductConfig::GetProductNameW().c_str(), 0);
    const std::wstring uninstaller = PathJoin(uninstallFolder_, L"uninstall.exe");
    // A failed header read marks the test failed but does not stop initialisation.
    EXPECT_EQ(ReadHeaderFile((uninstaller + L".bin").c_str(), packageHeader), S_OK);
    SetPackagePath(uninstaller);
    // The layout index must be set before CreateControls builds the controls.
    nLayout = 0;
    CreateControls();
    // The paint thread started here must be ended by StopThreads in RunRoad.
    m_paintThread = std::thread(PaintThreadProc, this);
    return 1;
}

bool RoadDialog::ExitWindowsForRestart(UINT flags, DWORD reason) {
    // What Windows asks first of every window when a restart is asked for.
    DWORD_PTR answer = FALSE;
    // SendMessageTimeoutW returns 0 on failure or after 5 s, which records the restart as refused.
    // The lock is taken only after the send, so it is not held while the window answers.
    const bool answered = SendMessageTimeoutW(GetWindow(), WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer) != 0;
    std::lock_guard<std::mutex> lock(lock_);
    restarts_.push_back({flags, reason, answered && answer != FALSE});
    return true;  // as if Windows had begun to restart
}

std::vector<RoadDialog::RestartCall> RoadDialog::RestartCalls() {
    std::lock_guard<std::mutex> lock(lock_);
    // Returns a copy under the lock, so the caller can read it while dialog threads append.
    return restarts_;
}

bool RunRoad(RoadDialog& dialog, const std::function<void(HWND)>& drive) {
    ResetProcessFlags();
    g_dialog = &dialog;
    const DWORD uiThread = GetCurrentThreadId();
    // The driver finds the window through the UI thread's id and waits 300 ms before drive runs.
    // It captures dialog and drive by reference, so it is joined before this function returns.
    std::thread driver([&] {
        HWND wnd = FindDialog(uiThread, 15000);
        if (!wnd) {
            ADD_FAILURE() << "the dialog did not open";
            return;
        }
        Sleep(300);
        drive(wnd);
        if (IsWindow(wnd)) PostMessageW(wnd, WM_CLOSE, 0, 0);
    });
    // Blocks this thread, pumping the dialog's messages, until the dialog ends.
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kMainDialogTemplate), nullptr, RoadDialogProc, 0);
    // StopThreads(0) only checks, at the moment the dialog ended; the 10 s wait comes after the
    // driver is joined.
    const bool noneLeft = dialog.StopThreads(0);
    driver.join();
    EXPECT_TRUE(dialog.StopThreads(10000)) << "a thread of the dialog is still running";
    g_dialog = nullptr;
    return noneLeft;
}

bool WaitForPage(RoadDialog& dialog, InstallState page, DWORD timeoutMs) {
    return WaitFor([&] { return dialog.eInstall.load() == page; }, timeoutMs);
}

// Converts the client point to screen coordinates and moves the real pointer. The pauses let the
// window see a move, then a press, then a release.
void ClickDesign(HWND wnd, int x, int y) {
    POINT pt{x, y};
    ClientToScreen(wnd, &pt);
    skin_test::MouseAt(pt.x, pt.y);
    Sleep(150);
    skin_test::MouseAt(pt.x, pt.y, MOUSEEVENTF_LEFTDOWN);
    Sleep(150);
    skin_test::MouseAt(pt.x, pt.y, MOUSEEVENTF_LEFTUP);
    Sleep(300);
}

void PressDesign(HWND wnd, int x, int y) {
    // One after the other in the window's queue: nothing moves the
    // pointer's idea of the press in between.
    const LPARAM at = MAKELPARAM(x, y);
    // Posted rather than sent, so this returns before the window handles them; lParam carries
    // client coordinates.
    PostMessageW(wnd, WM_MOUSEMOVE, 0, at);
    PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(wnd, WM_LBUTTONUP, 0, at);
}

int Picture::Count(COLORREF colour, RECT area, int tolerance) const {
    int n = 0;
    // The rectangle is clipped to the picture and pixels are read row by row. With tolerance 24, a
    // pixel (10,0x60,0xB0) counts for colour (0,0x53,0xBF), since its differences of 10, 13 and 15
    // are all at most 24.
    for (int y = std::max<LONG>(area.top, 0); y < area.bottom && y < height; ++y) {
        for (int x = std::max<LONG>(area.left, 0); x < area.right && x < width; ++x) {
            const COLORREF c = pixels[static_cast<size_t>(y) * width + x];
            if (abs(GetRValue(c) - GetRValue(colour)) <= tolerance &&
                abs(GetGValue(c) - GetGValue(colour)) <= tolerance &&
                abs(GetBValue(c) - GetBValue(colour)) <= tolerance)
                ++n;
        }
    }
    return n;
}

Picture Screenshot(HWND wnd, const std::wstring& name) {
    RECT client{};
    GetClientRect(wnd, &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    skin_test::Canvas canvas(client.right, client.bottom);
    skin_test::CaptureClient(wnd, canvas);
    const std::wstring folder = BuildPath(L"tests/setup/road_screens");
    // An existing folder makes this call fail, and its result is ignored.
    CreateDirectoryW(folder.c_str(), nullptr);
    canvas.SaveBmp(folder + L"\\" + name + L".bmp");
    Picture picture;
    picture.width = canvas.width();
    picture.height = canvas.height();
    // Copied in the same row-major order that Count indexes.
    picture.pixels.reserve(static_cast<size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(canvas.At(x, y));
    return picture;
}

Picture ScreenshotWhen(HWND wnd, const std::wstring& name, const std::function<bool(const Picture&)>& shown,
                       DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    Picture picture = Screenshot(wnd, name);
    // Takes at least one shot, and each shot overwrites the same file. The unsigned tick
    // difference stays correct when GetTickCount wraps.
    while (!shown(picture) && GetTickCount() - start < timeoutMs) {
        Sleep(100);
        picture = Screenshot(wnd, name);
    }
    return picture;
}

// ---- What an install leaves -----------------------------------------------------------

std::string LogText() { return ReadFileBytes(LogPath()); }

std::string EntryValue(const char* name) {
    const std::string key = std::string(kUninstallKey) + WideToNarrow(kEntryName);
    wchar_t value[1024] = {};
    DWORD size = sizeof(value);
    // Only REG_SZ is read, and size is the buffer's byte count. A missing value, another type or a
    // longer text gives "".
    if (RegGetValueW(HKEY_LOCAL_MACHINE, NarrowToWide(key).c_str(), NarrowToWide(name).c_str(), RRF_RT_REG_SZ,
                     nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    return WideToUtf8(value);
}

bool EntryExists() {
    HKEY key = nullptr;
    const std::string path = std::string(kUninstallKey) + WideToNarrow(kEntryName);
    // Opens the registry view the process uses by default.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::wstring DesktopLink() { return PathJoin(ShellFolder(GetDesktopPath), DisplayName() + L".lnk"); }
std::wstring ProgramsGroup() { return PathJoin(ShellFolder(GetProgramsPath), DisplayName()); }
std::wstring CommonProgramsGroup() { return PathJoin(ShellFolder(GetCommonProgramsPath), DisplayName()); }
std::wstring AppDataFolder() { return PathJoin(ShellFolder(GetAppDataPath), ProductConfig::GetProductFolderW()); }

void ExpectInstalledIn(const std::wstring& folder) {
    // Each failure below is tagged with the folder.
    SCOPED_TRACE(WideToUtf8(folder));
    for (const wchar_t* name :
         {L"orvane.exe", L"orvane32.dll", L"Data\\readme.txt", L"uninstall.exe", L"uninstall.exe.bin"})
        EXPECT_TRUE(FileExists(PathJoin(folder, name))) << WideToUtf8(name);
    EXPECT_EQ(ReadFileBytes(PathJoin(folder, L"Data\\readme.txt")), "Orvane stand-in data\r\n");
    // The entry Windows lists the product by.
    EXPECT_EQ(EntryValue("InstallLocation"), WideToUtf8(folder));
    EXPECT_EQ(EntryValue("UninstallString"), "\"" + WideToUtf8(PathJoin(folder, L"uninstall.exe")) + "\"");
    EXPECT_EQ(EntryValue("DisplayIcon"), WideToUtf8(PathJoin(folder, L"orvane.exe")));
    // rfind from position 0 tests whether the text starts with "Orvane (".
    EXPECT_EQ(EntryValue("DisplayName").rfind("Orvane (", 0), 0u) << EntryValue("DisplayName");
    // The shortcuts: the desktop's, and the product's group in both Start menus.
    EXPECT_TRUE(FileExists(DesktopLink())) << WideToUtf8(DesktopLink());
    for (const std::wstring& group : {ProgramsGroup(), CommonProgramsGroup()}) {
        EXPECT_TRUE(FileExists(PathJoin(group, DisplayName() + L".lnk"))) << WideToUtf8(group);
        EXPECT_TRUE(FileExists(PathJoin(group, std::wstring(GetLangString(48)) + L".lnk"))) << WideToUtf8(group);
    }
}

namespace {
constexpr wchar_t kOlderVersionKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvex Orvane_is1";
}  // namespace

OlderVersion::OlderVersion(const std::wstring& folder) {
    CreateDirectories(folder);
    // ok_ is true only if both steps succeed; a failed copy skips the registry write. The byte
    // size counts the terminating null.
    ok_ = CopyFileW(standins::UninstallerExePath().c_str(), (folder + L"\\unins000.exe").c_str(), FALSE) &&
          RegSetKeyValueW(HKEY_LOCAL_MACHINE, kOlderVersionKey, L"InstallLocation", REG_SZ, folder.c_str(),
                          static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

OlderVersion::~OlderVersion() {
    // Both registry views are deleted so the key goes wherever it was written; the copied
    // uninstaller stays.
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kOlderVersionKey, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kOlderVersionKey, KEY_WOW64_32KEY, 0);
}

std::vector<standins::Record> ProductStarts(const standins::StandInSession& session, const std::wstring& text) {
    std::vector<standins::Record> starts;
    // Matches the text as a substring of the command line.
    for (const auto& record : session.ReadRecords())
        if (record.Is("orvane", "start") && record.Get("cmdline").find(text) != std::wstring::npos)
            starts.push_back(record);
    return starts;
}

// ---- The fixture ------------------------------------------------------------------------

void RoadTest::SetUp() {
    // Set first, so MirrorRequests(startedAt_) covers the whole case.
    startedAt_ = UnixNow();
    const std::wstring log = LogPath();
    DeleteFileW(log.c_str());
    GetLog()->Init(log);
    SetAllMirrors("{}");
    report_test::ResetService(ROAD_STATS_BASE);
    RemoveInstallTraces();
    session_ = std::make_unique<standins::StandInSession>(scratch_ / L"standins.log");
    browser_ = std::make_unique<standins::UrlRecorderRegistration>();
    // If the registration fails, ASSERT_TRUE ends the case before any install runs.
    ASSERT_TRUE(browser_->ok());
}

void RoadTest::TearDown() {
    // The install log is printed only for a failed case, before TearDown starts cleaning up.
    if (HasFailure()) printf("---- install log ----\n%s\n", LogText().c_str());
    SetAllMirrors("{}");
    EndStartedPrograms();
    RemoveInstallTraces();
    browser_.reset();
    session_.reset();
}

void RoadTest::ChooseFolder(RoadDialog& dialog, const std::wstring& folder) {
    // SetWindowTextW sends WM_SETTEXT, so from the driver thread it waits for the UI thread to
    // handle it.
    SetWindowTextW(dialog.GetEditPathWindow(), folder.c_str());
}

}  // namespace road
