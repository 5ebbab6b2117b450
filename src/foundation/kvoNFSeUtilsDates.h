// Conversions between the textual forms municipal web services use and the system's values:
// date-time parsing and ISO formatting, amounts with a decimal point, CPF and CNPJ masks
// (alphanumeric CNPJ included), series by city setting, URL form encoding, JSON escaping and
// the JSON <-> XML conversions of the JSON-based providers.
//
// Everything is locale-free: no routine reads or changes the process's locale or separators.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/kvoNFSeTypes.h"
#include "platform/rtl/datetime.h"
#include "platform/xml/xml_document.h"

namespace kvo {

// ---- dates ---------------------------------------------------------------------------------

// Reads "yyyy-mm-ddThh:nn:ss[.fff][offset]", "dd/mm/yyyy hh:nn:ss" and the fixed-width forms
// with AM/PM or of 27 characters; number groups are read from the front, a fraction gives
// milliseconds (".5" is 500) and an offset is ignored. Raises rtl::EConvertError for an empty
// text or an impossible date.
rtl::TDateTime TextToDateTime(std::string_view aText);
// The number-group reading of TextToDateTime alone (year, month, day, hour, minute, second,
// fraction), without the rewriting of the day/month/year and fixed-width forms.
rtl::TDateTime IsoTextToDateTime(std::string_view aText);
// An xsd:dateTime value; the time-zone suffix is ignored.
rtl::TDateTime XsdDateTimeToDateTime(std::string_view aText);
// A pt-BR date and time ("dd/mm/yyyy hh:nn:ss"), else the ISO reading; raises
// rtl::EConvertError "Data especificada não pertence a nenhum formato conhecido".
rtl::TDateTime TextToDate(std::string_view aText);
// TextToDate of aText formatted with the date-time pattern aFormat.
std::string ReformatDateText(std::string_view aText, std::string_view aFormat);
// "yyyy-mm-ddThh:nn:ss.zzz".
std::string DateTimeToIsoMs(rtl::TDateTime aValue);

// ---- numbers -------------------------------------------------------------------------------

// A number whose decimal separator is "." or ","; no thousands separators. Raises
// rtl::EConvertError.
double DotTextToFloat(std::string_view aText);
// Two decimals, a point, no thousands separators ("1234.50").
std::string FloatToDotText(double aValue);
// aText with "0"s prepended up to aLength characters; a longer text is not cut.
std::string ZeroPadLeft(std::string_view aText, int aLength);
// Raises EkvoNFSeCheckParams when aValue is not empty and, trimmed, is not a 64-bit integer.
void CheckNumericValue(std::string_view aFieldName, std::string_view aValue);
// True for a 32-bit integer text (as StrToInt reads it) that is not negative.
bool IsNonNegativeInt(std::string_view aText);
// True for a dotted-quad IPv4 address: four parts of one to three decimal digits, each at
// most 255, without signs, blanks or leading zeros.
bool IsIPv4Address(std::string_view aText);

// ---- documents and labels ------------------------------------------------------------------

// A CPF (11 digits) as 999.999.999-99, a CNPJ (14) as 99.999.999/9999-99, an alphanumeric
// CNPJ as AA.AAA.AAA/AAAA-AA (upper case); any other input is returned unchanged. The input
// may carry the mask characters already.
std::string FormatDocumentMask(std::string_view aDocument);
// A CNPJ as 14 characters: the alphanumeric one normalised, a numeric one without its mask
// and left-filled with "0".
std::string NormalizeCnpj(std::string_view aDocument);
// With the city key "SerieFormatarZerosEsquerda" set (a width mask such as "000") and a
// numeric series: the series left-filled with "0" to the mask's width / without its leading
// zeros. Otherwise the series unchanged.
std::string FormatSerieZeros(std::string_view aSerie, const std::string& aIniFileName,
                             std::string_view aCity, TAmbienteKind aAmbiente);
std::string FormatSerieNumber(std::string_view aSerie, const std::string& aIniFileName,
                              std::string_view aCity, TAmbienteKind aAmbiente);
// "Produção" for 0, "Homologação" for 1, empty otherwise.
std::string AmbienteText(int aAmbiente);

// ---- encodings -----------------------------------------------------------------------------

// Form encoding: letters, digits and ! ( ) * - . \ _ ~ kept, a blank as "+", every other byte
// of the UTF-8 text as "%xx" in lower case.
std::string UrlEncode(std::string_view aText);
// The text as the inside of a JSON string.
std::string JsonEscape(std::string_view aText);
// True for exactly "true" or "false".
bool IsBooleanText(std::string_view aText);
// True when aKey contains "valor" or is one of aMoneyKeys (letter case ignored).
bool IsMoneyKey(std::string_view aKey, const std::vector<std::string>& aMoneyKeys);
// The members of aObject as XML elements named after their keys, in the object's order,
// without a root element: null as empty, booleans as True/False, fractions and the integers
// of money keys with two decimals, objects nested, each array element as one element of the
// array's name, texts escaped (tab, line feed and carriage return as character references,
// the other C0 control characters as blanks). A key that is not a valid XML name has each character that may
// not stand there replaced by "_" (and "_" put before a leading digit, "-" or "."). Anything
// but an object gives an empty text.
std::string JsonToXml(const nlohmann::ordered_json& aObject,
                      const std::vector<std::string>& aMoneyKeys);
// The child elements of aNode as a JSON object: an element holding only text gives a string
// member (or a bare true/false), any other element a nested object. Members are separated by
// a line holding ",", lines joined with CR LF.
std::string XmlToJson(const xml::Node& aNode);

}  // namespace kvo
