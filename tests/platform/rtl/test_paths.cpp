/*
 * Exercises the path text functions, the host folder setting and the file operations of kvo::rtl.
 * The text tests are tables of input and expected output that create no files. The file tests
 * share a fixture that makes a fresh folder, points the host folder at it and undoes both
 * afterwards; the host folder is state outside the fixture, so whoever sets it must also withdraw
 * it. State is mostly prepared and checked with std::filesystem, Slurp and Put, so that a function
 * under test seldom vouches for itself. The batch-writing tests run once for each way of creating
 * a new file.
 */
#include "platform/rtl/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/rtl/errors.h"

namespace fs = std::filesystem;
using namespace kvo::rtl;

namespace {

// A file that cannot be opened yields an empty string, so comparing with non-empty bytes also
// shows that the file is there.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, destroyed at the end of its statement: the bytes are flushed and the
// file closed before the next call looks at it. An existing file is truncated.
void Put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh folder per test (made with the standard library, not the code under test) and the
// host folder pointed at it.
class PathsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "paths-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the buffer, so dir_ may take the string
        // only after this call. A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        SetHostProgramDirForTesting(dir_.string());
    }
    void TearDown() override {
        // The override is withdrawn first, so that later tests do not resolve relative paths
        // against a removed folder.
        SetHostProgramDirForTesting("");
        fs::remove_all(dir_);
    }
    // rel must be relative: operator/ drops dir_ when its right side is an absolute path.
    std::string At(const std::string& rel) const { return (dir_ / rel).string(); }

    fs::path dir_;
};

}  // namespace

