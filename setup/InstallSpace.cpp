#include "InstallSpace.h"

#include <windows.h>

#include "InstallFolder.h"
#include "SetupDlg.h"
#include "SystemInfo.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The archive's copy in whole MiB, a part MiB counted whole.
uint64_t ArchiveCopyMB(uint64_t archiveSize) { return (archiveSize + kMiB - 1) / kMiB; }

}  // namespace

std::vector<VolumeNeed> InstallSpaceNeeds(uint64_t archiveSize, const std::wstring& folder,
                                          const std::wstring& tempFolder) {
    std::vector<VolumeNeed> needs;
    needs.push_back({VolumeRootOf(folder), folder, NeededFreeSpaceMB(archiveSize, folder)});
    const std::wstring tempRoot = VolumeRootOf(tempFolder);
    const bool sameVolume = !tempRoot.empty() && SamePath(tempRoot, needs[0].root);
    if (!sameVolume) {
        needs.push_back({tempRoot, tempFolder, ArchiveCopyMB(archiveSize)});
    } else if (folder.find(L"C:\\") == std::wstring::npos) {
        needs[0].neededMB += ArchiveCopyMB(archiveSize);
    }
    return needs;
}

std::wstring UserTempFolder() {
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return {};
    return buffer;
}
