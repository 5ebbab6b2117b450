// Paths and files over POSIX calls. Relative paths given to the file routines resolve against
// the host program's folder, so nothing here depends on the current directory.
#include "platform/rtl/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::rtl {

namespace {

constexpr char kDelim = '/';

std::string ReadError(const std::string& path) {
    return "Não foi possível ler o arquivo " + path + ".";
}

std::string WriteError(const std::string& path) {
    return "Não foi possível gravar o arquivo " + path + ".";
}

// A relative path names a file in the host program's folder; "" stays "" so that a missing
// setting fails instead of naming the folder itself.
std::string Resolve(const std::string& path) {
    if (path.empty() || IsAbsolutePath(path)) return path;
    return HostProgramDir() + path;
}

// The entry names of the folders FindFileCaseInsensitive has searched, so that looking for a
// file that does not exist (every optional or per-city file) costs a stat of the folder instead
// of reading it again. A listing is used while the folder's identity and change time are what
// they were when it was read, and only when that change time was already in the past then:
// a change in the same clock tick could otherwise leave the change time as it was. A change
// time in whole seconds may come from a coarse file system, whose times are kept longer.
class FolderListings {
public:
    // Calls aVisit with the folder's entry names; false when the folder cannot be read.
    template <class F>
    bool Visit(const std::string& aFolder, F&& aVisit) {
        struct stat st {};
        if (::stat(aFolder.c_str(), &st) != 0) return false;
        {
            std::lock_guard lock(mutex_);
            const auto found = listings_.find(aFolder);
            if (found != listings_.end() && found->second.Matches(st)) {
                aVisit(found->second.names);
                return true;
            }
        }
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (::stat(aFolder.c_str(), &st) != 0) return false;
        Listing listing;
        listing.dev = st.st_dev;
        listing.ino = st.st_ino;
        listing.ctime = st.st_ctim;
        {
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(aFolder.c_str()), ::closedir);
            if (!dir) return false;
            while (const dirent* entry = ::readdir(dir.get())) listing.names.emplace_back(entry->d_name);
        }
        aVisit(listing.names);
        if (Settled(st.st_ctim, now)) {
            std::lock_guard lock(mutex_);
            if (listings_.size() >= kMaxFolders) listings_.clear();
            listings_[aFolder] = std::move(listing);
        }
        return true;
    }

private:
    static constexpr size_t kMaxFolders = 512;
    struct Listing {
        dev_t dev = 0;
        ino_t ino = 0;
        timespec ctime {};
        std::vector<std::string> names;
        bool Matches(const struct stat& aStat) const {
            return aStat.st_dev == dev && aStat.st_ino == ino && aStat.st_ctim.tv_sec == ctime.tv_sec &&
                   aStat.st_ctim.tv_nsec == ctime.tv_nsec;
        }
    };
    // Whether a change time lies far enough before aNow for any later change to show in it.
    static bool Settled(const timespec& aChange, const timespec& aNow) {
        constexpr long long kNs = 1000000000LL;
        const bool fine = aChange.tv_nsec % 10000000 != 0;  // finer than 10 ms
        const long long margin = fine ? 20000000LL : 3 * kNs;
        const long long change = static_cast<long long>(aChange.tv_sec) * kNs + aChange.tv_nsec;
        const long long now = static_cast<long long>(aNow.tv_sec) * kNs + aNow.tv_nsec;
        return change + margin < now;
    }
    std::mutex mutex_;
    std::map<std::string, Listing> listings_;
};

FolderListings& SearchedFolders() {
    static FolderListings listings;
    return listings;
}

// Closes a descriptor on every way out of a scope.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() { Close(); }
    int get() const { return fd_; }
    void Reset(int fd) {
        Close();
        fd_ = fd;
    }
    // Closes now and reports whether the close succeeded (a late write error shows here).
    bool Close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// "*" any run of code points, "?" exactly one; letters compare with ASCII/Latin-1 folding.
bool MatchesMask(std::u32string_view name, std::u32string_view mask) {
    size_t n = 0, m = 0, starM = std::u32string_view::npos, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == U'*') {
            starM = m++;
            starN = n;
        } else if (starM != std::u32string_view::npos) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == U'*') ++m;
    return m == mask.size();
}

