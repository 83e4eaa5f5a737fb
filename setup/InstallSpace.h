// The free space an install needs, volume by volume: the installation
// folder's and the temporary folder's, where the unpack step writes a copy
// of the archive before it extracts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One volume an install writes to and what it must have free there.
struct VolumeNeed {
    std::wstring root;    // the volume's root (VolumeRootOf); empty when the system cannot tell
    std::wstring folder;  // the folder the need is for, for the log
    uint64_t neededMB = 0;
};

// The needs of an install of a payload of archiveSize bytes into folder:
// on the folder's volume the figure the Install press asks for
// (NeededFreeSpaceMB); on the temporary folder's volume the archive's copy,
// which both ways of extracting write there. A volume that holds both needs
// both, once: the press's figure for a path with "C:\" already counts one
// copy of the archive on top. The folder's volume comes first.
std::vector<VolumeNeed> InstallSpaceNeeds(uint64_t archiveSize, const std::wstring& folder,
                                          const std::wstring& tempFolder);

// The user's temporary folder as the unpack step finds it; empty when the
// system gives none.
std::wstring UserTempFolder();
