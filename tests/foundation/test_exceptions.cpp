/*
 * Checks two exception families and the log lines they cause. Building an exception of the invoice
 * branch appends a line to nfse_exception.log, so most cases only construct an object and then
 * read that file. The log folder, the host folder and the clock are process-wide settings, which
 * the fixture sets before each test and resets after it. The last two tests leave the fixture
 * aside: one covers the family that reports through a callback, the other the function that
 * appends lines to a file.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/kvoException.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"

namespace kvo {
namespace {

// A private host folder and a fixed clock for every test; the error-log folder starts empty.
class ExceptionLog : public ::testing::Test {
protected:
    // The folder path ends in a delimiter, so tests can join file names to it directly. The fixed
    // clock makes the whole timestamp predictable, down to the 42 milliseconds. With an empty
    // error-log folder the log lands in the host folder.
    void SetUp() override {
        dir_ = rtl::IncludeTrailingPathDelimiter(rtl::MakePrivateTempDir("exc"));
        rtl::SetHostProgramDirForTesting(dir_);
        rtl::SetClockForTesting([] { return rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 42); });
        kvoNFSeException::SetErrorLogFolder("");
    }
    // The global settings are reset before the tree is removed, so nothing still points at a
    // deleted folder when the next test starts.
    void TearDown() override {
        kvoNFSeException::SetErrorLogFolder("");
        rtl::SetClockForTesting(nullptr);
        rtl::SetHostProgramDirForTesting("");
        rtl::RemoveTree(dir_);
    }
    // A missing file reads as empty text, so "nothing was logged" can be checked without knowing
    // whether the file exists.
    std::string LogText(const std::string& folder) const {
        const std::string path = rtl::IncludeTrailingPathDelimiter(folder) + "nfse_exception.log";
        return rtl::FileExists(path) ? rtl::ReadFileBytes(path) : std::string();
    }
    // The kernel's id of the calling thread. It matches the log line only when called on the
    // thread that built the exception.
    static std::string Tid() { return std::to_string(::syscall(SYS_gettid)); }

    std::string dir_;
};

TEST_F(ExceptionLog, NFSeBranchWritesOneLineBesideTheHostProgram) {
    // The exception is never thrown and is still alive when the log is read, so the line must come
    // from the constructor. The date is written day first and the milliseconds padded to three
    // digits, 42 becoming 042.
    EkvoNFSeCheckParams e("Parâmetro \"%s\" não possui valor", {"Protocolo"});
    EXPECT_EQ(std::string(e.what()), "Parâmetro \"Protocolo\" não possui valor");
    EXPECT_EQ(LogText(dir_), "[05/03/2024 14:07:09:042] " + Tid() +
                                 " - EkvoNFSeCheckParams : Parâmetro \"Protocolo\" não possui valor\r\n");
}

TEST_F(ExceptionLog, OnlyTheNFSeBranchLogs) {
    struct Case {
        const char* name;
        std::function<void()> make;
        bool logs;
    };
    const std::vector<Case> cases = {
        {"root", [] { kvoNFSeException::EkvoException e("x"); }, false},
        {"config ini", [] { EkvoConfigINIException e("x"); }, false},
        {"xsd", [] { EkvoXSDStartNodeNotFound e("x"); }, false},
        {"branch", [] { EkvoNFSeException e("x"); }, true},
        {"grandchild", [] { EkvoNFSeUnavailableService e("x"); }, true},
        {"unit-local", [] { EkvoNFSeReportException e("x"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a log, otherwise a line from an earlier case would count for
        // this one.
        rtl::DeleteFile(dir_ + "nfse_exception.log");
        c.make();
        EXPECT_EQ(!LogText(dir_).empty(), c.logs);
    }
}

TEST_F(ExceptionLog, ClassNamesAndHierarchy) {
    EkvoNFSeUnavailableService e("x");
    EXPECT_STREQ(e.ClassName(), "EkvoNFSeUnavailableService");
    EXPECT_NE(dynamic_cast<EkvoNFSeCollectionException*>(&e), nullptr);
    EXPECT_NE(dynamic_cast<kvoNFSeException::EkvoException*>(&e), nullptr);
    // An XSD exception shares the root class with the invoice branch but is not part of that
    // branch, in line with the "xsd" case above that logs nothing.
    EkvoXSDRq4EmptyParent x("y");
    EXPECT_NE(dynamic_cast<EkvoXSDEmptyParent*>(&x), nullptr);
    EXPECT_EQ(dynamic_cast<EkvoNFSeException*>(static_cast<kvoNFSeException::EkvoException*>(&x)), nullptr);
}

TEST_F(ExceptionLog, MissingErrorLogFolderIsCreatedWithParents) {
    const std::string folder = dir_ + "a/b/c/";
    kvoNFSeException::SetErrorLogFolder(folder);
    EkvoNFSeException e("boom");
    EXPECT_TRUE(rtl::DirectoryExists(folder));
    EXPECT_NE(LogText(folder).find(" - EkvoNFSeException : boom"), std::string::npos);
    // The configured folder replaces the host folder; the line is not written to both.
    EXPECT_TRUE(LogText(dir_).empty());
}

TEST_F(ExceptionLog, RelativeErrorLogFolderResolvesAgainstTheHostProgram) {
    // The trailing backslash is accepted as a path separator: the log is found in the folder
    // LogErro below the host folder.
    kvoNFSeException::SetErrorLogFolder("LogErro\\");
    EkvoNFSeException e("boom");
    EXPECT_FALSE(LogText(dir_ + "LogErro").empty());
}

TEST_F(ExceptionLog, FailedAppendDoesNotReplaceTheException) {
    // A regular file where the folder should be: the log cannot be written.
    rtl::WriteFileBytes(dir_ + "blocker", "x");
    kvoNFSeException::SetErrorLogFolder(dir_ + "blocker/sub/");
    try {
        // The log is attempted while the exception is being constructed. If that failure escaped,
        // another exception would leave this statement and the handler below would not match.
        throw EkvoNFSeSignatureException("assinatura");
    } catch (const EkvoNFSeSignatureException& e) {
        EXPECT_STREQ(e.what(), "assinatura");
    }
}

TEST_F(ExceptionLog, ConcurrentLinesNeverInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // Eight threads with 100 exceptions each give the 800 lines expected below. The long
            // message makes a torn or mixed line show up in the search for all 200 characters.
            for (int i = 0; i < 100; ++i) EkvoNFSeException e(std::string(200, 'x'));
        });
    // All writers must have finished before the file is read and its lines counted.
    for (auto& th : threads) th.join();
    rtl::TStringList lines(LogText(dir_));
    ASSERT_EQ(lines.Count(), 800);
    for (int i = 0; i < lines.Count(); ++i)
        ASSERT_NE(lines[i].find(" - EkvoNFSeException : " + std::string(200, 'x')), std::string::npos);
}

TEST_F(ExceptionLog, HandleExceptionWrapsForeignAndPassesFamily) {
    // Returns the class and message of whatever leaves HandleException, so each expectation is one
    // string. An unwrapped runtime_error("bad") would come back as "std: bad".
    const auto handle = [](std::exception_ptr p) -> std::string {
        try {
            try {
                std::rethrow_exception(p);
            } catch (...) {
                // Called inside a handler, while the exception is in flight. If it raises a
                // wrapper, that one goes to the outer handlers; if it returns, the bare throw
                // below passes the original on.
                kvoNFSeException::EkvoException::HandleException(std::current_exception());
                throw;
            }
        } catch (const rtl::Exception& e) {
            return std::string(e.ClassName()) + ": " + e.Message();
        } catch (const std::exception& e) {
            return std::string("std: ") + e.what();
        }
    };
    EXPECT_EQ(handle(std::make_exception_ptr(rtl::EConvertError("'x' is not a valid integer value"))),
              "EkvoNFSeUnknownException: Ocorreu um erro inesperado: 'x' is not a valid integer value");
    EXPECT_EQ(handle(std::make_exception_ptr(std::runtime_error("bad"))),
              "EkvoNFSeUnknownException: Ocorreu um erro inesperado: bad");
    EXPECT_EQ(handle(std::make_exception_ptr(EkvoNFSeProxyException("proxy"))),
              "EkvoNFSeProxyException: proxy");
    // Wrapping depends on the whole family, not on the invoice branch: this class writes no log
    // line but still passes through unchanged.
    EXPECT_EQ(handle(std::make_exception_ptr(EkvoConfigINIException("ini"))), "EkvoConfigINIException: ini");
    // The wrapper logs its own line.
    EXPECT_NE(LogText(dir_).find("EkvoNFSeUnknownException : Ocorreu um erro inesperado: bad"), std::string::npos);
}

TEST(BaseException, CallbackReceivesFramedOrFormattedText) {
    std::vector<std::pair<std::string, int>> seen;
    TkvoOnLogEvent onLog = [&](const std::string& m, int level) { seen.emplace_back(m, level); };
    // The plain constructor frames the text with class name and message label, while the one with
    // format arguments hands over just the formatted text. The third exception has no callback, so
    // the count stays at two.
    EkvoSingletonException a("direta", onLog);
    kvoException::EkvoException b("valor %d", {7}, onLog);
    EkvoCacheException c("sem callback");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("Exceção: EkvoSingletonException - Mensagem: direta"), 1));
    EXPECT_EQ(seen[1], std::make_pair(std::string("valor 7"), 1));
    EXPECT_STREQ(c.ClassName(), "EkvoCacheException");
}

TEST(AppendLineToFile, AppendsLinesAndReportsUnwritableFiles) {
    const std::string dir = rtl::MakePrivateTempDir("append");
    // The first call creates the file and the second adds to it; each line ends in CR LF, the last
    // one included.
    AppendLineToFile("um", dir + "/f.log");
    AppendLineToFile("dois", dir + "/f.log");
    EXPECT_EQ(rtl::ReadFileBytes(dir + "/f.log"), "um\r\ndois\r\n");

    // Missing parent folders are not created here, unlike the error-log folder of the invoice
    // branch. The message names the full path.
    const std::string missing = dir + "/no/such/f.log";
    try {
        AppendLineToFile("x", missing);
        FAIL() << "expected EkvoLogException";
    } catch (const kvoException::EkvoLogException& e) {
        EXPECT_EQ(e.Message(), "Não foi possível gravar o arquivo " + missing + ".");
    }
    // The lock was released: a later append works.
    AppendLineToFile("tres", dir + "/f.log");
    rtl::RemoveTree(dir);
}

}  // namespace
}  // namespace kvo