std::mutex gHostDirMutex;
std::string gHostDirOverride;

std::string RealHostProgramDir() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        throw EInOutError(ReadError("/proc/self/exe"));
    buf.resize(static_cast<size_t>(n));
    return ExtractFilePath(buf);
}

// Each removal failure seen by the current RemoveTree walk (nftw's callback takes no context).
thread_local int tRemoveFailures = 0;

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
    int rc = (type == FTW_DP || type == FTW_DNR) ? ::rmdir(path) : ::unlink(path);
    if (rc != 0) ++tRemoveFailures;
    return 0;
}

// The user's cache folder for our temporary folders, created 0700; "" when it cannot be made.
std::string UserCacheDir() {
    std::string root;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == kDelim) {
        root = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == kDelim) {
        root = JoinPath(home, ".cache");
    } else {
        return {};
    }
    std::string dir = JoinPath(root, "trivela");
    if (!ForceDirectories(root)) return {};
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return DirectoryExists(dir) ? dir : std::string();
}

}  // namespace

// ---- path texts ---------------------------------------------------------------------

std::string FixSlash(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', kDelim);
    return out;
}

bool HasTrailingPathDelimiter(std::string_view path) {
    return !path.empty() && path.back() == kDelim;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string out(path);
    if (!HasTrailingPathDelimiter(out)) out += kDelim;
    return out;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    // The root keeps its "/": without it the text would name the host's folder instead.
    if (path.size() > 1 && HasTrailingPathDelimiter(path)) path.remove_suffix(1);
    return std::string(path);
}

