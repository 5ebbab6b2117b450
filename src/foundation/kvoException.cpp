// Construction of the base exception family: the text handed to the log callback.
#include "foundation/kvoException.h"

#include "foundation/kvoUtils.h"

namespace kvo::kvoException {

EkvoBaseException::EkvoBaseException(Tag tag, std::string message, const TkvoOnLogEvent& onLog)
    : rtl::Exception(std::move(message)) {
    const std::string text =
        tag.formatted ? Message()
                      : rtl::Format("Exceção: %s - Mensagem: %s", {tag.className, Message()});
    if (onLog) {
        onLog(text, 1);
    } else if (!FLogFile.empty()) {
        AppendLineToFile(text, FLogFile);
    }
}

}  // namespace kvo::kvoException
