// File access by wide path, and the folder functions the whole system uses.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Handles.h"

enum JFileFlags : unsigned {
    E_File_Read = 0x1,
    E_File_Write = 0x2,   // a missing file also gets its parent folders created
    E_File_Text = 0x100,
    E_File_Binary = 0x200,  // only when E_File_Text is not set
};

// Owner of one C runtime stream opened by a wide path. Every user closes it
// explicitly; the destructor also closes a stream that was left open.
class JFile {
public:
    JFile() = default;
    virtual ~JFile();
    JFile(const JFile&) = delete;
    JFile& operator=(const JFile&) = delete;

    // 1 when the stream is open, else 0 with the reason in GetError():
    // -1 for a missing file opened without E_File_Write, else the CRT errno.
    int Open(const std::wstring& path, unsigned flags);
    void Close();
    // Bytes read or written; -1 when not open or the buffer is null.
    int64_t Read(void* buffer, size_t count);
    int64_t Write(const void* buffer, size_t count);
    // 0 on success, -1 on failure or when not open.
    int Seek(int64_t offset, int origin);
    int SeekToBegin() { return Seek(0, SEEK_SET); }
    int SeekToEnd() { return Seek(0, SEEK_END); }
    // Current position or file length; -1 when not open. GetSize keeps the position.
    int64_t Tell();
    int64_t GetSize();
    int GetError() const { return error_; }

private:
    UniqueFile stream_;
    int error_ = 0;
};

// Creates every folder of the path. 0 when the path is longer than 260
// characters, else 1 (single failures, such as existing folders, are ignored).
int CreateDirectories(const std::wstring& path);
// CreateDirectories for the part of a file path up to its last '\'.
int CreateParentDirectories(const std::wstring& filePath);

// The full path of a folder that the system may delete, or the empty text
// when it must not. The path is resolved first (GetFullPathNameW: "." and
// "..", forward slashes, trailing separators), so every refusal applies to
// the folder the path really names: an empty, relative or drive-relative
// path ("C:x", "\x"), a device or verbatim path ("\\.\", "\\?\"), a path
// holding a wildcard, and anything that resolves to a volume or share root.
std::wstring ResolveDeletableFolder(const std::wstring& folder);

// Deletes a folder tree. Refuses (0) what ResolveDeletableFolder refuses;
// 0 when the folder cannot be listed, else 1 even when single entries (a
// read-only file) stay. Links (junctions, symbolic links) are removed as
// links, the folder asked for included: their targets are never entered.
int DeleteDirectory(const std::wstring& folder);

// Deletes the entries directly inside folder whose names are among names
// (compared as the system compares names, without case): a file, a folder
// with its tree, a link as a link; a read-only entry, in the tree too, loses
// that attribute first and goes as well. Each entry is reached by its exact
// name (a name that ends in a dot or a blank keeps it). Every other entry
// stays, and so does the folder itself. A name is only ever a name: one with
// a separator, a wildcard or a stream's colon, or "." and "..", matches
// nothing. False when the folder is refused (what ResolveDeletableFolder
// refuses, or a folder that is itself a link) or cannot be listed; a missing
// folder holds nothing and gives true. remaining: the names of the entries
// asked for that are still there afterwards, as the folder lists them.
bool DeleteFolderEntries(const std::wstring& folder, const std::vector<std::wstring>& names,
                         std::vector<std::wstring>* remaining = nullptr);

// What RemoveFolderEntriesAside did. Paths are relative to the folder.
struct FolderEntriesRemoval {
    // False when the folder is refused (what DeleteFolderEntries refuses) or
    // cannot be listed whole: then nothing was touched.
    bool listed = false;
    // An entry among mustGo that could be neither moved aside nor removed,
    // with the system's error; empty when there was none. When there was one,
    // every entry moved aside went back to its name and nothing was removed.
    std::wstring stuck;
    DWORD stuckError = 0;
    // Entries moved aside that could not be given their names back.
    std::vector<std::wstring> notBack;
    // What stays in the folder until the system removes it at the next
    // restart, and what stays because the system could not be told to.
    std::vector<std::wstring> atRestart;
    std::vector<std::wstring> notScheduled;
};

// Removes the entries directly inside folder whose names are among names, as
// DeleteFolderEntries does, but learns first whether each can go: every such
// entry is moved aside inside the folder (renamed to a fresh name there; the
// system renames a library a program has loaded, though it will not delete
// it), and only once all are aside are they removed. An entry among mustGo
// (what will be written again under its name) that cannot be moved aside
// ends it before anything is removed; it cannot be removed either (the
// system renames and deletes a file under the same right, and a folder it
// will not rename holds an entry in use). An entry that stays afterwards (one
// moved aside that is still in use, one not among mustGo that could be
// neither moved nor removed) is removed by the system at the next restart:
// a folder's entries first, then the folder; a link as a link.
FolderEntriesRemoval RemoveFolderEntriesAside(const std::wstring& folder, const std::vector<std::wstring>& names,
                                              const std::vector<std::wstring>& mustGo);

// True for a name an entry directly inside a folder may have: not empty, not
// "." or "..", no separator, wildcard, colon or control character.
bool IsPlainEntryName(const std::wstring& name);

// Appends the full path of every file below folder (which ends with a
// separator), descending into sub-folders whose names do not begin with '.'
// and never through links. 0, or -1 when the folder cannot be listed.
int ListFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& files);

// In base + subPath, deletes every file and folder tree whose name contains
// pattern, then tries to remove that folder itself. Refuses the paths that
// DeleteDirectory refuses, and a folder that is itself a link.
void DeleteMatchingEntries(const std::wstring& base, const std::wstring& subPath, const std::wstring& pattern);

// Writes a minidump of this process (data segments, the current thread and
// the given exception) to filePath, always overwriting; false when the file
// cannot be created or the dump fails.
bool WriteMiniDump(EXCEPTION_POINTERS* exception, const std::wstring& filePath);
