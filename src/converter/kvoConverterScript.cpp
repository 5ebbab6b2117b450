/*
 * Turns the XML answer of a web service into rows of text columns, guided by an INI script whose
 * rules are mostly XPath expressions, and writes and reads such rows as delimited text.
 * LocalizarScript finds the script, TkvoScriptRetorno holds it, and Converter picks the XML
 * document to read, fills one row for the whole answer and copies it for each item found. The
 * column names serve both as row positions and as script keys. MontarCsv and LerCsv must be given
 * the same delimiters for the rows to come back.
 */
#include "converter/kvoConverterScript.h"

#include <optional>

#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xml_errors.h"

namespace kvo::kvoConverterScript {

namespace {

// Stands for a line break inside a value, so that the break cannot be taken for the end of a row.
// LerCsv turns each marker into CR LF, whichever kind of break was there before.
constexpr std::string_view kMarcadorQuebra = "<!--CRLF-->";
// Alternatives of a rule are keys "Name", "Name.2", "Name.3" ... read until one is missing.
constexpr int kMaxAlternativas = 20;

// The position of a name is its column index, so Protocolo is 3 and Item is 17, and the name is
// also the key looked up in the script. The order must agree with the col constants; a name
// inserted in the middle shifts every column after it.
const std::vector<std::string> kNomes = {
    "Status", "Codigo", "Motivo", "Protocolo", "CNPJ", "InscricaoMunicipal", "NumeroNFSe",
    "CodVerificacao", "NumeroRps", "SerieRps", "Situacao", "Tipo", "ChaveCancelamento",
    "DataEmissaoNFSe", "DataAutorizacao", "DataCancelamento", "DataResposta", "Item",
    "XmlImpressao",
    // taken invoices
    "ValorServicos", "ValorDeducoes", "ValorPis", "ValorCofins", "ValorInss", "ValorIr",
    "ValorCsll", "AliquotaIss", "ValorIss", "IssRetido", "RazaoSocialPrestador",
    "EnderecoPrestador", "NumeroPrestador", "ComplementoPrestador", "BairroPrestador",
    "CodigoCidadePrestador", "CepPrestador", "CpfCnpjTomador", "InscMunicipalTomador",
    "RazaoSocialTomador", "EnderecoTomador", "NumeroTomador", "ComplementoTomador",
    "BairroTomador", "CodigoCidadeTomador", "CepTomador", "EmailTomador", "TelefoneTomador",
    "ItemListaServico", "CodigoCNAE", "CodTributacaoMunicipio", "CodigoCidadePrestacao",
    "DiscriminacaoServico", "NomeFantasiaPrestador", "NomeFantasiaTomador"};

// The taken-invoice columns come last, so an ordinary row is simply the front part of the full
// list.
size_t TotalColunas(bool aTomadas) {
    return aTomadas ? kNomes.size() : static_cast<size_t>(colPrimeiraTomadas);
}

// The trimmed text of the first node aXPath selects; nothing when there is none or it is empty.
std::optional<std::string> TextoDoNo(const xml::Node& aContexto, std::string_view aXPath) {
    const xml::Node no = aContexto.SelectSingleNode(aXPath);
    if (no.IsNull()) return std::nullopt;
    std::string texto = rtl::Trim(no.Text());
    if (texto.empty()) return std::nullopt;
    return texto;
}

// One rule applied at a context node: "const:V|xpath" gives V when xpath selects a node,
// "const:V" gives V, "xml:xpath" the first node serialised, "semprefixo:P|xpath" its text
// without a leading P (identifiers such as "NFS" + access key), "xpath" its text, trimmed.
std::optional<std::string> AplicarRegra(const xml::Node& aContexto, std::string_view aRegra) {
    // The keyword is matched without regard to case, the prefix itself with it.
    // "semprefixo:NFS|//Id" turns "NFS123" into "123" but leaves "nfs123" alone.
    if (rtl::StartsText("semprefixo:", aRegra)) {
        const std::string_view resto = aRegra.substr(11);
        // Only the first bar separates, so the XPath may use the union operator "|" but the prefix
        // cannot contain one.
        const size_t barra = resto.find('|');
        const std::string_view prefixo = resto.substr(0, barra);
        // Without "|" the rule has no XPath: the empty expression fails as an invalid rule.
        std::optional<std::string> texto =
            TextoDoNo(aContexto, barra == std::string_view::npos ? std::string_view() : resto.substr(barra + 1));
        if (texto && rtl::StartsStr(prefixo, *texto)) texto->erase(0, prefixo.size());
        // A text made of the prefix alone counts as no value, which lets the next alternative be
        // tried.
        if (texto && texto->empty()) return std::nullopt;
        return texto;
    }
    if (rtl::StartsText("const:", aRegra)) {
        const std::string_view resto = aRegra.substr(6);
        const size_t barra = resto.find('|');
        // An empty constant still counts as a value: it ends the search in Valor with an empty
        // text.
        if (barra == std::string_view::npos) return std::string(resto);
        // Only the presence of the node matters: "const:1|//Ok" gives "1" even when the Ok element
        // is empty.
        if (aContexto.SelectSingleNode(resto.substr(barra + 1)).IsNull()) return std::nullopt;
        return std::string(resto.substr(0, barra));
    }
    if (rtl::StartsText("xml:", aRegra)) {
        const xml::Node no = aContexto.SelectSingleNode(aRegra.substr(4));
        if (no.IsNull()) return std::nullopt;
        return no.Xml();
    }
    return TextoDoNo(aContexto, aRegra);
}

// Reads the rules of a script and applies them to nodes. It keeps references to the INI and the
// file name, so it must not outlive their owner; Converter makes one for the length of a call.
class TAvaliador {
public:
    TAvaliador(const rtl::TMemIniFile& aIni, const std::string& aFileName)
        : FIni(aIni), FFileName(aFileName) {}

