// The invoice exception family: kvoNFSeException::EkvoException, its branch EkvoNFSeException
// with the classes every subsystem raises, the classes that other units declare directly under
// the root, the process-wide error-log folder and HandleException.
//
// Creating an exception of the EkvoNFSeException branch appends one line to
// "nfse_exception.log" in the error-log folder:
//   [dd/mm/yyyy hh:mm:ss:zzz] <thread id> - <class name> : <message>
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"

namespace kvo {

namespace kvoNFSeException {

class EkvoException : public rtl::Exception {
public:
    explicit EkvoException(std::string message) : EkvoException(Tag{}, std::move(message)) {}
    EkvoException(std::string_view pattern, const rtl::FormatArgs& args)
        : EkvoException(Tag{}, rtl::Format(pattern, args)) {}

    const char* ClassName() const noexcept override { return "EkvoException"; }

    // Lets an exception of this family (or a descendant) pass; any other is raised again as
    // EkvoNFSeUnknownException "Ocorreu um erro inesperado: %s" with its message. Called from
    // a catch (...) block, which re-throws the caught exception when this returns.
    static void HandleException(std::exception_ptr exception);

protected:
    // What the most derived class passes down: its class name and, for the logging branch,
    // the log file name. The line is written once the message is known.
    struct Tag {
        const char* className = "EkvoException";
        const char* logName = nullptr;
    };
    EkvoException(Tag tag, std::string message);
};

}  // namespace kvoNFSeException

// Declares an exception class of the invoice family under Parent. Both constructors of Delphi
// are kept: (message) and (pattern, arguments).
#define KVO_NFSE_EXCEPTION(Name, Parent)                                                     \
    class Name : public Parent {                                                             \
    public:                                                                                  \
        explicit Name(std::string message) : Parent(Tag{#Name, nullptr}, std::move(message)) {} \
        Name(std::string_view pattern, const ::kvo::rtl::FormatArgs& args)                   \
            : Parent(Tag{#Name, nullptr}, ::kvo::rtl::Format(pattern, args)) {}              \
        const char* ClassName() const noexcept override { return #Name; }                    \
                                                                                             \
    protected:                                                                               \
        Name(Tag tag, std::string message) : Parent(tag, std::move(message)) {}              \
    }

namespace kvoNFSeException {

// The logging branch: every class below it writes the exception log line.
class EkvoNFSeException : public EkvoException {
public:
    explicit EkvoNFSeException(std::string message)
        : EkvoNFSeException(Tag{"EkvoNFSeException", nullptr}, std::move(message)) {}
    EkvoNFSeException(std::string_view pattern, const rtl::FormatArgs& args)
        : EkvoNFSeException(Tag{"EkvoNFSeException", nullptr}, rtl::Format(pattern, args)) {}
    const char* ClassName() const noexcept override { return "EkvoNFSeException"; }

protected:
    EkvoNFSeException(Tag tag, std::string message)
        : EkvoException(Tag{tag.className, "nfse_exception.log"}, std::move(message)) {}
};

KVO_NFSE_EXCEPTION(EkvoNFSeFileNotFoundException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeFolderNotFoundException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeSignatureException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeAddressException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeDatasetException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeCollectionException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeUnavailableService, EkvoNFSeCollectionException);
KVO_NFSE_EXCEPTION(EkvoNFSeXmlInvalidoServico, EkvoNFSeCollectionException);
KVO_NFSE_EXCEPTION(EkvoNFSeImpressaoException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeProxyException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeEnvioSincronoInexistente, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeEnvioAssincronoInexistente, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeOperacaoIndisponivelException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeCheckParams, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeUnknownException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeLoadTemplateException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeComunicationServerErrorException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeInutilizarException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeLocaisIniException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeAutorizadaXmlInvalidoException, EkvoNFSeException);
KVO_NFSE_EXCEPTION(EkvoNFSeAutoUpdaterException, EkvoNFSeException);

// The process-wide error-log folder behind "nfse_exception.log". Set (with a trailing
// separator) by every assignment of an invoice component's DiretorioLogErro; the last one
// wins. Empty means the host program's folder.
void SetErrorLogFolder(const std::string& folder);
std::string ErrorLogFolder();
// The folder the next log line goes to: the error-log folder, created with its parents when
// missing, or the host program's folder when none is set. Always ends with "/".
std::string ResolveErrorLogFolder();

}  // namespace kvoNFSeException

// Classes that other units declare in the invoice family; each unit's name qualifies them.
namespace kvoMappingDataset {
KVO_NFSE_EXCEPTION(EkvoNFSeMappingDatasetsException, kvoNFSeException::EkvoNFSeException);
}
namespace kvoNFSeImpressao {
KVO_NFSE_EXCEPTION(EkvoNFSeReportException, kvoNFSeException::EkvoNFSeException);
}
namespace kvoNFSeGov {
KVO_NFSE_EXCEPTION(EkvoSchemaValidationException, kvoNFSeException::EkvoException);
KVO_NFSE_EXCEPTION(EkvoTemplateNotFoundException, kvoNFSeException::EkvoException);
KVO_NFSE_EXCEPTION(EkvoCertStoreException, kvoNFSeException::EkvoException);
KVO_NFSE_EXCEPTION(EkvoConfigINIException, kvoNFSeException::EkvoException);
KVO_NFSE_EXCEPTION(EkvoLogException, kvoNFSeException::EkvoException);
}  // namespace kvoNFSeGov
namespace kvoNFSeXsdUtils {
KVO_NFSE_EXCEPTION(EkvoXSDException, kvoNFSeException::EkvoException);
KVO_NFSE_EXCEPTION(EkvoXSDEmptyParent, EkvoXSDException);
KVO_NFSE_EXCEPTION(EkvoXSDRq4EmptyParent, EkvoXSDEmptyParent);
KVO_NFSE_EXCEPTION(EkvoXSDFileNotFound, EkvoXSDException);
KVO_NFSE_EXCEPTION(EkvoXSDStartNodeNotFound, EkvoXSDException);
}  // namespace kvoNFSeXsdUtils

// The names that no other unit uses, reachable unqualified in kvo.
using kvoNFSeException::EkvoNFSeAddressException;
using kvoNFSeException::EkvoNFSeAutorizadaXmlInvalidoException;
using kvoNFSeException::EkvoNFSeAutoUpdaterException;
using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeCollectionException;
using kvoNFSeException::EkvoNFSeComunicationServerErrorException;
using kvoNFSeException::EkvoNFSeDatasetException;
using kvoNFSeException::EkvoNFSeEnvioAssincronoInexistente;
using kvoNFSeException::EkvoNFSeEnvioSincronoInexistente;
using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeFileNotFoundException;
using kvoNFSeException::EkvoNFSeFolderNotFoundException;
using kvoNFSeException::EkvoNFSeImpressaoException;
using kvoNFSeException::EkvoNFSeInutilizarException;
using kvoNFSeException::EkvoNFSeLoadTemplateException;
using kvoNFSeException::EkvoNFSeLocaisIniException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;
using kvoNFSeException::EkvoNFSeProxyException;
using kvoNFSeException::EkvoNFSeSignatureException;
using kvoNFSeException::EkvoNFSeUnavailableService;
using kvoNFSeException::EkvoNFSeUnknownException;
using kvoNFSeException::EkvoNFSeXmlInvalidoServico;
using kvoMappingDataset::EkvoNFSeMappingDatasetsException;
using kvoNFSeImpressao::EkvoNFSeReportException;
using kvoNFSeGov::EkvoCertStoreException;
using kvoNFSeGov::EkvoConfigINIException;
using kvoNFSeGov::EkvoSchemaValidationException;
using kvoNFSeGov::EkvoTemplateNotFoundException;
using kvoNFSeXsdUtils::EkvoXSDEmptyParent;
using kvoNFSeXsdUtils::EkvoXSDException;
using kvoNFSeXsdUtils::EkvoXSDFileNotFound;
using kvoNFSeXsdUtils::EkvoXSDRq4EmptyParent;
using kvoNFSeXsdUtils::EkvoXSDStartNodeNotFound;

}  // namespace kvo
