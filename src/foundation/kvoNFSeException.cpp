// Construction of the invoice exception family: the exception log line and its folder rule,
// and the wrapping of foreign exceptions.
#include "foundation/kvoNFSeException.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/paths.h"

namespace kvo::kvoNFSeException {

namespace {

std::mutex& FolderMutex() {
    static std::mutex m;
    return m;
}

std::string& FolderValue() {
    static std::string folder;
    return folder;
}

long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

}  // namespace

void SetErrorLogFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FolderMutex());
    FolderValue() = folder;
}

std::string ErrorLogFolder() {
    std::lock_guard<std::mutex> lock(FolderMutex());
    return FolderValue();
}

std::string ResolveErrorLogFolder() {
    std::string folder = ErrorLogFolder();
    if (folder.empty()) return rtl::HostProgramDir();
    folder = rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(rtl::FixSlash(folder)));
    if (!rtl::DirectoryExists(folder)) rtl::ForceDirectories(folder, rtl::kPrivateFolderMode);
    return folder;
}

EkvoException::EkvoException(Tag tag, std::string message) : rtl::Exception(std::move(message)) {
    if (tag.logName == nullptr || *tag.logName == '\0') return;
    // The exception being created is what the caller must receive: a log line that cannot be
    // written is given up after one try instead of replacing it.
    try {
        const std::string path = ResolveErrorLogFolder() + tag.logName;
        const std::string stamp = rtl::FormatDateTime("dd/mm/YYYY hh:MM:ss:zzz", rtl::Now());
        const std::string line = rtl::Format("[%s] %d - %s : %s",
                                             {stamp, CurrentThreadId(), tag.className, Message()});
        TkvoGovUtils().AppendToFile(line, path);
    } catch (...) {
    }
}

void EkvoException::HandleException(std::exception_ptr exception) {
    if (!exception) return;
    std::string message;
    try {
        std::rethrow_exception(exception);
    } catch (const EkvoException&) {
        return;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "exceção desconhecida";
    }
    throw EkvoNFSeUnknownException("Ocorreu um erro inesperado: %s", {message});
}

}  // namespace kvo::kvoNFSeException
