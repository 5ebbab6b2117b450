// Field identity, value conversions of the field classes, and the reads and writes that go to
// the owning dataset's active record.
#include "platform/dataset/fields.h"

#include <climits>
#include <cmath>

#include "platform/dataset/clientdataset.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo::dataset {

namespace {

// Value() returns a reference, so a field without a dataset needs a null value that outlives the
// call.
const TFieldValue kNull{};

// Takes an unsigned char so that bytes from 0x80 up compare correctly. They all pass, so the bytes
// of accented UTF-8 letters count as letters.
bool IsIdentStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

// Any value as text; numbers and dates take the pt-BR decimal comma.
std::string GenericText(const TFieldValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<long long>(&value)) return rtl::IntToStr(*i);
    if (const auto* d = std::get_if<double>(&value))
        return rtl::FloatToText(*d, rtl::PtBrFormatSettings().DecimalSeparator);
    // Null becomes empty text, which the text fields' Convert turns back into null.
    return {};
}

// Integers travel as long long but are read as int by AsInteger, so anything outside the int range
// is refused here and not cut.
long long CheckedInteger(long long v) {
    if (v < INT_MIN || v > INT_MAX)
        throw rtl::EConvertError(rtl::Format("'%d' is not a valid integer value", {v}));
    return v;
}

// Reads text with a decimal comma and ignores blanks around it: " 1,5 " gives 1.5.
double TextToFloatPtBr(const std::string& s) {
    return rtl::TextToFloat(rtl::Trim(s), rtl::PtBrFormatSettings().DecimalSeparator);
}

}  // namespace

bool IsValidIdent(std::string_view name) {
    if (name.empty() || !IsIdentStart(static_cast<unsigned char>(name[0]))) return false;
    // Digits are allowed after the first character only: "A1" passes, while "1A" has already
    // failed above.
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (!IsIdentStart(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// An empty name passes, since a component may be unnamed.
void CheckComponentName(std::string_view name) {
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError(rtl::Format("'%s' is not a valid component name", {name}));
}

// ---- TField --------------------------------------------------------------------------------

void TField::SetName(std::string_view name) {
    CheckComponentName(name);
    // Names are unique within a dataset without regard to case, though several fields may be
    // unnamed. Skipping the field itself lets it change only the case of its own name.
    if (dataSet_ != nullptr && !name.empty()) {
        for (int i = 0; i < dataSet_->FieldCount(); ++i) {
            const TField& other = dataSet_->Fields(i);
            if (&other != this && rtl::SameText(other.name_, name))
                throw EComponentError(rtl::Format("A component named %s already exists", {name}));
        }
    }
    // Assigned last, so a refused name leaves the old one in place.
    name_ = name;
}

// The dataset looks fields up through an index keyed by field name, so an owned field must be
// renamed through it or lookups would go stale.
void TField::SetFieldName(std::string_view fieldName) {
    if (dataSet_ != nullptr)
        dataSet_->RenameField(*this, fieldName);
    else
        fieldName_ = fieldName;
}

void TField::SetSize(int size) {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    size_ = size;
}

const TFieldValue& TField::Value() const {
    return dataSet_ != nullptr ? dataSet_->ReadValue(*this) : kNull;
}

// Reading without a dataset gives null, but a write would have nowhere to go, so it raises.
void TField::SetValue(const TFieldValue& value) {
    if (dataSet_ == nullptr)
        throw EDatabaseError(rtl::Format("Field '%s' has no dataset", {fieldName_}));
    dataSet_->WriteValue(*this, value);
}

bool TField::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

int TField::AsInteger() const {
    const TFieldValue& v = Value();
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<int>(*i);
    // Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    if (const auto* d = std::get_if<double>(&v)) return static_cast<int>(CheckedInteger(std::llround(*d)));
    if (const auto* s = std::get_if<std::string>(&v)) return rtl::StrToInt(*s);
    // Null reads as 0; only IsNull tells it from a stored zero.
    return 0;
}

double TField::AsFloat() const {
    const TFieldValue& v = Value();
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<long long>(&v)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return TextToFloatPtBr(*s);
    return 0;
}

// ---- field classes ---------------------------------------------------------------------------

std::string TStringField::TextOf(const TFieldValue& value) const { return GenericText(value); }

TFieldValue TStringField::Convert(const TFieldValue& value) const {
    std::string text = GenericText(value);
    // Empty text is stored as null, so the two cannot be told apart afterwards.
    if (text.empty()) return std::monostate{};
    const auto size = static_cast<size_t>(Size());
    // Size counts code points, and 0 means no limit. Text with no more bytes than Size cannot
    // exceed it, so the count is skipped. With Size 3, "açã" (5 bytes, 3 code points) stays whole,
    // while "ação" (4 code points) is cut.
    if (Size() > 0 && text.size() > size && rtl::CodePointLength(text) > size)
        text = rtl::LeftStr(text, size);
    return text;
}

std::string TMemoField::TextOf(const TFieldValue& value) const { return GenericText(value); }

// Unlike TStringField, ignores Size and keeps the whole text.
TFieldValue TMemoField::Convert(const TFieldValue& value) const {
    std::string text = GenericText(value);
    if (text.empty()) return std::monostate{};
    return text;
}

std::string TIntegerField::TextOf(const TFieldValue& value) const { return GenericText(value); }

TFieldValue TIntegerField::Convert(const TFieldValue& value) const {
    if (const auto* i = std::get_if<long long>(&value)) return CheckedInteger(*i);
    if (const auto* d = std::get_if<double>(&value)) return CheckedInteger(std::llround(*d));
    if (const auto* s = std::get_if<std::string>(&value)) {
        // Empty text clears the field, where parsing it as a number would be meaningless.
        if (s->empty()) return std::monostate{};
        return static_cast<long long>(rtl::StrToInt(*s));
    }
    return std::monostate{};
}

std::string TFloatField::TextOf(const TFieldValue& value) const { return GenericText(value); }

TFieldValue TFloatField::Convert(const TFieldValue& value) const {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<long long>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty()) return std::monostate{};
        return TextToFloatPtBr(*s);
    }
    return std::monostate{};
}

std::string TDateTimeField::TextOf(const TFieldValue& value) const {
    // Dates are held as doubles, so GenericText would show them as plain decimal numbers.
    if (const auto* d = std::get_if<double>(&value)) return rtl::FormatDateTime("c", *d);
    return GenericText(value);
}

TFieldValue TDateTimeField::Convert(const TFieldValue& value) const {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<long long>(&value)) return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (s->empty()) return std::monostate{};
        return rtl::StrToDateTime(rtl::Trim(*s));
    }
    return std::monostate{};
}

}  // namespace kvo::dataset
