// Fields of the in-memory client dataset: typed columns with a component name, a field name,
// a display label, a size and a validate notification. A field holds no value itself: it reads
// and writes the active record of the dataset that owns it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"

namespace kvo::dataset {

class TClientDataSet;

// State and structure errors of datasets and fields ("Field 'X' not found", "Dataset not in
// edit or insert mode", ...). Messages start with "<dataset name>: " when the dataset has one.
class EDatabaseError : public rtl::ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

// A component name that is not an identifier or that another field of the dataset already has.
class EComponentError : public rtl::ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "EComponentError"; }
};

// Letters (ASCII or any non-ASCII code point), digits and "_", not starting with a digit.
bool IsValidIdent(std::string_view name);
// Raises EComponentError "'X' is not a valid component name" unless the name is empty or an
// identifier.
void CheckComponentName(std::string_view name);

enum TFieldType {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBlob,
    ftMemo,
    ftFmtMemo,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftTimeStamp,
};

// A stored value: null, text, whole number, or floating-point number (also dates, as
// rtl::TDateTime). Each field class stores one of the non-null kinds.
using TFieldValue = std::variant<std::monostate, std::string, long long, double>;

class TField;
using TFieldNotifyEvent = std::function<void(TField&)>;

class TField {
public:
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField() = default;

    // ---- identity ----------------------------------------------------------------------
    // Component name, unique (without regard to case) among the dataset's fields.
    const std::string& Name() const { return name_; }
    void SetName(std::string_view name);
    // Name under which the dataset finds the field (case-insensitive, unique in the dataset).
    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(std::string_view fieldName);
    // The field name while no label is set.
    const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(std::string_view label) { displayLabel_ = label; }
    int DisplayWidth() const { return displayWidth_; }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    TFieldType DataType() const { return dataType_; }
    // Characters for text fields (values are cut to it); 0 for the other kinds. Changed only
    // while the dataset is inactive.
    int Size() const { return size_; }
    void SetSize(int size);
    TClientDataSet* DataSet() const { return dataSet_; }
    // Position in the dataset's field list.
    int Index() const { return index_; }

    // ---- value of the active record ------------------------------------------------------
    // Reading a dataset with no active record (inactive, empty) gives null. Writing needs the
    // dataset in edit or insert state; the value is converted to the field's kind (text that
    // is not a number raises EConvertError), text is cut to Size, OnValidate runs with the new
    // value visible through the field and may raise to refuse it.
    const TFieldValue& Value() const;
    void SetValue(const TFieldValue& value);
    bool IsNull() const;
    void Clear() { SetValue(std::monostate{}); }
    // Null reads as "", 0, 0.0.
    std::string AsString() const { return TextOf(Value()); }
    void SetAsString(std::string_view text) { SetValue(std::string(text)); }
    int AsInteger() const;
    void SetAsInteger(int value) { SetValue(static_cast<long long>(value)); }
    double AsFloat() const;
    void SetAsFloat(double value) { SetValue(value); }
    rtl::TDateTime AsDateTime() const { return AsFloat(); }
    void SetAsDateTime(rtl::TDateTime value) { SetValue(value); }

    const TFieldNotifyEvent& OnValidate() const { return onValidate_; }
    void SetOnValidate(TFieldNotifyEvent handler) { onValidate_ = std::move(handler); }

    // The text form of a value of this field's kind (pt-BR numbers and dates).
    virtual std::string TextOf(const TFieldValue& value) const = 0;

protected:
    TField(TFieldType dataType, int size) : dataType_(dataType), size_(size) {}
    // The value in this field's stored kind; "" stands for null.
    virtual TFieldValue Convert(const TFieldValue& value) const = 0;

private:
    friend class TClientDataSet;

    TClientDataSet* dataSet_ = nullptr;
    int index_ = -1;
    TFieldType dataType_;
    int size_;
    std::string name_;
    std::string fieldName_;
    std::string displayLabel_;
    int displayWidth_ = 0;
    bool visible_ = true;
    TFieldNotifyEvent onValidate_;
};

// Text of at most Size characters (code points).
class TStringField : public TField {
public:
    explicit TStringField(int size = 20) : TField(ftString, size) {}
    std::string TextOf(const TFieldValue& value) const override;

protected:
    TFieldValue Convert(const TFieldValue& value) const override;
};

// Text of any length.
class TMemoField : public TField {
public:
    TMemoField() : TField(ftMemo, 0) {}
    std::string TextOf(const TFieldValue& value) const override;

protected:
    TFieldValue Convert(const TFieldValue& value) const override;
};

// 32-bit whole numbers.
class TIntegerField : public TField {
public:
    TIntegerField() : TField(ftInteger, 0) {}
    std::string TextOf(const TFieldValue& value) const override;

protected:
    TFieldValue Convert(const TFieldValue& value) const override;
};

// Floating-point numbers; text uses the decimal comma.
class TFloatField : public TField {
public:
    TFloatField() : TField(ftFloat, 0) {}
    std::string TextOf(const TFieldValue& value) const override;

protected:
    explicit TFloatField(TFieldType dataType) : TField(dataType, 0) {}
    TFieldValue Convert(const TFieldValue& value) const override;
};

class TCurrencyField : public TFloatField {
public:
    TCurrencyField() : TFloatField(ftCurrency) {}
};

// Dates and times as rtl::TDateTime; text "dd/mm/yyyy[ hh:nn:ss]".
class TDateTimeField : public TField {
public:
    TDateTimeField() : TField(ftDateTime, 0) {}
    std::string TextOf(const TFieldValue& value) const override;

protected:
    TFieldValue Convert(const TFieldValue& value) const override;
};

}  // namespace kvo::dataset