TEST(PathsText, OneArgumentCases) {
    struct Case {
        std::string (*fn)(std::string_view);
        const char* name;
        std::string in, out;
    };
    // The root "/" is kept by ExcludeTrailingPathDelimiter and ExtractFileDir, since stripping it
    // would turn an absolute path into an empty one. ExtractFilePath keeps the final delimiter
    // ("/a/") where ExtractFileDir drops it ("/a"). Only the last dot of the file name starts the
    // extension, so "a/b.tar.gz" gives ".gz", and the dot in the folder name of "a.d/b" gives
    // nothing.
    const Case cases[] = {
        {FixSlash, "FixSlash", "C:\\Arquivos\\Esquemas\\", "C:/Arquivos/Esquemas/"},
        {IncludeTrailingPathDelimiter, "Include", "a", "a/"},
        {IncludeTrailingPathDelimiter, "Include", "a/", "a/"},
        {IncludeTrailingPathDelimiter, "Include", "", "/"},
        {ExcludeTrailingPathDelimiter, "Exclude", "a/b/", "a/b"},
        {ExcludeTrailingPathDelimiter, "Exclude", "a", "a"},
        {ExcludeTrailingPathDelimiter, "Exclude", "/", "/"},
        {ExtractFilePath, "Path", "/a/b.xml", "/a/"},
        {ExtractFilePath, "Path", "b.xml", ""},
        {ExtractFileDir, "Dir", "/a/b.xml", "/a"},
        {ExtractFileDir, "Dir", "/b.xml", "/"},
        {ExtractFileDir, "Dir", "b.xml", ""},
        {ExtractFileName, "Name", "/a/b.xml", "b.xml"},
        {ExtractFileName, "Name", "/a/", ""},
        {ExtractFileExt, "Ext", "a/b.tar.gz", ".gz"},
        {ExtractFileExt, "Ext", "a.d/b", ""},
        {ExtractFileExt, "Ext", "b.", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.name << "(\"" << c.in << "\")";

    EXPECT_TRUE(HasTrailingPathDelimiter("a/"));
    // An empty path has no trailing delimiter, yet including one turns it into "/", the root, as
    // the table shows. Callers must check for empty paths beforehand if that matters.
    EXPECT_FALSE(HasTrailingPathDelimiter(""));
    EXPECT_TRUE(IsAbsolutePath("/a"));
    EXPECT_FALSE(IsAbsolutePath("a/b"));
}

TEST(PathsText, TwoArgumentCases) {
    struct Case {
        std::string (*fn)(std::string_view, std::string_view);
        const char* name;
        std::string a, b, out;
    };
    // ChangeFileExt adds the extension where the file name has none: the dot in "a.d/lote" belongs
    // to the folder and stays. JoinPath leaves one delimiter between its parts, so "a/" and "/b"
    // give "a/b", and with an empty first part it adds none, so that "b" stays relative.
    const Case cases[] = {
        {ChangeFileExt, "ChangeFileExt", "/a/lote.xml", ".txt", "/a/lote.txt"},
        {ChangeFileExt, "ChangeFileExt", "a.d/lote", ".xml", "a.d/lote.xml"},
        {ChangeFileExt, "ChangeFileExt", "lote.xml", "", "lote"},
        {JoinPath, "JoinPath", "a/", "/b", "a/b"},
        {JoinPath, "JoinPath", "a", "b", "a/b"},
        {JoinPath, "JoinPath", "", "b", "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fn(c.a, c.b), c.out) << c.name << "(\"" << c.a << "\", \"" << c.b << "\")";
}

TEST(PathsExpand, FoldsDotsFixesSlashesKeepsTrailingDelimiter) {
    SetHostProgramDirForTesting("/host/app");
    struct Case {
        std::string path, base, out;
    };
    // A relative path goes behind the base, and a relative or empty base behind the host folder:
    // "x" in "rel" becomes "/host/app/rel/x". Dots are folded after that, so "..\\x\\" in
    // "/base/sub" gives "/base/x/", with its trailing delimiter kept. Steps above the root stay at
    // "/", and an empty path stays empty instead of naming the base.
    const Case cases[] = {
        {"a/../b.xml", "/base", "/base/b.xml"},
        {"..\\x\\", "/base/sub", "/base/x/"},
        {"a/b/..", "/base", "/base/a"},
        {"/a/./b//c", "", "/a/b/c"},
        {"/../..", "", "/"},
        {"Esquemas\\nfse.xsd", "", "/host/app/Esquemas/nfse.xsd"},
        {"x", "rel", "/host/app/rel/x"},
        {".", "", "/host/app"},
        {"", "/base", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandFileName(c.path, c.base), c.out) << c.path << " in " << c.base;
    // No fixture cleans up after this test. A failed EXPECT does not leave the test, so this line
    // is reached even when a row fails.
    SetHostProgramDirForTesting("");
}

TEST(PathsHost, RealFolderAndOverride) {
    // On Linux this link names the running program. Joining an empty path to the parent appends
    // the delimiter with which HostProgramDir ends its result.
    std::string real = (fs::read_symlink("/proc/self/exe").parent_path() / "").string();
    EXPECT_EQ(HostProgramDir(), real);
    SetHostProgramDirForTesting("C:\\host");
    // The override goes through the same normalisation as other paths: backslashes are turned and
    // the missing trailing delimiter is added.
    EXPECT_EQ(HostProgramDir(), "C:/host/");
    SetHostProgramDirForTesting("");
    EXPECT_EQ(HostProgramDir(), real);
}

TEST_F(PathsFiles, RelativePathsResolveAgainstHostFolder) {
    // Written by relative name and read back by absolute path, which shows that the host folder,
    // not the working directory, is the base.
    WriteFileBytes("rel.txt", "x");
    EXPECT_EQ(Slurp(dir_ / "rel.txt"), "x");
    EXPECT_TRUE(FileExists("rel.txt"));
    EXPECT_EQ(FileSize("rel.txt"), 1);
    EXPECT_EQ(FileSize("missing.txt"), -1);
    // An empty name must not expand to the host folder, which exists here and would make
    // DirectoryExists true.
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST_F(PathsFiles, ForceDirectoriesNested) {
    EXPECT_TRUE(ForceDirectories(At("a/b/c/")));
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    // A folder that already exists counts as success.
    EXPECT_TRUE(ForceDirectories(At("a/b")));
    // With a plain file in the middle of the path the folder cannot be made; the function reports
    // that by returning false, not by throwing.
    Put(dir_ / "file", "x");
    EXPECT_FALSE(ForceDirectories(At("file/sub")));
    EXPECT_FALSE(ForceDirectories(""));
}

TEST_F(PathsFiles, FindFileCaseInsensitive) {
    Put(dir_ / "Esquemas/NFSe_v2.xsd", "");
    Put(dir_ / "Esquemas/Relatório.xml", "");
    // These twins need a file system that tells case apart; elsewhere the second Put would
    // overwrite the first file.
    Put(dir_ / "dup/A.txt", "");
    Put(dir_ / "dup/a.txt", "");
    struct Case {
        std::string query;
        std::optional<std::string> found;
    };
    // Folder names are matched without case as well as the file name, and folding covers letters
    // outside ASCII: "RELATÓRIO" finds "Relatório". The result has the spelling on disk, and the
    // relative query of the last row comes back as an absolute path.
    const Case cases[] = {
        {At("Esquemas/NFSe_v2.xsd"), At("Esquemas/NFSe_v2.xsd")},
        {At("ESQUEMAS/nfse_V2.XSD"), At("Esquemas/NFSe_v2.xsd")},
        {At("esquemas/RELATÓRIO.XML"), At("Esquemas/Relatório.xml")},
        {At("dup/a.txt"), At("dup/a.txt")},  // the exact name wins over its twin
        {At("DUP/A.TXT"), std::nullopt},     // two candidates
        {At("Esquemas/outro.xsd"), std::nullopt},
        {"esquemas/nfse_v2.xsd", At("Esquemas/NFSe_v2.xsd")},
    };
    for (const Case& c : cases) EXPECT_EQ(FindFileCaseInsensitive(c.query), c.found) << c.query;
}

// A folder searched once is searched again as it is now: files added, twinned or removed after
// the first search are seen, also when the folder had not changed for a while before it.
TEST_F(PathsFiles, FindFileCaseInsensitiveSeesLaterChanges) {
    fs::create_directories(dir_ / "Templates");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the folder's change is past
    const std::string query = At("Templates/LOTE.XML");
    EXPECT_EQ(FindFileCaseInsensitive(query), std::nullopt);
    // Asking again gives a remembered listing the chance to answer before the folder changes.
    EXPECT_EQ(FindFileCaseInsensitive(query), std::nullopt);
    Put(dir_ / "Templates/lote.xml", "");
    EXPECT_EQ(FindFileCaseInsensitive(query), At("Templates/lote.xml"));
    Put(dir_ / "Templates/Lote.xml", "");
    // lote.xml and Lote.xml both match LOTE.XML without case and neither matches it exactly, so
    // there is no single answer. Removing one makes the other unique again.
    EXPECT_EQ(FindFileCaseInsensitive(query), std::nullopt);
    fs::remove(dir_ / "Templates/lote.xml");
    EXPECT_EQ(FindFileCaseInsensitive(query), At("Templates/Lote.xml"));
}

TEST_F(PathsFiles, ListFilesByMask) {
    for (const char* name : {"b.XML", "a.xml", "ação.txt", "README"}) Put(dir_ / name, "");
    fs::create_directory(dir_ / "sub.xml");
    struct Case {
        std::string mask;
        bool directories;
        std::vector<std::string> names;
    };
    // Names come back in byte order, so "README" precedes "a.xml", and "ação.txt" follows it.
    // Masks ignore case, "*.*" also takes a name without a dot, and "?" stands for one character,
    // not one byte: in "AÇ?O.*" it covers the two bytes of "ã".
    const Case cases[] = {
        {"*.xml", false, {"a.xml", "b.XML"}},
        {"*.xml", true, {"a.xml", "b.XML", "sub.xml"}},
        {"*.*", false, {"README", "a.xml", "ação.txt", "b.XML"}},
        {"AÇ?O.*", false, {"ação.txt"}},
        {"?.xml", false, {"a.xml", "b.XML"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ListFiles(dir_.string(), c.mask, c.directories), c.names) << c.mask;
    // A missing folder gives an empty list, not an exception.
    EXPECT_TRUE(ListFiles(At("missing")).empty());
}

TEST_F(PathsFiles, DeleteAndRenameNeverReplace) {
    Put(dir_ / "a", "A");
    Put(dir_ / "b", "B");
    // The refused rename must leave both files alone; the next rename succeeds only because "a" is
    // still there.
    EXPECT_FALSE(RenameFile(At("a"), At("b")));
    EXPECT_EQ(Slurp(dir_ / "b"), "B");
    EXPECT_TRUE(RenameFile(At("a"), At("c")));
    EXPECT_EQ(Slurp(dir_ / "c"), "A");
    EXPECT_TRUE(DeleteFile(At("c")));
    // The file went with the first call, and deleting a missing file is reported as failure.
    EXPECT_FALSE(DeleteFile(At("c")));
}

TEST_F(PathsFiles, ReplaceFileTakesThePlaceOfAnExistingFile) {
    Put(dir_ / "novo", "N");
    Put(dir_ / "alvo", "velho");
    // Unlike RenameFile, an existing target is no obstacle here.
    EXPECT_TRUE(ReplaceFile(At("novo"), At("alvo")));
    EXPECT_EQ(Slurp(dir_ / "alvo"), "N");
    EXPECT_FALSE(ReplaceFile(At("novo"), At("alvo")));  // the source is gone
}

TEST_F(PathsFiles, ReadRoundTripAndMissingFile) {
    // The length 6 keeps the zero byte, at which a string built from the plain literal would end.
    // Zero, 0xFF and CR LF would each reveal a text conversion on the way.
    const std::string bytes("a\0b\xff\r\n", 6);
    WriteFileBytes(At("f.bin"), bytes);
    EXPECT_EQ(ReadFileBytes(At("f.bin")), bytes);
    // 0xE7 opens a three-byte sequence in UTF-8, but 0xE3 is no continuation byte. The text is
    // therefore not UTF-8, and ReadTextFile converts it.
    Put(dir_ / "latin.txt", "a\xe7\xe3o");  // Windows-1252 "ação"
    EXPECT_EQ(ReadTextFile(At("latin.txt")), "ação");
    try {
        ReadFileBytes(At("missing.xml"));
        // Reached only if nothing was thrown; FAIL then leaves the test. An exception of another
        // type would pass the catch below and fail the test too.
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Não foi possível ler o arquivo " + At("missing.xml") + ".");
    }
    // POSIX lets a folder be opened for reading, so the failure may show only at the read; it must
    // still raise instead of giving empty content.
    EXPECT_THROW(ReadFileBytes(dir_.string()), EInOutError);
}

TEST_F(PathsFiles, WriteReplacesAndAppliesMode) {
    Put(dir_ / "f", "old");
    // 0640 differs from the 0644 that a new file gets, so a lost mode would show.
    fs::permissions(dir_ / "f", fs::perms(0640));
    WriteFileBytes(At("f"), "new");
    EXPECT_EQ(Slurp(dir_ / "f"), "new");
    EXPECT_EQ(fs::status(dir_ / "f").permissions(), fs::perms(0640));  // kept when not given
    WriteFileBytes(At("f"), "newer", 0600);
    EXPECT_EQ(Slurp(dir_ / "f"), "newer");
    EXPECT_EQ(fs::status(dir_ / "f").permissions(), fs::perms(0600));
}

// One file that cannot be written is named and does not keep the others from being written.
TEST_F(PathsFiles, WriteManyNamesTheFilesThatFailed) {
    Put(dir_ / "a", "old");
    const std::vector<std::pair<std::string, std::string>> files{
        {At("a"), "1"}, {At("missing/b"), "2"}, {At("c"), "3"}};
    // The folder "missing" is not created on the way, so "missing/b" fails. The call returns the
    // failed paths and does not throw.
    EXPECT_EQ(WriteFilesBytes(files, 0600), std::vector<std::string>{At("missing/b")});
    EXPECT_EQ(Slurp(dir_ / "a"), "1");
    EXPECT_EQ(Slurp(dir_ / "c"), "3");
    EXPECT_EQ(fs::status(dir_ / "c").permissions(), fs::perms(0600));
}

// The two ways a batch writes a new file: linked from an unnamed file, or renamed from a
// temporary name (where unnamed files cannot be made).
class PathsWriteMany : public PathsFiles, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<std::string> Write(const std::vector<std::pair<std::string, std::string>>& files,
                                   std::optional<mode_t> mode) {
        // This switch outlasts the call and is therefore set back to false below, before the next
        // test can write. The parameter is false for the unnamed file and true for the rename.
        UseRenameForNewFilesForTesting(GetParam());
        std::vector<std::string> failed = WriteFilesBytes(files, mode);
        UseRenameForNewFilesForTesting(false);
        return failed;
    }
    // A directory iterator promises no order, hence the set. Listing the whole folder also exposes
    // leftover temporaries, whose names the tests do not know.
    std::set<std::string> Names(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }
};

// The lambda puts the way of writing into the test's name, where the default would be a bare
// index.
INSTANTIATE_TEST_SUITE_P(Ways, PathsWriteMany, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rename" : "Unnamed"; });

// New and existing targets in two folders, one given relative to the host folder: each ends
// with exactly its new bytes, a link at a name is replaced and its file left alone, the
// failures are named, and no temporary is left anywhere.
TEST_P(PathsWriteMany, EveryTargetEndsWhole) {
    // Far longer than its one-byte replacement, so any old bytes left behind would show in the
    // comparison.
    Put(dir_ / "velho", std::string(4096, 'v'));
    Put(dir_ / "fora/alvo", "alvo");
    fs::create_symlink(dir_ / "fora/alvo", dir_ / "link");
    fs::create_directories(dir_ / "sub");
    fs::create_directories(dir_ / "pasta/dentro");  // a folder cannot be replaced by a file
    // The failures stand fourth and sixth, between files that succeed, and are expected back in
    // the batch's order.
    EXPECT_EQ(Write({{At("novo"), "N"},
                     {At("velho"), "V"},
                     {At("link"), "L"},
                     {At("missing/x"), "X"},
                     {"sub/rel", "R"},
                     {At("pasta"), "P"},
                     {At("sub/abs"), "A"}},
                    0600),
              (std::vector<std::string>{At("missing/x"), At("pasta")}));

    const std::pair<const char*, const char*> expected[] = {
        {"novo", "N"}, {"velho", "V"}, {"link", "L"}, {"sub/rel", "R"}, {"sub/abs", "A"}};
    for (const auto& [name, bytes] : expected) {
        // Slurp and fs::status follow links, so only this check shows that the name itself is no
        // longer one.
        EXPECT_FALSE(fs::is_symlink(dir_ / name)) << name;
        EXPECT_EQ(Slurp(dir_ / name), bytes) << name;
        EXPECT_EQ(fs::status(dir_ / name).permissions(), fs::perms(0600)) << name;
    }
    // A write through the link would have left "L" here.
    EXPECT_EQ(Slurp(dir_ / "fora/alvo"), "alvo");
    EXPECT_EQ(Names(dir_), (std::set<std::string>{"novo", "velho", "link", "fora", "sub", "pasta"}));
    EXPECT_EQ(Names(dir_ / "sub"), (std::set<std::string>{"rel", "abs"}));
    EXPECT_EQ(Names(dir_ / "pasta"), std::set<std::string>{"dentro"});
}

// A batch large enough to be written by two threads: every file of both halves ends whole, and
// the failures of both halves are named in the batch's order.
TEST_P(PathsWriteMany, ALargeBatchEndsWholeAndNamesFailuresInOrder) {
    fs::create_directories(dir_ / "sub");
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expectedFailures;
    for (int i = 0; i < 150; ++i) {
        const std::string name = (i % 3 == 0 ? "sub/f" : "f") + std::to_string(i);
        // 20 falls into the first half and 120 into the second. 120 is divisible by 3, so its path
        // is "missing/sub/f120".
        if (i == 20 || i == 120) {
            files.emplace_back(At("missing/" + name), "x");
            expectedFailures.push_back(At("missing/" + name));
            continue;
        }
        if (i % 10 == 0) Put(dir_ / name, "old");  // some replaced, in both halves
        files.emplace_back(At(name), "bytes of " + name);
    }
    EXPECT_EQ(Write(files, 0600), expectedFailures);
    for (const auto& [path, bytes] : files) {
        // Failed entries are still in the batch but have no file to compare.
        if (path.find("missing/") != std::string::npos) continue;
        EXPECT_EQ(Slurp(path), bytes) << path;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600)) << path;
    }
    // Of the 150 numbers, 100 are not divisible by 3 and 50 are. The first group loses 20 and the
    // second 120, which leaves 99 files here and 49 in "sub".
    EXPECT_EQ(Names(dir_).size(), 99u + 1u);  // the files and "sub", no temporary
    EXPECT_EQ(Names(dir_ / "sub").size(), 49u);
}

// Without a mode a replaced file keeps its own and a new one gets 0644.
TEST_P(PathsWriteMany, WithoutModeReplacedKeepsItsOwn) {
    Put(dir_ / "velho", "old");
    fs::permissions(dir_ / "velho", fs::perms(0640));
    EXPECT_TRUE(Write({{At("velho"), "V"}, {At("novo"), "N"}}, std::nullopt).empty());
    EXPECT_EQ(fs::status(dir_ / "velho").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir_ / "novo").permissions(), fs::perms(0644));
}

TEST_F(PathsFiles, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    Put(dir_ / "f", "old");
    fs::create_directories(dir_ / "busy/inside");  // a folder cannot be replaced by a file
    // Two different obstacles: "f" is a file, so nothing can be created below it, and "busy" is a
    // folder standing where the file should go.
    const std::string targets[] = {At("f/sub.xml"), At("busy")};
    for (const std::string& target : targets) {
        try {
            WriteFileBytes(target, "new");
            FAIL() << "no error for " << target;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.Message(), "Não foi possível gravar o arquivo " + target + ".");
        }
    }
    EXPECT_EQ(Slurp(dir_ / "f"), "old");
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"f", "busy"}));
}

TEST_F(PathsFiles, ConcurrentAppendsNeverInterleave) {
    constexpr int kThreads = 8, kLines = 200;
    // Each line carries its thread and number and 200 copies of the thread's own letter, so a line
    // torn or mixed with another cannot equal an expected one.
    auto line = [](int t, int i) {
        return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(200, static_cast<char>('a' + t)) + "\n";
    };
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads run. The other captures are
    // references, valid because the threads are joined before the test ends.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The log does not exist yet, so the threads also compete to create it.
            for (int i = 0; i < kLines; ++i) AppendFileBytes(At("log.txt"), line(t, i));
        });
    for (auto& th : threads) th.join();

    // The order between threads is open. Multisets ignore it but still count, so a lost or doubled
    // line among the 1600 is noticed.
    std::multiset<std::string> expected, got;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) expected.insert(line(t, i));
    std::istringstream in(Slurp(dir_ / "log.txt"));
    for (std::string l; std::getline(in, l);) got.insert(l + "\n");
    EXPECT_EQ(got, expected);
    EXPECT_THROW(AppendFileBytes(At("log.txt/x"), "x"), EInOutError);
}

