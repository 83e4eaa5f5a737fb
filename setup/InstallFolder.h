// What the install and the uninstall know of an installation folder: the
// full path the system acts on for a typed folder, and whether emptying that
// folder can only remove what an install of this product put there.
#pragma once

#include <string>
#include <vector>

#include "PackageHeader.h"

// The uninstaller's header file an install writes into its folder.
extern const wchar_t kUninstallerHeaderName[];
// The record an install keeps beside its uninstaller of the entries it put
// directly into its folder: UTF-8 text without a byte-order mark, one name a
// line, CRLF; a first line that begins with '#' is a remark, and every later
// line is a name, one that begins with '#' too. A record counts only in a
// folder that also holds the uninstaller header naming the product.
extern const wchar_t kInstallRecordName[];

bool PathExists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
// Two paths name the same folder, ignoring case and trailing separators.
bool SamePath(std::wstring a, std::wstring b);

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
// Own says where the product may go, not what may be removed there: an
// emptying removes only what FolderEmptying names.
enum class FolderVerdict {
    Own,         // missing, empty, holding the product's executable or an
                 // uninstaller header naming the product, or the folder the
                 // ready page offers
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

// ---- What the product wrote into its folder -----------------------------------

// The entries the road itself writes into an installation folder: the
// uninstaller, its header, the record (and the new file it is written to
// first), the pre-install step's sibling-file folder and what the product's
// own steps add there.
std::vector<std::wstring> RoadEntryNames();
// The names the extraction writes into the folder: the package's top-level
// names, the uninstaller and its header.
std::vector<std::wstring> ExtractedEntryNames(const std::vector<std::wstring>& packageNames);

// The names of the entries directly inside folder (a missing folder holds
// none); false when the listing fails.
bool ListFolderEntries(const std::wstring& folder, std::vector<std::wstring>& names);
// The entries of folder whose names are among names, as the folder spells
// them; false when the folder cannot be listed whole (found is then no
// answer).
bool EntriesAmong(const std::wstring& folder, const std::vector<std::wstring>& names,
                  std::vector<std::wstring>& found);

// The names the folder's record holds, each a plain name; false when the
// folder has no record that counts (none, unreadable, or no uninstaller
// header naming the product beside it).
bool ReadInstallRecord(const std::wstring& folder, const PackageHeader& header, std::vector<std::wstring>& names);
// Writes the folder's record: the names given, each once, and its own. The
// record is written whole or not at all: false, with the old record as it
// was and no new file left, when it could not be.
bool WriteInstallRecord(const std::wstring& folder, const std::vector<std::wstring>& names);

// What the emptying before an install removes from the product's folder:
// with a record, the recorded entries and the road's own; without one, the
// entries whose names the package's payload holds at its top and the road's
// own. Every other entry stays.
struct FolderEmptying {
    // The folder was listed whole: without that nothing may go.
    bool listed = false;
    bool recorded = false;               // the folder's record said what goes
    std::vector<std::wstring> remove;    // the names that go
    std::vector<std::wstring> present;   // the entries of those names there now
    // The names among them this install writes again (the extraction's, the
    // record, the product step's folders): an entry of one of these names
    // must be gone before the extraction; any other may stay until the
    // system removes it at the next restart.
    std::vector<std::wstring> rewritten;
    // Entries the package would write over that the record does not name:
    // the install cannot go on in the folder without removing them.
    std::vector<std::wstring> blocking;
};
FolderEmptying PlanFolderEmptying(const std::wstring& folder, const PackageHeader& header,
                                  const std::vector<std::wstring>& packageNames);

// What the uninstall removes from the product's folder: the recorded entries
// and the road's own; without a record, the road's own and the names the
// product's files are known by (its executables and sibling files).
std::vector<std::wstring> UninstallEntryNames(const std::wstring& folder, const PackageHeader& header);

// The names joined for a log line: "a, b, c", or "(none)".
std::string JoinNames(const std::vector<std::wstring>& names);
