// The base exception family (EkvoBaseException and its descendants), raised by the base
// objects, the log-append routine and the printing classes. Its constructors hand the
// exception text to an optional log callback.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"

namespace kvo {

// Log callback: message and level.
using TkvoOnLogEvent = std::function<void(const std::string& aMessage, int aLogLevel)>;

namespace kvoException {

class EkvoBaseException : public rtl::Exception {
public:
    // Hands "Exceção: <class> - Mensagem: <message>" to the callback (level 1).
    explicit EkvoBaseException(std::string message, const TkvoOnLogEvent& onLog = {})
        : EkvoBaseException(Tag{"EkvoBaseException", false}, std::move(message), onLog) {}
    // Hands the formatted message alone to the callback (level 1).
    EkvoBaseException(std::string_view pattern, const rtl::FormatArgs& args,
                      const TkvoOnLogEvent& onLog = {})
        : EkvoBaseException(Tag{"EkvoBaseException", true}, rtl::Format(pattern, args), onLog) {}
    const char* ClassName() const noexcept override { return "EkvoBaseException"; }

protected:
    struct Tag {
        const char* className;
        bool formatted;
    };
    EkvoBaseException(Tag tag, std::string message, const TkvoOnLogEvent& onLog);

private:
    // A log file for the text when no callback is given; no class of the family sets one.
    std::string FLogFile;
};

}  // namespace kvoException

#define KVO_BASE_EXCEPTION(Name, Parent)                                                     \
    class Name : public Parent {                                                             \
    public:                                                                                  \
        explicit Name(std::string message, const ::kvo::TkvoOnLogEvent& onLog = {})          \
            : Parent(Tag{#Name, false}, std::move(message), onLog) {}                        \
        Name(std::string_view pattern, const ::kvo::rtl::FormatArgs& args,                   \
             const ::kvo::TkvoOnLogEvent& onLog = {})                                        \
            : Parent(Tag{#Name, true}, ::kvo::rtl::Format(pattern, args), onLog) {}          \
        const char* ClassName() const noexcept override { return #Name; }                    \
                                                                                             \
    protected:                                                                               \
        Name(Tag tag, std::string message, const ::kvo::TkvoOnLogEvent& onLog)               \
            : Parent(tag, std::move(message), onLog) {}                                      \
    }

namespace kvoException {
KVO_BASE_EXCEPTION(EkvoException, EkvoBaseException);
KVO_BASE_EXCEPTION(EkvoLogException, EkvoBaseException);
KVO_BASE_EXCEPTION(EkvoSingletonException, EkvoBaseException);
}  // namespace kvoException
namespace kvoCachedStrings {
KVO_BASE_EXCEPTION(EkvoCacheException, kvoException::EkvoException);
}
namespace kvoPrintRB {
KVO_BASE_EXCEPTION(EkvoPrintRBException, kvoException::EkvoException);
KVO_BASE_EXCEPTION(EkvoPrintPaperNameException, kvoException::EkvoException);
KVO_BASE_EXCEPTION(EkvoPrintDataPipelineException, kvoException::EkvoException);
}  // namespace kvoPrintRB

using kvoException::EkvoBaseException;
using kvoException::EkvoSingletonException;
using kvoCachedStrings::EkvoCacheException;
using kvoPrintRB::EkvoPrintDataPipelineException;
using kvoPrintRB::EkvoPrintPaperNameException;
using kvoPrintRB::EkvoPrintRBException;

}  // namespace kvo
