/*
 * Runs the functions that layout expressions call by name and answers lookups in the report's data
 * tables. ChamarFuncao finds the name in one constant table, checks the number of arguments and
 * runs the entry, which does the work inline or hands over to a function further down. The entries
 * take and return texts, so numbers and dates are parsed on the way in and formatted again on the
 * way out. Apart from that table, nothing is kept between calls.
 */
#include "platform/report/report_functions.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "platform/report/report_data.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::report {

namespace {

// A money text: the first "." dropped, then "." thousands and "," decimals; 0 when no number.
double LerValorBrasileiro(const std::string& aTexto) {
    // "1.234,56" becomes "1234,56" and reads as 1234.56.
    std::string texto = rtl::Trim(aTexto);
    if (const auto ponto = texto.find('.'); ponto != std::string::npos) texto.erase(ponto, 1);
    texto = rtl::StringReplace(texto, ".", "", rtl::rfReplaceAll);
    double valor = 0;
    return rtl::TryTextToFloat(texto, valor, ',') ? valor : 0;
}

std::string FormatarValor(double aValor) { return rtl::FormatFloat("###,##0.00", aValor, ',', '.'); }

// The digit runs of a text in order (year, month, day, hour, minute, second, fraction).
std::vector<std::string> Digitos(const std::string& aTexto) {
    std::vector<std::string> partes;
    std::string atual;
    for (const char c : aTexto) {
        if (c >= '0' && c <= '9') {
            atual += c;
        } else if (!atual.empty()) {
            partes.push_back(atual);
            atual.clear();
        }
    }
    // A run that reaches the end of the text has no separator after it; without this line
    // "2024-05-07" would lose its day.
    if (!atual.empty()) partes.push_back(atual);
    return partes;
}

std::string Dois(const std::string& aTexto) { return rtl::PadLeft(aTexto, 2, '0'); }

// Both limits are inclusive. corpo indexes its arguments unchecked, so it may run only after their
// count was tested.
struct Funcao {
    std::size_t minimo, maximo;
    std::function<std::string(const std::vector<std::string>&)> corpo;
};

// Built on the first call and constant afterwards. Keys must be upper case, because the lookups
// pass names through rtl::UpperCase.
const std::map<std::string, Funcao>& Funcoes() {
    static const std::map<std::string, Funcao> funcoes = {
        {"FILEEXISTS", {1, 1, [](const auto& a) { return std::string(rtl::FileExists(a[0]) ? "true" : "false"); }}},
        {"XMLTIMETODATETIME", {1, 1, [](const auto& a) { return XMLTimeToDateTime(a[0]); }}},
        {"DATETIMETOXMLTIME", {1, 1, [](const auto& a) { return DateTimeToXMLTime(a[0]); }}},
        {"XMLCURRENCYTOCURRENCY", {1, 1, [](const auto& a) { return XmlCurrencyToCurrency(a[0]); }}},
        {"STRINGREPLACE",
         {3, 3,
          [](const auto& a) {
              return rtl::StringReplace(a[0], a[1], a[2], rtl::rfReplaceAll | rtl::rfIgnoreCase);
          }}},
        {"OUTPUTDEBUGSTRING",
         {1, 1,
          [](const auto& a) {
              std::fprintf(stderr, "%s\n", a[0].c_str());
              return std::string();
          }}},
        // Drawn by the qrcode element; inside a text it leaves nothing.
        {"GERARQRCODE", {1, 2, [](const auto&) { return std::string(); }}},
        {"FORMATASTRING", {1, 1, [](const auto& a) { return FormataString(a[0]); }}},
        {"SOMARVALORES", {1, 1, [](const auto& a) { return SomarValores(a[0]); }}},
        {"COMPAREVALUE", {2, 2, [](const auto& a) { return rtl::IntToStr(CompareValue(a[0], a[1])); }}},
    };
    return funcoes;
}

}  // namespace

bool FuncaoExiste(const std::string& aNome) { return Funcoes().count(rtl::UpperCase(aNome)) != 0; }