    // The ordered alternatives of a key.
    std::vector<std::string> Regras(std::string_view aSecao, std::string_view aChave) const {
        // Numbering must have no gaps: with "Motivo" and "Motivo.3" the search stops at the
        // missing "Motivo.2". A key that is present but blank is skipped without ending the
        // search.
        std::vector<std::string> regras;
        for (int i = 1; i <= kMaxAlternativas; ++i) {
            const std::string chave =
                i == 1 ? std::string(aChave) : std::string(aChave) + "." + std::to_string(i);
            const std::optional<std::string> valor = FIni.Find(aSecao, chave);
            if (!valor) break;
            if (!rtl::Trim(*valor).empty()) regras.push_back(rtl::Trim(*valor));
        }
        return regras;
    }

    // The value of the first alternative that gives one, else empty.
    std::string Valor(const xml::Node& aContexto, std::string_view aSecao,
                      std::string_view aChave) const {
        // Rules are tried lazily, so an invalid one raises an error only when the alternatives
        // before it gave nothing.
        for (const std::string& regra : Regras(aSecao, aChave)) {
            try {
                if (std::optional<std::string> v = AplicarRegra(aContexto, regra)) return *v;
            } catch (const xml::EXmlError& e) {
                throw EkvoNFSeException("Regra inválida \"%s\" no script \"%s\": %s",
                                        {regra, FFileName, rtl::ExceptionMessage(e)});
            }
        }
        return {};
    }

