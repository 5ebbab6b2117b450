// The errors of the XML layer. They belong to the run-time family: the system's code wraps
// them where its rules say so, like any other foreign error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/errors.h"

namespace kvo::xml {

// Root of the XML layer's errors; also raised for misuse of the DOM (a null node, a node of
// another document, an invalid name or text that is not UTF-8).
class EXmlError : public rtl::ERtlError {
public:
    using rtl::ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EXmlError"; }
};

// A text that is not well-formed, namespace-well-formed XML. The message gives the reason,
// the position and the offending source text.
class EXmlParseError : public EXmlError {
public:
    EXmlParseError(std::string reason, std::string sourceText, int line, int column);
    const char* ClassName() const noexcept override { return "EXmlParseError"; }

    // The parser's reason, without position.
    const std::string& Reason() const noexcept { return reason_; }
    // The source line the error is on, cut around the error when the line is long.
    const std::string& SourceText() const noexcept { return sourceText_; }
    int Line() const noexcept { return line_; }
    int Column() const noexcept { return column_; }

private:
    std::string reason_;
    std::string sourceText_;
    int line_;
    int column_;
};

// An XPath expression that does not compile or evaluate, or that selects something other
// than nodes where nodes are asked for; also an invalid selection-namespaces text.
class EXPathError : public EXmlError {
public:
    using EXmlError::EXmlError;
    const char* ClassName() const noexcept override { return "EXPathError"; }
};

// A schema file that is missing, is not a schema, or does not compile.
class ESchemaError : public EXmlError {
public:
    using EXmlError::EXmlError;
    const char* ClassName() const noexcept override { return "ESchemaError"; }
};

// A document that does not conform to its schema; Errors() holds every error, in order.
class EValidationError : public EXmlError {
public:
    explicit EValidationError(std::vector<std::string> errors);
    const char* ClassName() const noexcept override { return "EValidationError"; }
    const std::vector<std::string>& Errors() const noexcept { return errors_; }

private:
    std::vector<std::string> errors_;
};

// A stylesheet that does not compile, or a transformation that failed.
class EXsltError : public EXmlError {
public:
    using EXmlError::EXmlError;
    const char* ClassName() const noexcept override { return "EXsltError"; }
};

}  // namespace kvo::xml
