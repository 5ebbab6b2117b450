/*
 * Appends one line to a text file through POSIX calls and turns open, write and close failures
 * into EkvoLogException.
 */
#include "foundation/kvoUtils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "foundation/kvoException.h"
#include "platform/rtl/paths.h"

namespace kvo {

void AppendLineToFile(const std::string& aText, const std::string& aFileName) {
    static std::mutex section;
    std::lock_guard<std::mutex> lock(section);

    const std::string path = rtl::FixSlash(aFileName);
    // O_APPEND puts each write at the current end of the file, O_NOFOLLOW makes the open fail when
    // the last path component is a symbolic link, and 0600 counts only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw kvoException::EkvoLogException("Não foi possível gravar o arquivo %s.", {aFileName});

    std::string line = aText;
    line += "\r\n";
    size_t done = 0;
    bool failed = false;
    // write may take only part of the buffer, so done advances until the whole line is out; a call
    // interrupted by a signal is repeated.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    const bool closeFailed = ::close(fd) != 0;
    if (failed) throw kvoException::EkvoLogException("Não foi possível gravar o arquivo %s.", {aFileName});
    if (closeFailed) throw kvoException::EkvoLogException("Não foi possível fechar o arquivo %s.", {aFileName});
}

}  // namespace kvo
