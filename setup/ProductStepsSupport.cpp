/*
 * Turns ShellExecuteExW's two ways of failing into one error value, bounds the wait on a started
 * program with a terminate-and-log fallback, and reads registry texts through the wide API with a
 * buffer that grows when the value is longer.
 */
#include "ProductStepsSupport.h"

#include <shellapi.h>

#include <vector>

#include "Log.h"

ShellStartResult StartShellProgram(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
                                   int show) {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = show;
    ShellStartResult result;
    const BOOL ok = ShellExecuteExW(&info);
    // Read straight after the call, before the handle reset or any other call can change it.
    const DWORD error = GetLastError();
    // The handle is owned whatever the shell reported, so it is never leaked.
    result.process.reset(info.hProcess);
    result.started = ok && reinterpret_cast<INT_PTR>(info.hInstApp) > 32;
    // A shell value up to 32 stands for the error when the call itself succeeded.
    if (!result.started) result.error = ok ? static_cast<DWORD>(reinterpret_cast<INT_PTR>(info.hInstApp)) : error;
    return result;
}

bool WaitForProgramEnd(HANDLE process, DWORD timeoutMs, const char* name, DWORD& exitCode) {
    if (!process) return false;
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process, &code)) exitCode = code;
        return true;
    }
    // Ended with exit code 0; the follow-up wait's result is not checked, so false is returned
    // whether or not the process is gone by then.
    TerminateProcess(process, 0);
    WaitForSingleObject(process, kTerminateWaitMs);
    WriteLog("%s did not end within %lu ms; ended.\n", name, static_cast<unsigned long>(timeoutMs));
    return false;
}

std::wstring ReadWideRegString(HKEY key, const wchar_t* name) {
    if (!key) return {};
    std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0;
        // One character is kept back for the NUL stored data may lack.
        DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        const LONG result =
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
        if (result == ERROR_MORE_DATA) {
            // bytes now holds the size the value needs; the buffer becomes that many characters
            // plus two so the held-back one is still spare. Example: 1000 bytes gives 502
            // characters, offering 1002 bytes next time. After three tries, for example while the
            // value keeps growing, the result is empty.
            buffer.assign(bytes / sizeof(wchar_t) + 2, L'\0');
            continue;
        }
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
        const size_t count = bytes / sizeof(wchar_t);
        size_t length = 0;
        while (length < count && buffer[length]) ++length;
        return std::wstring(buffer.data(), length);
    }
    return {};
}