std::string ChamarFuncao(const std::string& aNome, const std::vector<std::string>& aArgs) {
    const auto it = Funcoes().find(rtl::UpperCase(aNome));
    if (it == Funcoes().end()) throw EReportError("Função \"" + aNome + "\" desconhecida");
    // Must stay before the call below, since entries read a[0] to a[2] directly.
    if (aArgs.size() < it->second.minimo || aArgs.size() > it->second.maximo)
        throw EReportError("Função \"" + aNome + "\" chamada com " + rtl::IntToStr(int(aArgs.size())) +
                           " argumento(s)");
    return it->second.corpo(aArgs);
}

std::string FormataString(const std::string& aValor) { return FormatarValor(LerValorBrasileiro(aValor)); }

// Adds the parts between ";" and formats only the total: "1.000,50;2,25" gives 1000.5 + 2.25, so
// "1.002,75". A part that is not a number adds 0.
std::string SomarValores(const std::string& aValores) {
    double soma = 0;
    for (const std::string& parte : rtl::SplitString(aValores, ";")) soma += LerValorBrasileiro(parte);
    return FormatarValor(soma);
}

// Gives -1, 0 or 1. A text that does not parse counts as 0.
int CompareValue(const std::string& aValor1, const std::string& aValor2) {
    const auto ler = [](const std::string& s) {
        double v = 0;
        return rtl::TryTextToFloat(rtl::Trim(s), v, ',') ? v : 0.0;
    };
    const double a = ler(aValor1), b = ler(aValor2);
    // Values up to 0.0000001 apart count as equal, so "1,00000001" and "1" give 0.
    if (std::fabs(a - b) <= 0.0000001) return 0;
    return a < b ? -1 : 1;
}

// Reorders the digit runs without checking their ranges: "2024-05-07T10:20:30" gives "07/05/2024
// 10:20:30". Runs after the sixth are ignored.
std::string XMLTimeToDateTime(const std::string& aXml) {
    const std::vector<std::string> d = Digitos(aXml);
    if (d.size() < 3) return {};
    std::string texto = Dois(d[2]) + "/" + Dois(d[1]) + "/" + d[0];
    // The time is added only when hour and minute are both there; missing seconds become "00".
    if (d.size() >= 5)
        texto += " " + Dois(d[3]) + ":" + Dois(d[4]) + ":" + Dois(d.size() >= 6 ? d[5] : "0");
    return texto;
}

std::string DateTimeToXMLTime(const std::string& aData) {
    const std::vector<std::string> d = Digitos(aData);
    if (d.size() < 3) return {};
    // Missing parts become "00", so "07/05/2024" gives "2024-05-07T00:00:00.000".
    const auto parte = [&](std::size_t i) { return Dois(i < d.size() ? d[i] : "0"); };
    return rtl::PadLeft(d[2], 4, '0') + "-" + parte(1) + "-" + parte(0) + "T" + parte(3) + ":" +
           parte(4) + ":" + parte(5) + ".000";
}

std::string XmlCurrencyToCurrency(const std::string& aValor) {
    std::string texto = rtl::Trim(aValor);
    if (texto.empty()) return "0";
    if (const auto ponto = texto.find('.'); ponto != std::string::npos) texto[ponto] = ',';
    double valor = 0;
    // Unlike the money functions above, a text that is not a number raises an error here instead
    // of counting as 0.
    if (!rtl::TryTextToFloat(texto, valor, ',')) throw EReportError("\"" + aValor + "\" não é um valor válido");
    return rtl::FloatToText(valor, ',');
}

// ---- data ------------------------------------------------------------------------------------

int TTabela::IndiceCampo(const std::string& aCampo) const {
    for (std::size_t i = 0; i < campos.size(); ++i)
        if (rtl::SameText(campos[i], aCampo)) return static_cast<int>(i);
    return -1;
}

std::string TTabela::Valor(std::size_t aLinha, const std::string& aCampo) const {
    const int i = IndiceCampo(aCampo);
    // A row may hold fewer values than the table has fields; the missing ones read as empty, like
    // an unknown field.
    if (i < 0 || aLinha >= linhas.size() || std::size_t(i) >= linhas[aLinha].valores.size()) return {};
    return linhas[aLinha].valores[std::size_t(i)];
}

}  // namespace kvo::report
