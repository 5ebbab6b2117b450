// XSLT transformations over libxslt, with the security preferences that forbid file and
// network access.
#include "platform/xml/xml_transform.h"

#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <memory>
#include <new>

#include "platform/rtl/strings.h"
#include "platform/xml/xml_internal.h"

namespace kvo::xml {

namespace {

// Compiles a stylesheet text, applies it to an XML text and returns the serialised result. One
// ErrorLog, opened after the stylesheet text is parsed, collects the messages of compiling and
// transforming, and Messages joins them for the exception text, or gives "unknown error" when
// there are none.
std::string Messages(const detail::ErrorLog& log) {
    std::vector<std::string> texts = log.ErrorTexts(false);
    return texts.empty() ? std::string("unknown error") : rtl::JoinStrings(texts, "\r\n");
}

}  // namespace

std::string TransformXml(std::string_view xml, std::string_view xsltText) {
    detail::EnsureInitialized();
    xmlDocPtr styleDoc = nullptr;
    try {
        styleDoc = detail::ParseDocument(xsltText);
    } catch (const EXmlParseError& e) {
        throw EXsltError("The stylesheet is not well-formed XML: " + e.Message());
    }

    detail::ErrorLog log;
    detail::ScopedErrorCapture capture(log);
    // On success the stylesheet owns its document; on failure it is left to us.
    xsltStylesheetPtr parsed = xsltParseStylesheetDoc(styleDoc);
    if (parsed == nullptr) {
        xmlFreeDoc(styleDoc);
        throw EXsltError("The stylesheet does not compile: " + Messages(log));
    }
    std::unique_ptr<xsltStylesheet, decltype(&xsltFreeStylesheet)> style(parsed,
                                                                         &xsltFreeStylesheet);
    // The stylesheet owns this string and frees it with itself, so the old value is released and
    // the new one allocated by libxml2.
    if (style->encoding != nullptr) xmlFree(style->encoding);
    style->encoding = xmlStrdup(detail::X("UTF-8"));

    // A parse error here is not caught, so a bad input document raises EXmlParseError while a bad
    // stylesheet raises EXsltError.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> input(detail::ParseDocument(xml), &xmlFreeDoc);
    // Declared after style and input, so it is destroyed before the two objects it points to.
    std::unique_ptr<xsltTransformContext, decltype(&xsltFreeTransformContext)> ctxt(
        xsltNewTransformContext(style.get(), input.get()), &xsltFreeTransformContext);
    if (!ctxt) throw std::bad_alloc();
    xsltSetCtxtSecurityPrefs(xsltGetDefaultSecurityPrefs(), ctxt.get());
    xsltSetTransformErrorFunc(ctxt.get(), &log, &detail::ErrorLog::Generic);

    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> result(
        xsltApplyStylesheetUser(style.get(), input.get(), nullptr, nullptr, nullptr, ctxt.get()),
        &xmlFreeDoc);
    // A result tree alone does not prove success: xsl:message with terminate="yes" leaves the
    // state at XSLT_STATE_STOPPED.
    if (!result || ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED)
        throw EXsltError("The transformation failed: " + Messages(log));

    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, result.get(), style.get()) != 0)
        throw EXsltError("The transformation result cannot be serialised");
    // An empty result can leave text null, which must not reach the string constructor.
    std::string out = text ? std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(length))
                           : std::string();
    xmlFree(text);
    return out;
}

}  // namespace kvo::xml
