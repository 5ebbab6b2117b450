// Document and regular-expression services of the utilities object: CPF and CNPJ check
// digits (numeric and alphanumeric CNPJ) and matching over the run-time layer's PCRE2.
#include <string_view>

#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// The document without blanks around it and without its mask characters ".", "/" and "-".
std::string Unmasked(std::string_view document) {
    std::string out;
    for (const char c : rtl::Trim(document))
        if (c != '.' && c != '/' && c != '-') out.push_back(c);
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

bool AllDigits(std::string_view s) {
    for (const char c : s)
        if (!IsDigit(c)) return false;
    return true;
}

// Modulo-11 check digit of body: each character is worth its code minus 48 ("0" is 0, "A"
// is 17), weighted 2, 3, ... from the right, the weight going back to 2 after maxWeight;
// a remainder below 2 gives 0, any other r gives 11 - r.
char CheckDigit(std::string_view body, int maxWeight) {
    int sum = 0;
    int weight = 2;
    for (auto it = body.rbegin(); it != body.rend(); ++it) {
        sum += (static_cast<unsigned char>(*it) - '0') * weight;
        weight = weight == maxWeight ? 2 : weight + 1;
    }
    const int remainder = sum % 11;
    return static_cast<char>('0' + (remainder < 2 ? 0 : 11 - remainder));
}

// The last two characters are the check digits of what precedes them.
bool CheckDigitsMatch(std::string_view document, int maxWeight) {
    const std::string_view body = document.substr(0, document.size() - 2);
    const char first = CheckDigit(body, maxWeight);
    const char second = CheckDigit(std::string(body) + first, maxWeight);
    return document[document.size() - 2] == first && document.back() == second;
}

// A number made of one digit repeated passes the modulo-11 rule but is never issued.
bool AllSame(std::string_view s) { return s.find_first_not_of(s.front()) == std::string::npos; }

// CNPJ weights run 2..9 and start again; CPF weights never reach their end.
constexpr int kCnpjMaxWeight = 9;
constexpr int kCpfMaxWeight = 11;

bool ValidNumericDocument(std::string_view text, size_t length, int maxWeight) {
    const std::string digits = Unmasked(text);
    return digits.size() == length && AllDigits(digits) && !AllSame(digits) &&
           CheckDigitsMatch(digits, maxWeight);
}

}  // namespace

bool TkvoGovUtils::ValidateCNPJ(const std::string& cnpj) const {
    return ValidNumericDocument(cnpj, 14, kCnpjMaxWeight);
}

bool TkvoGovUtils::ValidateCPF(const std::string& cpf) const {
    return ValidNumericDocument(cpf, 11, kCpfMaxWeight);
}

// The alphanumeric CNPJ: 12 characters of digits and upper-case letters, at least one of them
// a letter (else it is a numeric CNPJ), then two numeric check digits.
bool TkvoGovUtils::IsCNPJAlfanumerico(const std::string& cnpj) const {
    const std::string text = rtl::UpperCase(Unmasked(cnpj));
    if (text.size() != 14) return false;
    const std::string_view body = std::string_view(text).substr(0, 12);
    bool hasLetter = false;
    for (const char c : body) {
        if (!IsDigit(c) && !IsUpperLetter(c)) return false;
        hasLetter = hasLetter || IsUpperLetter(c);
    }
    return hasLetter && AllDigits(std::string_view(text).substr(12)) &&
           CheckDigitsMatch(text, kCnpjMaxWeight);
}

std::string TkvoGovUtils::NormalizarCNPJAlfanumerico(const std::string& cnpj) const {
    return rtl::PadLeft(rtl::UpperCase(Unmasked(cnpj)), 14, '0');
}

bool TkvoGovUtils::RegexIsMatch(const std::string& pattern, const std::string& text) const {
    return rtl::RegexIsMatch(pattern, text);
}

std::string TkvoGovUtils::RegexMatchInsensitiveMultiline(const std::string& pattern,
                                                         const std::string& text) const {
    rtl::RegexOptions options;
    options.caseInsensitive = true;
    options.multiline = true;
    return rtl::RegexMatch(pattern, text, options).value_or("");
}

}  // namespace kvo
