// Paths and files. Every path from a host, a setting or an INI may use "\": FixSlash turns it
// into "/". Relative paths resolve against the host program's folder, never the current
// directory (which is never changed).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace kvo::rtl {

// "\" becomes "/".
std::string FixSlash(std::string_view path);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
bool HasTrailingPathDelimiter(std::string_view path);
// Folder part including the final "/" ("" when none); file part; extension with the dot.
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileDir(std::string_view path);
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
bool IsAbsolutePath(std::string_view path);
// Joins folder and name with exactly one "/".
std::string JoinPath(std::string_view folder, std::string_view name);

// The host program's folder with a trailing "/" (from /proc/self/exe). Tests may override it;
// an empty text restores the real one.
std::string HostProgramDir();
void SetHostProgramDirForTesting(const std::string& dir);

// Full, normalised path ("." and ".." folded, "\" fixed): a relative path resolves against
// base, or the host program's folder when base is empty. A trailing "/" is kept.
std::string ExpandFileName(std::string_view path, std::string_view base = {});

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent (with mode, less the umask); true when it exists
// afterwards. Folders of taxpayer data (logs, pointer files) pass kPrivateFolderMode.
inline constexpr mode_t kPrivateFolderMode = 0700;
bool ForceDirectories(const std::string& path, mode_t mode = 0777);
bool DeleteFile(const std::string& path);
// Fails when `to` already exists: it never replaces a file.
bool RenameFile(const std::string& from, const std::string& to);
// Moves from over to in one step, replacing an existing file (readers see the old file or the
// new one, never a part).
bool ReplaceFile(const std::string& from, const std::string& to);
// Swaps two existing files or folders in one step (readers see one or the other, never none).
bool ExchangePaths(const std::string& a, const std::string& b);
long long FileSize(const std::string& path);   // -1 when missing
// Lists the names (not paths) of the entries of a folder matching a "*"/"?" mask
// (case-insensitive), files only unless directories is set; sorted by name.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask = "*",
                                   bool directories = false);
// The path itself when it exists; else the path whose components match case-insensitively,
// when exactly one such exists; else nullopt.
std::optional<std::string> FindFileCaseInsensitive(const std::string& path);

// Whole file as bytes; EInOutError "Não foi possível ler o arquivo %s." naming the file.
std::string ReadFileBytes(const std::string& path);

// Telling one version of a file from the next (size, modification time, inode), for files
// read once and again only when they change. A missing file is a version of its own.
struct FileStamp {
    bool exists = false;
    off_t size = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && size == o.size && inode == o.inode &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};
// The stamp of the file at path (no expansion: pass the path that is read).
FileStamp StampOf(const std::string& path);
// Whole file decoded to UTF-8 (DecodeText).
std::string ReadTextFile(const std::string& path);
// Writes bytes through a temporary file in the same folder and a rename (atomic replace);
// with mode set the file gets it. EInOutError "Não foi possível gravar o arquivo %s.".
void WriteFileBytes(const std::string& path, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt);
// Many files at once, without waiting for the disk, then, with flush set, one flush of the file
// system for all of them (one wait per file costs a disk round trip each). Each file appears
// whole: a new one is written unnamed in its folder and linked to its name when complete, an
// existing one (or where unnamed files cannot be made) is replaced as WriteFileBytes does; a
// link at a name is replaced, never followed. Mode as WriteFileBytes. Each folder is opened
// once per batch. The paths that could not be written, in order; empty when all were.
std::vector<std::string> WriteFilesBytes(const std::vector<std::pair<std::string, std::string>>& files,
                                         std::optional<mode_t> mode, bool flush = true);
// On this thread, WriteFilesBytes writes new files through a temporary name and a rename as
// well (the way taken where unnamed files cannot be made), so that tests cover both ways.
void UseRenameForNewFilesForTesting(bool use);
// Appends bytes to the file, creating it with mode 0600 (what is appended is log text, taxpayer
// data); one write call per append, O_APPEND, so lines of concurrent writers never interleave.
// A symbolic link at the path is refused. EInOutError as WriteFileBytes.
void AppendFileBytes(const std::string& path, std::string_view bytes);

// A private temporary folder (mode 0700) created with mkdtemp under base (default: the
// user's cache folder "$XDG_CACHE_HOME/trivela" or "~/.cache/trivela", else /tmp).
std::string MakePrivateTempDir(std::string_view prefix, std::string_view base = {});
// Removes a folder tree without following links. Returns false when something remained.
bool RemoveTree(const std::string& path);

}  // namespace kvo::rtl
