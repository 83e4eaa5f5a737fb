/*
 * Keeps one lazily created ILog behind a global mutex and appends each line to the log file under
 * the instance's own lock. WriteLine numbers the line, reopens the file for appending, writes the
 * elapsed-time prefix, the message and a newline, and closes the file again. It then runs the
 * callback outside the lock, with the line's number in a thread-local. Init must run first to set
 * the path and start tick: before it, lines are still numbered but nothing reaches the file.
 */
#include "Log.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cstdarg>
#include <cstring>
#include <vector>

#include "JFile.h"
#include "Paths.h"

namespace {

constexpr size_t kMessageBufferSize = 13000;

// The line whose callback runs on this thread.
thread_local uint64_t t_lineInCallback = 0;

// Guards only the creation and deletion of g_instance; the instance's fields have their own lock.
std::mutex g_instanceLock;
ILog* g_instance = nullptr;

// Appends to the log file in text mode, creating it and its folders.
constexpr unsigned kAppendText = E_File_Read | E_File_Write | E_File_Text;

}  // namespace

ILog* ILog::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance = new ILog();
    return g_instance;
}

ILog* GetLog() { return ILog::GetInstance(); }

int ILog::Release() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
    return 1;
}

int ILog::Init(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(lock_);
    path_ = path;
    startTick_ = GetTickCount();
    JFile file;
    if (file.Open(path_, kAppendText)) {
        file.SeekToEnd();
        const std::string header = "\n\n" + std::string(40, '-') + "\n";
        file.Write(header.data(), header.size());
        // The start tick was set just above, so the first line's elapsed time is zero by
        // construction.
        static const char kFirstLine[] = "00:00:00 : Init Log OK.\n";
        file.Write(kFirstLine, sizeof(kFirstLine) - 1);
        file.Close();
    }
    return 1;
}

ILog* ILog::SetCallback(LogCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = callback;
    return this;
}

std::string FormatTimePrefix(uint32_t seconds) {
    char text[64];
    // Example: 3725 seconds gives 3725/3600 = 1, 125/60 = 2, 3725%60 = 5, so "01:02:05 : ".
    snprintf(text, sizeof(text), "%02d:%02d:%02d : ", static_cast<int>(seconds / 3600),
             static_cast<int>((seconds % 3600) / 60), static_cast<int>(seconds % 60));
    return text;
}

std::string ILog::GetTimePrefix() const {
    // The start tick is copied under the lock and the string is formatted after it is released.
    DWORD start;
    {
        std::lock_guard<std::mutex> guard(lock_);
        start = startTick_;
    }
    return FormatTimePrefix(ElapsedSeconds(GetTickCount(), start));
}

uint64_t ILog::LineNumberInCallback() { return t_lineInCallback; }

void ILog::WriteLine(const char* message) {
    if (!message) return;
    LogCallback callback;
    uint64_t number;
    {
        // Lines from different threads stay whole and in order; the callback
        // runs after the lock is released because it may talk to a window
        // whose thread is itself waiting to log.
        std::lock_guard<std::mutex> guard(lock_);
        callback = callback_;
        // The count grows even when no path is set or the file cannot be opened, so numbers follow
        // the order of calls.
        number = ++linesWritten_;
        JFile file;
        if (!path_.empty() && file.Open(path_, kAppendText)) {
            file.SeekToEnd();
            const std::string prefix =
                FormatTimePrefix(ElapsedSeconds(GetTickCount(), startTick_));
            file.Write(prefix.data(), 10);
            file.Write(message, strlen(message));
            file.Write("\n", 1);
            file.Close();
        }
    }
    if (!callback) return;
    // A callback that logs again numbers its own line inside.
    const uint64_t outer = t_lineInCallback;
    t_lineInCallback = number;
    callback(message);
    t_lineInCallback = outer;
}

void WriteLog(const char* format, ...) {
    // The buffer is on the heap, so this allocation can throw std::bad_alloc, which
    // LogStoppedByError catches.
    std::vector<char> buffer(kMessageBufferSize, '\0');
    va_list args;
    va_start(args, format);
    vsnprintf(buffer.data(), kMessageBufferSize, format, args);
    va_end(args);
    GetLog()->WriteLine(buffer.data());
}

void LogStoppedByError(const char* who, const char* what) noexcept {
    try {
        if (what) WriteLog("%s : stopped by an error : %s.", who, what);
        else WriteLog("%s : stopped by an error.", who);
    } catch (...) {
        // The log needs memory too; the debugger output needs none of ours.
        OutputDebugStringA("Orvane installer : a thread was stopped by an error, and its log line was lost.\n");
    }
}

std::wstring& GetDocumentsPath(std::wstring& out, const std::wstring& subPath, const wchar_t* fileName,
                               int create) {
    wchar_t buffer[MAX_PATH] = {};
    std::wstring path;
    // When no folder is known, path stays empty, so the folder creation and the file name are
    // skipped and out becomes empty.
    if (GetDocumentsFolder(buffer) != kNoFolder) path = PathJoin(buffer, subPath);
    if (!path.empty() && create) CreateDirectories(path);
    if (!path.empty() && fileName) path = PathJoin(path, fileName);
    out = path;
    return out;
}
