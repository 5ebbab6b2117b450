// The ten functions a layout's expressions call, on texts: dates of XML Schema texts, money
// texts formatted the Brazilian way, replacements, comparisons and file tests.
#pragma once

#include <string>
#include <vector>

namespace kvo::report {

// True when aNome is one of the ten functions.
bool FuncaoExiste(const std::string& aNome);
// Runs function aNome on aArgs; a wrong number of arguments raises EReportError.
std::string ChamarFuncao(const std::string& aNome, const std::vector<std::string>& aArgs);

// The functions themselves, for the callers that need one directly.
std::string FormataString(const std::string& aValor);
std::string SomarValores(const std::string& aValores);
int CompareValue(const std::string& aValor1, const std::string& aValor2);
// "dd/mm/yyyy hh:nn:ss" of an XML Schema date-time; empty for a text without a date.
std::string XMLTimeToDateTime(const std::string& aXml);
// "YYYY-MM-DDThh:mm:ss.zzz" of a "dd/mm/yyyy[ hh:nn:ss]" text.
std::string DateTimeToXMLTime(const std::string& aData);
// "0" for a blank text, else the value with a decimal comma ("12.34" gives "12,34").
std::string XmlCurrencyToCurrency(const std::string& aValor);

}  // namespace kvo::report