    std::vector<xml::Node> Nos(const xml::Node& aContexto, std::string_view aSecao) const {
        for (const std::string& regra : Regras(aSecao, "Nos")) {
            try {
                const xml::NodeList nos = aContexto.SelectNodes(regra);
                // The first rule that selects something supplies the whole list; nodes of several
                // alternatives are not merged.
                if (!nos.Empty()) return {nos.begin(), nos.end()};
            } catch (const xml::EXmlError& e) {
                throw EkvoNFSeException("Regra inválida \"%s\" no script \"%s\": %s",
                                        {regra, FFileName, rtl::ExceptionMessage(e)});
            }
        }
        return {};
    }

private:
    const rtl::TMemIniFile& FIni;
    const std::string& FFileName;
};

// The answer itself, or the document it carries escaped or in CDATA inside a SOAP envelope.
std::vector<std::string> CandidatosXml(const std::string& aXml) {
    std::vector<std::string> candidatos{aXml};
    const std::string interno = UnwrapEmbeddedXml(aXml);
    // Added only when unwrapping changed the text, so a plain answer is not parsed twice. The
    // answer as received stays first and has priority.
    if (interno != aXml) candidatos.push_back(interno);
    return candidatos;
}

std::string LimparValor(std::string aValor, const std::string& aDelimCampo,
                        const std::string& aDelimLinha) {
    // The two-character breaks must go first; otherwise one CR LF would turn into two markers and
    // come back as two line breaks.
    for (std::string_view quebra : {"\r\n", "\n\r", "\r", "\n"})
        aValor = rtl::StringReplace(aValor, quebra, kMarcadorQuebra, rtl::rfReplaceAll);
    // A delimiter inside a value becomes a space for good: with ";" the value "10;20" is written
    // as "10 20".
    if (!aDelimCampo.empty())
        aValor = rtl::StringReplace(aValor, aDelimCampo, " ", rtl::rfReplaceAll);
    // A delimiter containing CR or LF can no longer occur in the value, since the loop above has
    // replaced every break.
    if (!aDelimLinha.empty() && aDelimLinha.find_first_of("\r\n") == std::string::npos)
        aValor = rtl::StringReplace(aValor, aDelimLinha, " ", rtl::rfReplaceAll);
    return aValor;
}

std::vector<std::string> Dividir(std::string_view aTexto, const std::string& aDelim) {
    // With no delimiter the whole text is a single piece.
    if (aDelim.empty()) return {std::string(aTexto)};
    return rtl::SplitString(aTexto, aDelim);
}

}  // namespace

const std::vector<std::string>& NomesColunas() { return kNomes; }

// Compares without regard to case and gives -1 for an unknown name, so the result must be checked
// before it is used as an index.
int IndiceColuna(std::string_view aNome) {
    for (size_t i = 0; i < kNomes.size(); ++i)
        if (rtl::SameText(kNomes[i], aNome)) return static_cast<int>(i);
    return -1;
}

TkvoScriptRetorno::TkvoScriptRetorno(const std::string& aFileName)
    : FFileName(aFileName), FIni(aFileName) {}

std::vector<TkvoLinha> TkvoScriptRetorno::Converter(const std::string& aXml, bool aTomadas) const {
    const TAvaliador avaliador(FIni, FFileName);
    const size_t colunas = TotalColunas(aTomadas);

    std::optional<xml::Document> doc;
    // Tells the two failures apart: no candidate was XML at all, or one was but the script did not
    // recognise it.
    bool algumXml = false;
    for (const std::string& candidato : CandidatosXml(aXml)) {
        xml::Document d;
        try {
            d.Load(candidato);
        } catch (const xml::EXmlError&) {
            continue;
        }
        algumXml = true;
        // A script without "Reconhecer" rules accepts the first candidate that parses, which may
        // be the envelope itself. With such rules, one must give a non-empty value.
        if (!avaliador.Valor(d.DocumentNode(), "Resposta", "Reconhecer").empty() ||
            avaliador.Regras("Resposta", "Reconhecer").empty()) {
            doc.emplace(std::move(d));
            break;
        }
    }
    if (!algumXml)
        throw EkvoNFSeException("O retorno recebido não é um XML válido: \"%s\"",
                                {rtl::LeftStr(aXml, 200)});
    if (!doc) {
        // The excerpt of a fault envelope ends before its reason: the reason is what the host
        // needs to read.
        std::string mensagem = rtl::Format(
            "O retorno recebido não foi reconhecido pelo script de conversão \"%s\": \"%s\"",
            {FFileName, rtl::LeftStr(aXml, 200)});
        if (const std::string motivo = SoapFaultReason(aXml); !motivo.empty())
            mensagem += ": " + motivo;
        throw EkvoNFSeException(mensagem);
    }

    const xml::Node raiz = doc->DocumentNode();
    TkvoLinha resposta(colunas);
    // The Item column is left out because it is set below, to "1" for rows made from items and "0"
    // for an answer without any.
    for (size_t c = 0; c < colunas; ++c)
        if (c != colItem) resposta[c] = avaliador.Valor(raiz, "Resposta", kNomes[c]);

    std::vector<std::string> mensagens;
    for (const xml::Node& no : avaliador.Nos(raiz, "Mensagens")) {
        std::vector<std::string> partes;
        // The parts that are present are joined, so code "E1" and message "Falha" without a
        // correction give "E1 - Falha". Several messages are then joined with " | ".
        for (std::string_view campo : {"Codigo", "Mensagem", "Correcao"}) {
            std::string v = avaliador.Valor(no, "Mensagens", campo);
            if (!v.empty()) partes.push_back(std::move(v));
        }
        // The code is taken from the first message that has one, and only if the "Resposta"
        // section gave none.
        if (resposta[colCodigo].empty()) resposta[colCodigo] = avaliador.Valor(no, "Mensagens", "Codigo");
        if (!partes.empty()) mensagens.push_back(rtl::JoinStrings(partes, " - "));
    }
    // Messages replace a reason read from the "Resposta" section; that one remains only when no
    // message has text.
    if (!mensagens.empty()) resposta[colMotivo] = rtl::JoinStrings(mensagens, " | ");
    if (resposta[colStatus].empty()) resposta[colStatus] = "2";

    std::vector<TkvoLinha> linhas;
    for (const xml::Node& item : avaliador.Nos(raiz, "Itens")) {
        // Each item starts as a copy of the answer's row, so a column the item does not fill keeps
        // the general value.
        TkvoLinha linha = resposta;
        linha[colItem] = "1";
        // Starting at Protocolo leaves Status, Codigo and Motivo as the answer gave them; item
        // rules for these are not read.
        for (size_t c = colProtocolo; c < colunas; ++c) {
            if (c == colItem) continue;
            std::string v = avaliador.Valor(item, "Itens", kNomes[c]);
            if (!v.empty()) linha[c] = std::move(v);
        }
        linhas.push_back(std::move(linha));
    }
    // An answer without items still yields its own row, so the result has at least one row.
    if (linhas.empty()) {
        resposta[colItem] = "0";
        linhas.push_back(std::move(resposta));
    }
    return linhas;
}

std::string LocalizarScript(const std::string& aDiretorioScripts, const std::string& aSecao,
                            const std::string& aCollection, const std::string& aFamilia,
                            const std::string& aKind) {
    const std::string base = ExpandFolderPath(aDiretorioScripts);
    const std::string arquivo = aKind + ".ini";
    std::vector<std::string> pastas;
    // Goes from the section's own folder to the shared family folder and stops at the first file
    // found, so a specific script takes precedence over a common one.
    for (const std::string& pasta : {aSecao, aCollection, "COMUNS/" + aFamilia}) {
        // A blank name would point at the base folder itself, and an empty family at "COMUNS"
        // without a subfolder, so both are skipped.
        if (rtl::Trim(pasta).empty() || pasta == "COMUNS/") continue;
        pastas.push_back(base + rtl::FixSlash(pasta) + "/");
        if (rtl::FileExists(pastas.back() + arquivo)) return pastas.back() + arquivo;
    }
    throw EkvoNFSeFileNotFoundException(
        "Script de conversão \"%s\" não encontrado nos diretórios: \"%s\"",
        {arquivo, rtl::JoinStrings(pastas, "\", \"")});
}

std::string MontarCsv(const std::vector<TkvoLinha>& aLinhas, const std::string& aDelimCampo,
                      const std::string& aDelimLinha) {
    std::string csv;
    for (size_t i = 0; i < aLinhas.size(); ++i) {
        // Delimiters stand only between rows and between columns: there is no header line and
        // nothing follows the last row.
        if (i > 0) csv += aDelimLinha;
        for (size_t c = 0; c < aLinhas[i].size(); ++c) {
            if (c > 0) csv += aDelimCampo;
            csv += LimparValor(aLinhas[i][c], aDelimCampo, aDelimLinha);
        }
    }
    return csv;
}

std::vector<TkvoLinha> LerCsv(std::string_view aCsv, const std::string& aDelimCampo,
                              const std::string& aDelimLinha, size_t aColunas) {
    std::vector<TkvoLinha> linhas;
    for (const std::string& texto : Dividir(aCsv, aDelimLinha)) {
        // Blank pieces, such as the one after a trailing line delimiter, produce no row.
        if (rtl::Trim(texto).empty()) continue;
        TkvoLinha linha = Dividir(texto, aDelimCampo);
        // Short rows are padded with empty texts up to aColunas, so columns can be indexed; longer
        // ones keep their extra fields. Two fields with aColunas 3 become three, five stay five.
        linha.resize(std::max(linha.size(), aColunas));
        // Restored only after splitting; done earlier, a break inside a value would be read as the
        // end of a row when the line delimiter is CR LF.
        for (std::string& v : linha) v = rtl::StringReplace(v, kMarcadorQuebra, "\r\n", rtl::rfReplaceAll);
        linhas.push_back(std::move(linha));
    }
    return linhas;
}

}  // namespace kvo::kvoConverterScript