std::string ExtractFilePath(std::string_view path) {
    size_t slash = path.rfind(kDelim);
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
    size_t slash = path.rfind(kDelim);
    if (slash == std::string_view::npos) return {};
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::string ExtractFileName(std::string_view path) {
    size_t slash = path.rfind(kDelim);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileExt(std::string_view path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind(kDelim);
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    std::string_view stem = path.substr(0, path.size() - ExtractFileExt(path).size());
    return std::string(stem) + std::string(ext);
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == kDelim; }

std::string JoinPath(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    while (!name.empty() && name.front() == kDelim) name.remove_prefix(1);
    return IncludeTrailingPathDelimiter(folder) + std::string(name);
}

// ---- host folder and expansion ------------------------------------------------------

std::string HostProgramDir() {
    {
        std::lock_guard<std::mutex> lock(gHostDirMutex);
        if (!gHostDirOverride.empty()) return gHostDirOverride;
    }
    static const std::string real = RealHostProgramDir();
    return real;
}

void SetHostProgramDirForTesting(const std::string& dir) {
    std::string fixed = dir.empty() ? std::string() : IncludeTrailingPathDelimiter(FixSlash(dir));
    std::lock_guard<std::mutex> lock(gHostDirMutex);
    gHostDirOverride = std::move(fixed);
}

std::string ExpandFileName(std::string_view path, std::string_view base) {
    std::string fixed = FixSlash(path);
    if (fixed.empty()) return {};
    std::string full;
    if (IsAbsolutePath(fixed)) {
        full = fixed;
    } else {
        std::string folder = base.empty() ? HostProgramDir() : ExpandFileName(base);
        full = IncludeTrailingPathDelimiter(folder) + fixed;
    }

    std::vector<std::string_view> parts;
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t slash = rest.find(kDelim);
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }

    std::string out;
    for (std::string_view part : parts) {
        out += kDelim;
        out += part;
    }
    if (out.empty() || HasTrailingPathDelimiter(fixed)) out += kDelim;
    return out;
}

// ---- files and folders --------------------------------------------------------------

bool FileExists(const std::string& path) {
    struct stat st {};
    std::string full = Resolve(path);
    return !full.empty() && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    std::string full = Resolve(path);
    return !full.empty() && ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path, mode_t mode) {
    std::string full = ExcludeTrailingPathDelimiter(Resolve(path));
    if (full.empty()) return false;
    if (DirectoryExists(full)) return true;
    std::string parent = ExtractFileDir(full);
    if (parent != full && !ForceDirectories(parent, mode)) return false;
    // Another process may create it between the check and here; that still counts.
    if (::mkdir(full.c_str(), mode) != 0 && errno != EEXIST) return false;
    return DirectoryExists(full);
}

bool DeleteFile(const std::string& path) {
    std::string full = Resolve(path);
    return !full.empty() && ::unlink(full.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    std::string src = Resolve(from), dst = Resolve(to);
    if (src.empty() || dst.empty()) return false;
    // Like the Windows call it stands for, it never replaces an existing file.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace flag: check, then rename.
    struct stat st {};
    if (::lstat(dst.c_str(), &st) == 0) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
    const std::string src = Resolve(from), dst = Resolve(to);
    if (src.empty() || dst.empty()) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool ExchangePaths(const std::string& a, const std::string& b) {
    const std::string first = Resolve(a), second = Resolve(b);
    if (first.empty() || second.empty()) return false;
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    std::string full = Resolve(path);
    if (full.empty() || ::stat(full.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

std::vector<std::string> ListFiles(const std::string& folder, std::string_view mask,
                                   bool directories) {
    std::vector<std::string> names;
    std::string full = Resolve(folder);
    if (full.empty()) return names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(full.c_str()), ::closedir);
    if (!dir) return names;

    // "*.*" means every entry, with or without a dot, as on the platform these masks come from.
    std::u32string foldedMask = mask == "*.*" ? U"*" : ToCodePoints(AnsiLowerCase(mask));
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, 0) != 0) continue;
        bool isDir = S_ISDIR(st.st_mode);
        if (!(S_ISREG(st.st_mode) || (directories && isDir))) continue;
        if (MatchesMask(ToCodePoints(AnsiLowerCase(name)), foldedMask)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> FindFileCaseInsensitive(const std::string& path) {
    struct stat st {};
    std::string full = Resolve(path);
    if (full.empty()) return std::nullopt;
    if (::lstat(full.c_str(), &st) == 0) return path;

    std::string found = "/";
    std::string_view rest(full);
    while (!rest.empty()) {
        size_t slash = rest.find(kDelim);
        std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;

        std::string exact = JoinPath(found, part);
        if (::lstat(exact.c_str(), &st) == 0) {
            found = std::move(exact);
            continue;
        }
        std::optional<std::string> match;
        bool ambiguous = false;
        const bool listed = SearchedFolders().Visit(found, [&](const std::vector<std::string>& aNames) {
            for (const std::string& name : aNames) {
                if (!SameText(name, part)) continue;
                if (match) ambiguous = true;  // two candidates: no way to tell which is meant
                match = name;
            }
        });
        if (!listed || ambiguous || !match) return std::nullopt;
        found = JoinPath(found, *match);
    }
    return found;
}

// ---- reading and writing ------------------------------------------------------------

std::string ReadFileBytes(const std::string& path) {
    std::string full = Resolve(path);
    FdGuard fd(full.empty() ? -1 : ::open(full.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw EInOutError(ReadError(path));
    std::string bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EInOutError(ReadError(path));
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

std::string ReadTextFile(const std::string& path) { return DecodeText(ReadFileBytes(path)); }

namespace {

// Set on a thread whose batches must take the temporary-and-rename way for every file.
thread_local bool tRenameNewFiles = false;

// The mode a file written over target gets: the explicit one, else the replaced file's own
// (through a link, as the file a reader opens), else the usual 0644.
mode_t FinalMode(int folder, const char* target, std::optional<mode_t> mode) {
    if (mode) return *mode;
    struct stat st {};
    return ::fstatat(folder, target, &st, 0) == 0 ? st.st_mode & 07777 : 0644;
}

// Writes into a temporary name beside target and renames it over target (a reader sees the old
// file or the new one, never a part); flush: wait for the disk before the rename. target and the
// temporary are relative to the folder descriptor (AT_FDCWD with a full path works too); prefix
// is what puts a name in target's folder ("" relative to a folder descriptor).
bool WriteReplacing(int folder, const std::string& prefix, const std::string& target,
                    std::string_view bytes, std::optional<mode_t> mode, bool flush) {
    const mode_t finalMode = FinalMode(folder, target.c_str(), mode);

    // A short fixed stem: a name near the length limit still leaves room for the suffix. The
    // suffix is the process and a counter of its own, created exclusively as mkostemp does
    // (a name an earlier process left behind is skipped), without drawing random names: a
    // batch writes thousands of files this way.
    static std::atomic<unsigned long long> gTemporarios{0};
    const std::string stem = prefix + ".trivela-" + std::to_string(::getpid()) + "-";
    std::string temp;
    int aberto = -1;
    for (int tentativa = 0; tentativa < 64 && aberto < 0; ++tentativa) {
        temp = stem + std::to_string(gTemporarios.fetch_add(1, std::memory_order_relaxed));
        aberto = ::openat(folder, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (aberto < 0 && errno != EEXIST) break;
    }
    FdGuard fd(aberto);
    if (fd.get() < 0) return false;
    bool ok = ::fchmod(fd.get(), finalMode) == 0 && WriteAll(fd.get(), bytes) &&
              (!flush || ::fsync(fd.get()) == 0);
    ok = fd.Close() && ok;
    if (!ok || ::renameat(folder, temp.c_str(), folder, target.c_str()) != 0) {
        ::unlinkat(folder, temp.c_str(), 0);
        return false;
    }
    return true;
}

// How a file of a batch went by the unnamed-file way.
enum class Unnamed { Written, TakeRename, Unavailable };

// Writes a file that does not exist yet as an unnamed file in the folder and links it to its
// name once complete: the name appears with the whole content, without a temporary name and a
// rename (about a fifth of the cost of a small new file). The link fails when the name exists
// meanwhile (also as a link, never followed): that file then takes the rename.
Unnamed WriteLinking(int folder, const std::string& name, std::string_view bytes, mode_t mode) {
    FdGuard fd(::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        // A file system or kernel without unnamed files.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Unnamed::Unavailable;
        return Unnamed::TakeRename;
    }
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), bytes)) return Unnamed::TakeRename;
    // Linking through /proc needs no privilege (linking the descriptor itself does).
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // A late write error at the close: the rename then replaces what the name shows.
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return fd.Close() ? Unnamed::Written : Unnamed::TakeRename;
    // Any other failure (no /proc above all) would repeat for every file.
    return errno == EEXIST ? Unnamed::TakeRename : Unnamed::Unavailable;
}

// The folders a batch writes into, each opened once: every file is then created relative to its
// folder's descriptor instead of looking up the whole path again. A batch rarely spans more
// than a few folders; past kMax, all are closed and opened again on demand.
class BatchFolders {
public:
    // The descriptor of the folder part of path as written ("" is the host program's folder);
    // -1 when it cannot be opened.
    int Open(const std::string& folderText) {
        if (folders_.size() >= kMax && folders_.find(folderText) == folders_.end()) folders_.clear();
        auto [it, added] = folders_.try_emplace(folderText, -1);
        if (added) it->second.Reset(OpenFolder(folderText));
        return it->second.get();
    }

private:
    static constexpr size_t kMax = 16;
    // Only a folder not seen before is resolved against the host program's folder, which
    // fails without /proc: its files are then the batch's failures, as any other.
    static int OpenFolder(const std::string& folderText) {
        try {
            const std::string full = folderText.empty() ? HostProgramDir() : Resolve(folderText);
            return ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        } catch (const EInOutError&) {
            return -1;
        }
    }
    std::map<std::string, FdGuard> folders_;
};

}  // namespace

void WriteFileBytes(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
    const std::string full = Resolve(path);
    if (full.empty() || !WriteReplacing(AT_FDCWD, ExtractFilePath(full), full, bytes, mode, true))
        throw EInOutError(WriteError(path));
}

void UseRenameForNewFilesForTesting(bool use) { tRenameNewFiles = use; }

namespace {

// Files [begin, end) of a batch, in order: the paths that could not be written go to failed,
// the last one written to written. renameNewFiles: the testing switch of the calling thread.
void WriteBatchPart(const std::vector<std::pair<std::string, std::string>>& files, size_t begin,
                    size_t end, std::optional<mode_t> mode, bool renameNewFiles,
                    std::vector<std::string>& failed, std::string& written) {
    BatchFolders folders;
    bool linking = !renameNewFiles;
    for (size_t i = begin; i < end; ++i) {
        const auto& [path, bytes] = files[i];
        const std::string name = ExtractFileName(path);
        const int folder = name.empty() ? -1 : folders.Open(ExtractFilePath(path));
        bool ok = folder >= 0;
        if (ok) {
            // A name that exists (a link too, never followed) takes the rename at once. The
            // check costs little: the link would look the name up anyway, and it saves writing
            // an unnamed file in vain when a batch is written again.
            struct stat st {};
            Unnamed how = Unnamed::TakeRename;
            if (linking && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
                errno == ENOENT) {
                how = WriteLinking(folder, name, bytes, mode.value_or(0644));
                if (how == Unnamed::Unavailable) linking = false;
            }
            ok = how == Unnamed::Written || WriteReplacing(folder, {}, name, bytes, mode, false);
        }
        if (ok) {
            written = path;
        } else {
            failed.push_back(path);
        }
    }
}

// From this many files on, a batch is written by two threads, each half in order: the file
// system's work per file (creating, linking) is mostly waiting on locks and metadata, and two
// writers finish a batch of small files in about 60 % of the time of one.
constexpr size_t kParallelBatchFiles = 64;

}  // namespace

std::vector<std::string> WriteFilesBytes(const std::vector<std::pair<std::string, std::string>>& files,
                                         std::optional<mode_t> mode, bool flush) {
    std::vector<std::string> failed;
    std::string written;
    size_t half = files.size();
    std::vector<std::string> secondFailed;
    std::string secondWritten;
    std::exception_ptr secondError;
    std::thread second;
    if (files.size() >= kParallelBatchFiles) {
        half = files.size() / 2;
        try {
            second = std::thread([&, renameNewFiles = tRenameNewFiles] {
                try {
                    WriteBatchPart(files, half, files.size(), mode, renameNewFiles, secondFailed, secondWritten);
                } catch (...) {
                    secondError = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            half = files.size();  // no thread to be had: this one writes the whole batch
        }
    }
    try {
        WriteBatchPart(files, 0, half, mode, tRenameNewFiles, failed, written);
    } catch (...) {
        if (second.joinable()) second.join();
        throw;
    }
    if (second.joinable()) {
        second.join();
        if (secondError) std::rethrow_exception(secondError);
        failed.insert(failed.end(), secondFailed.begin(), secondFailed.end());
        if (!secondWritten.empty()) written = secondWritten;
    }
    if (flush && !written.empty()) {
        FdGuard fd(::open(Resolve(written).c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::syncfs(fd.get()) != 0) {
            for (const auto& file : files)
                if (std::find(failed.begin(), failed.end(), file.first) == failed.end())
                    failed.push_back(file.first);
        }
    }
    return failed;
}

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    FileStamp stamp;
    if (::stat(path.c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.size = info.st_size;
        stamp.inode = info.st_ino;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

void AppendFileBytes(const std::string& path, std::string_view bytes) {
    std::string full = Resolve(path);
    // A link planted at the path is refused, never followed.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    FdGuard fd(full.empty() ? -1 : ::open(full.c_str(), kFlags, 0600));
    if (fd.get() < 0 || !WriteAll(fd.get(), bytes) || !fd.Close())
        throw EInOutError(WriteError(path));
}

// ---- temporary folders --------------------------------------------------------------

std::string MakePrivateTempDir(std::string_view prefix, std::string_view base) {
    std::string folder(base);
    if (folder.empty()) folder = UserCacheDir();
    if (folder.empty()) folder = "/tmp";
    folder = Resolve(folder);

    // The prefix names one folder: a "/" in it must not reach another place.
    std::string name(prefix);
    std::replace(name.begin(), name.end(), kDelim, '_');
    std::string tmpl = JoinPath(folder, name + "XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr)
        throw EInOutError("Não foi possível criar uma pasta temporária em " + folder + ".");
    return tmpl;
}

bool RemoveTree(const std::string& path) {
    std::string full = Resolve(path);
    if (full.empty()) return false;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) return errno == ENOENT;
    tRemoveFailures = 0;
    // FTW_PHYS: links are removed, never followed. FTW_DEPTH: contents before their folder.
    int rc = ::nftw(full.c_str(), RemoveEntry, 16, FTW_PHYS | FTW_DEPTH);
    return rc == 0 && tRemoveFailures == 0 && ::lstat(full.c_str(), &st) != 0;
}

}  // namespace kvo::rtl