TEST_F(PathsFiles, PrivateTempDirUnderBaseAndCacheFolder) {
    // The slash in the prefix must not add a folder level: it becomes "_" in the name, and the
    // parent is still dir_.
    std::string made = MakePrivateTempDir("lote/", dir_.string());
    EXPECT_EQ(fs::path(made).parent_path(), dir_);
    EXPECT_EQ(fs::path(made).filename().string().rfind("lote_", 0), 0u);
    EXPECT_EQ(fs::status(made).permissions(), fs::perms(0700));

    const char* old = std::getenv("XDG_CACHE_HOME");
    // setenv may invalidate the pointer from getenv, so the value is copied first. Afterwards the
    // pointer only tells whether the variable was set, which decides between restoring and
    // unsetting it.
    std::string saved = old ? old : "";
    setenv("XDG_CACHE_HOME", At("cache").c_str(), 1);
    // Without a base the folder goes below the cache folder, whose missing levels are created on
    // the way.
    std::string cached = MakePrivateTempDir("t");
    if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(fs::path(cached).parent_path(), dir_ / "cache/trivela");
    EXPECT_EQ(fs::status(dir_ / "cache/trivela").permissions(), fs::perms(0700));

    // A base given by the caller is not created: if it is missing, the call raises.
    EXPECT_THROW(MakePrivateTempDir("t", At("missing")), EInOutError);
}

