// The root exception class of the whole system (Delphi's Exception: a mutable message and a
// class name) and the errors raised by the run-time layer. The run-time layer's errors are
// "foreign" to the system's own exception families: the system wraps them where its rules
// say so (HandleException).
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace kvo::rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    // The class name as it appears in messages and logs.
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

// Root of the run-time layer's errors.
class ERtlError : public Exception {
public:
    using Exception::Exception;
};

// A text could not be converted (number, date, format pattern with too few arguments).
class EConvertError : public ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EConvertError"; }
};

// A file or folder operation failed.
class EInOutError : public ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EInOutError"; }
};

// A regular expression does not compile or its match failed.
class ERegularExpressionError : public ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "ERegularExpressionError"; }
};

// An index or argument outside its range.
class EArgumentError : public ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EArgumentError"; }
};

// A step stopped on purpose (Delphi's Abort): "Operation aborted".
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    const char* ClassName() const noexcept override { return "EAbort"; }
};

// The message of any exception: Message() of ours, what() of the standard ones.
inline std::string ExceptionMessage(const std::exception& e) { return e.what(); }

}  // namespace kvo::rtl
