// What the install and the uninstall know of an installation folder: the
// full path the system acts on for a typed folder, and whether emptying that
// folder can only remove what an install of this product put there.
#pragma once

#include <string>

#include "PackageHeader.h"

// The uninstaller's header file an install writes into its folder.
extern const wchar_t kUninstallerHeaderName[];

bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// Two paths name the same folder, ignoring case and trailing separators.
bool SamePath(std::wstring a, std::wstring b);

// The folder the header names below Program Files, or empty.
std::wstring DefaultInstallFolder(const PackageHeader& header);
// The folder the ready page offers first: the maker's and the product's
// folders below Program Files, or empty.
std::wstring OfferedInstallFolder(const PackageHeader& header);

// True for the two forms of a full folder path: a drive with its root
// (X:\...) and a share (\\server\share...). A drive-relative (C:foo) or
// rooted (\foo) path depends on the process's current folders; device forms
// (\\?\, \\.\) are refused too.
bool IsFullFolderPath(const std::wstring& path);

// The one spelling of a typed folder that the install judges, empties, logs
// and registers: what the system itself makes of the text (GetFullPathNameW:
// "." and "..", forward and doubled separators, the trailing blanks and dots
// the system drops from the last name), short names of the part that exists
// made long, no trailing separator but a root's. Empty for a text that is not
// a full folder path, holds a wildcard, a stream's colon or a control
// character, or still holds a name ending in a blank or a dot (a name the
// system reads one way at its end and another way inside a path).
std::wstring ResolveFolderPath(const std::wstring& typed);

// True for a volume or share root, a known folder of the system or of the
// user (Windows and its system folders, both views of Program Files and
// Common Files, ProgramData, the profiles and the profile, Desktop,
// Documents, Downloads, Music, Pictures, Videos, the public ones, the
// application-data roots, the Start menus) and every folder above one of
// them. folder is a resolved path; the folder a link in its path leads to is
// judged too.
bool IsProtectedFolder(const std::wstring& folder);

// Why a folder is or is not the product's own; the judgement of both roads.
enum class FolderVerdict {
    Own,         // missing, empty, holding the product's executable or an
                 // uninstaller header naming the product, or the default folder
    Unresolved,  // no folder ResolveFolderPath accepts
    Protected,   // IsProtectedFolder
    NotAFolder,  // a file
    Link,        // a junction or symbolic link: its target is another folder
    Unlistable,  // its listing failed for a reason other than "no files"
    Foreign,     // it holds other files
};
const char* FolderVerdictName(FolderVerdict verdict);
// The folder's verdict, judged on its resolved path. A plain "uninstall.exe"
// proves nothing: many programs have one.
FolderVerdict JudgeFolder(const std::wstring& folder, const PackageHeader& header);
// JudgeFolder gives Own: emptying the folder can only remove what an earlier
// install of this product put there.
bool IsProductsOwnFolder(const std::wstring& folder, const PackageHeader& header);

// The product's sub-folder inside a resolved folder, resolved; empty when it
// cannot be named or is the folder itself.
std::wstring ProductSubFolder(const std::wstring& folder, const PackageHeader& header);
// True when an install may use the folder: it is the product's own, or the
// product's sub-folder inside it is (the road takes that one then).
bool ProductCanUseFolder(const std::wstring& folder, const PackageHeader& header);