TEST_F(PathsFiles, RemoveTreeNeverFollowsLinks) {
    Put(dir_ / "outside/keep.txt", "keep");
    Put(dir_ / "tree/sub/deep/f.txt", "x");
    // One link to a folder and one to a file, at different depths. Following either while deleting
    // would reach keep.txt outside the tree.
    fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/sub/link");
    fs::create_symlink(dir_ / "outside/keep.txt", dir_ / "tree/file-link");
    EXPECT_TRUE(RemoveTree(At("tree")));
    // symlink_status looks at the name itself, so a link left there would count as existing even
    // if it led nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
    EXPECT_EQ(Slurp(dir_ / "outside/keep.txt"), "keep");

    fs::create_directory_symlink(dir_ / "outside", dir_ / "top-link");
    // Here the path itself is a link to a folder, and the folder's content must survive as well.
    EXPECT_TRUE(RemoveTree(At("top-link")));
    EXPECT_TRUE(fs::exists(dir_ / "outside/keep.txt"));

    // A missing tree counts as removed, whereas DeleteFile returns false for a missing file.
    EXPECT_TRUE(RemoveTree(At("missing")));
    EXPECT_FALSE(RemoveTree(""));  // never the host folder by accident
    EXPECT_TRUE(fs::exists(dir_));
}
