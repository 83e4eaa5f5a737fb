// Holds a file for a test, as another program would, until the test lets go:
//   file_holder open PATH HELD RELEASE   a handle without FILE_SHARE_DELETE (what
//                                        Windows' loader keeps on a library it
//                                        loaded: the file can be neither renamed
//                                        nor deleted)
//   file_holder load PATH HELD RELEASE   the file loaded as a library
// HELD and RELEASE name events: the first is set once the file is held, the
// second ends the hold. Nothing outlives kBoundMs.
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kBoundMs = 300000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const std::wstring mode = argv[1];
    const wchar_t* path = argv[2];
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[4]);
    if (!held || !release) return 3;
    HANDLE file = INVALID_HANDLE_VALUE;
    HMODULE library = nullptr;
    if (mode == L"open")
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    else if (mode == L"load")
        library = LoadLibraryW(path);
    if (file == INVALID_HANDLE_VALUE && !library) return 4;
    SetEvent(held);
    WaitForSingleObject(release, kBoundMs);
    if (library) FreeLibrary(library);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    CloseHandle(held);
    CloseHandle(release);
    return 0;
}
