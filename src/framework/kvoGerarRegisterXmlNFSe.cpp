// The ABRASF 1.0 print register: records of RPS, or of NFS-e with the RPS they came from.
#include "framework/kvoGerarRegisterXmlNFSe.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kvoConfiguracoesImpressao.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

using kvoNFSeException::EkvoNFSeImpressaoException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

// Opens both registers. ObterRpsDoArquivoDeLog also removes exactly this text from the logs, so
// changing it changes what is stripped there.
constexpr const char* kDeclaracao = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Fills an XPath format's "%s" and "%d" in order. A "%s" written between two equal quotes
// takes the value as an XPath literal in their place, so that a value from a document can
// hold any quote without changing the expression; elsewhere the value goes in as it is.
std::string PreencherXPath(std::string_view aFormato, const std::vector<std::string>& aValores) {
    std::string out;
    size_t valor = 0;
    for (size_t i = 0; i < aFormato.size(); ++i) {
        const char c = aFormato[i];
        // A % at the very end of the format has no directive after it and is copied as plain text.
        if (c != '%' || i + 1 == aFormato.size()) {
            out.push_back(c);
            continue;
        }
        const char directive = aFormato[++i];
        if (directive == '%') {
            out.push_back('%');
            continue;
        }
        // An unknown directive, or more placeholders than values, stops here instead of giving an
        // expression that selects the wrong node. Values left over are ignored.
        if ((directive != 's' && directive != 'd') || valor == aValores.size())
            throw rtl::EConvertError("Formato de XPath inválido: " + std::string(aFormato));
        const std::string& v = aValores[valor++];
        const char antes = out.empty() ? '\0' : out.back();
        // The literal brings its own quotes, so the opening one is taken back from the output and
        // the closing one is skipped. With value 12, text()="%s" becomes text()= followed by the
        // literal for 12, while [%d] simply becomes [12].
        const bool citado = directive == 's' && (antes == '"' || antes == '\'') && i + 1 < aFormato.size() &&
                            aFormato[i + 1] == antes;
        if (citado) {
            out.pop_back();
            out += xml::XPathLiteral(v);
            ++i;
        } else {
            out += v;
        }
    }
    return out;
}

// A missing element and an empty one both give the empty text, so callers cannot tell them apart.
std::string TextoDoPrimeiro(TkvoXPath& aXPath, const std::string& aExpressao) {
    return aXPath.SelectSingleNode(aExpressao) ? aXPath.SelectedNode().Text() : std::string();
}

}  // namespace

// ---- the two modes ---------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor,
                                                                     const std::string& Xml,
                                                                     const std::string& RpsLogEnvio) {
    TkvoXPath xpath;
    xpath.SetXml(UnwrapEmbeddedXml(Xml));
    // An answer without the CompNfse wrapper gets it added and is parsed again. If there is still
    // none, ObterQtdeNfse raises on the next line.
    if (!xpath.SelectNodes(ComandoNodeNfse())) xpath.SetXml(CompletarEstruturaNfse(xpath.GetXml()));
    const int quantidade = ObterQtdeNfse(xpath);

    // The register is built up in this member, so it has to be restarted on each run or the
    // records of the previous one would stay in front.
    FRegisterXml = kDeclaracao;
    AbrirTag(ObterNomeNoRaiz());
    // Counts from 1 because the index becomes an XPath position. The quantity is read before the
    // loop, since each record makes new selections on the same xpath object.
    for (int i = 1; i <= quantidade; ++i) {
        AbrirTag(ObterNomeNoRegistro());
        IncluirRpsAoRegisterXml(Visitor, xpath, RpsLogEnvio, i);
        IncluirNfseAoRegisterXml(xpath, i);
        FecharTag(ObterNomeNoRegistro());
    }
    FecharTag(ObterNomeNoRaiz());
    // TratarRegisterXml gets the finished text before it is normalised; the RPS mode has no such
    // step.
    return NormalizeXml(TratarRegisterXml(FRegisterXml));
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoRps(TkvoCustomNFSe& /*Visitor*/,
                                                                    const std::string& Xml) {
    TkvoXPath xpath;
    xpath.SetXml(RemoveNamespaces(Xml));
    // Besides counting, this leaves the Rps nodes selected in xpath. The loop reads them from
    // there, so nothing inside it may select on xpath again. Item counts from 0, unlike the
    // positions of the NFS-e mode.
    const int quantidade = ObterQtdeRps(xpath);

    FRegisterXml = kDeclaracao;
    AbrirTag(ObterNomeNoRaiz());
    for (int i = 0; i < quantidade; ++i) {
        AbrirTag(ObterNomeNoRegistro());
        AdicionarAoRegisterXml(GetRootElementXml(xpath.SelectedNodes().Item(i).Xml()));
        FecharTag(ObterNomeNoRegistro());
    }
    FecharTag(ObterNomeNoRaiz());
    return NormalizeXml(FRegisterXml);
}

// ---- finding the RPS as sent -------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeAbrasf::ObterArquivoLogDoPonteiro(const std::string& Numero,
                                                                      const std::string& Serie,
                                                                      const std::string& Tipo,
                                                                      const std::string& Cnpj,
                                                                      TkvoCustomNFSe& Visitor) {
    // The same naming rule as the send that wrote the file, data made safe as a file name.
    const std::string arquivo = CaminhoArquivoPonteiroImpressao(
        Visitor, NomeArquivoPonteiroImpressao(Cnpj, Numero, Serie, Tipo));
    // The pointer file holds the path of the log, not the log itself. The path is trimmed so that
    // a line break after it does not spoil the file lookup; a missing pointer gives the empty
    // text, which BuscarRps takes as nothing found.
    if (!rtl::FileExists(arquivo)) return {};
    return rtl::Trim(GetUtils().LoadFromFile(arquivo));
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                   const std::string& Numero,
                                                                   const std::string& Serie,
                                                                   const std::string& Tipo,
                                                                   const std::string& Cnpj) {
    // A log of several parts repeats the declaration, which would leave the text unreadable.
    const std::string xml = rtl::StringReplace(UnwrapEmbeddedXml(LogXml), kDeclaracao, "",
                                               rtl::rfReplaceAll | rtl::rfIgnoreCase);
    // The values must stand in the order of the placeholders of ComandoSelecaoRpsChave: document,
    // number, series, type.
    return SelecionarRpsDoLog(xml, {NormalizeCnpj(Cnpj), Numero, Serie, Tipo});
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::SelecionarRpsDoLog(const std::string& Xml,
                                                               const std::vector<std::string>& Valores) {
    // An unreadable log counts as "not found" rather than as an error, so the invoice can still be
    // printed without its RPS. When several RPS match, the first one is used.
    if (!IsWellFormedXml(Xml)) return {};
    TkvoXPath xpath;
    xpath.SetXml(Xml);
    if (!xpath.SelectSingleNode(PreencherXPath(ComandoSelecaoRpsChave(), Valores))) return {};
    return xpath.SelectedNode().Xml();
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::ObterRpsDoLogSemSerie(const std::string& LogXml,
                                                                  const std::string& Numero,
                                                                  const std::string& Tipo,
                                                                  const std::string& Cnpj) {
    // Three values go in here, so the selection in force must have no series and must take
    // document, number and type in that order.
    return SelecionarRpsDoLog(UnwrapEmbeddedXml(LogXml), {NormalizeCnpj(Cnpj), Numero, Tipo});
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::ExtrairRpsSemSerie(const std::string& Cnpj, const std::string& Numero,
                                                               const std::string& Serie, const std::string& Tipo,
                                                               TkvoCustomNFSe& Visitor,
                                                               const std::string& RpsLogEnvio) {
    try {
        // The series is not required here, unlike in ExtrairRpsDosArquivosDeLog, and there is no
        // second search with a reformatted one. Any standard exception of the search leaves as
        // EkvoNFSeImpressaoException.
        if (Cnpj.empty() || Numero.empty() || Tipo.empty()) return {};
        return BuscarRps(Cnpj, Numero, Serie, Tipo, Visitor, RpsLogEnvio);
    } catch (const std::exception& e) {
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::BuscarRps(const std::string& Cnpj, const std::string& Numero,
                                                      const std::string& Serie, const std::string& Tipo,
                                                      TkvoCustomNFSe& Visitor, const std::string& RpsLogEnvio) {
    // A log handed in by the caller is the only place searched: when the RPS is not in it, the
    // pointer file is not tried.
    if (!RpsLogEnvio.empty()) return ObterRpsDoArquivoDeLog(RpsLogEnvio, Numero, Serie, Tipo, Cnpj);
    const std::string log = ObterArquivoLogDoPonteiro(Numero, Serie, Tipo, Cnpj, Visitor);
    // The pointer can outlive the log it names, so the log's existence is checked separately
    // before loading.
    if (log.empty() || !rtl::FileExists(log)) return {};
    return ObterRpsDoArquivoDeLog(GetUtils().LoadFromFile(log), Numero, Serie, Tipo, Cnpj);
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::ExtrairRpsDosArquivosDeLog(const std::string& Cnpj,
                                                                       const std::string& Numero,
                                                                       const std::string& Serie,
                                                                       const std::string& Tipo,
                                                                       TkvoCustomNFSe& Visitor,
                                                                       const std::string& RpsLogEnvio) {
    try {
        // With part of the key missing, the search could not identify one RPS, so it is not
        // started.
        if (Cnpj.empty() || Numero.empty() || Serie.empty() || Tipo.empty()) return {};
        std::string rps = BuscarRps(Cnpj, Numero, Serie, Tipo, Visitor, RpsLogEnvio);
        if (rps.empty()) {
            // The answer may write the series with the zeros the city adds on sending.
            const std::string serie =
                FormatSerieNumber(Serie, Visitor.ArquivoLocais(), Visitor.Cidade(), Visitor.Ambiente());
            // The new series goes into both the pointer file name and the XPath. If the city's
            // format turns 1 into 00001, for instance, the second search looks for the file and
            // the Serie element with 00001. An unchanged series would only repeat the first
            // search.
            if (serie != Serie) rps = BuscarRps(Cnpj, Numero, serie, Tipo, Visitor, RpsLogEnvio);
        }
        return rps;
    } catch (const std::exception& e) {
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
}

// ---- selections ----------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeAbrasf::ComandoNodeRps() const { return "//*[local-name()=\"Rps\"]"; }

// The count, the value lookups and the invoice selection all build on this expression, which keeps
// their numbering in step. It must remain valid with a position such as [2] appended; that
// position counts among siblings, so the CompNfse elements are expected under one parent.
std::string TkvoGerarRegisterXmlNFSeAbrasf::ComandoNodeNfse() const { return "//*[local-name()=\"CompNfse\"]"; }

// Each condition goes down to one key field and climbs two levels back, so the next one starts
// from the same RPS. From Numero, the first step up is IdentificacaoRps and the second InfRps, so
// the node finally returned is InfRps, not Rps. The comparisons are exact text: 1 does not match
// 001.
std::string TkvoGerarRegisterXmlNFSeAbrasf::ComandoSelecaoRpsChave() const {
    return "//*[local-name()=\"Rps\"]/*[local-name()=\"InfRps\"]/*[local-name()=\"Prestador\"]"
           "//*[local-name()=\"Cnpj\" and text()=\"%s\"]/../.."
           "//*[local-name()=\"IdentificacaoRps\"]//*[local-name()=\"Numero\" and text()=\"%s\"]/../.."
           "//*[local-name()=\"IdentificacaoRps\"]//*[local-name()=\"Serie\" and text()=\"%s\"]/../.."
           "//*[local-name()=\"IdentificacaoRps\"]//*[local-name()=\"Tipo\" and text()=\"%s\"]/../..";
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::ComandoSelecaoNFSeChave() const {
    // Two steps up from InfNfse pass Nfse and reach CompNfse, the same two levels that
    // CompletarEstruturaNfse adds around a bare InfNfse.
    return ComandoNodeNfse() + "[%d]//*[local-name()=\"InfNfse\"]/../..";
}

// The parent narrows the search where a name repeats within an invoice: Numero under
// IdentificacaoRps is the RPS number, not that of the invoice. The first match in the invoice is
// used.
std::string TkvoGerarRegisterXmlNFSeAbrasf::ObterValorNfsePorPai(TkvoXPath& XPath, const std::string& Pai,
                                                                 const std::string& Filho, int Indice) {
    return TextoDoPrimeiro(XPath, PreencherXPath(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]"
                                                                     "//*[local-name()=\"%s\"]",
                                                 {std::to_string(Indice), Pai, Filho}));
}

// Searches the whole invoice by name alone and takes the first match, so a name that occurs in
// several blocks needs ObterValorNfsePorPai instead.
std::string TkvoGerarRegisterXmlNFSeAbrasf::ObterValorNfse(TkvoXPath& XPath, const std::string& Nome,
                                                           int Indice) {
    return TextoDoPrimeiro(XPath, PreencherXPath(ComandoNodeNfse() + "[%d]//*[local-name()=\"%s\"]",
                                                 {std::to_string(Indice), Nome}));
}

// ---- records --------------------------------------------------------------------------------

void TkvoGerarRegisterXmlNFSeAbrasf::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                             const std::string& RpsLogEnvio, int Indice) {
    AbrirTag("Rps");
    const std::string cnpj = ObterValorNfsePorPai(XPath, "IdentificacaoPrestador", "Cnpj", Indice);
    const std::string rps = RpsEnviadoDaNfse(Visitor, XPath, RpsLogEnvio, Indice, cnpj);
    // When no RPS is found the Rps element stays in the record, empty, and the invoice that
    // follows is still included.
    if (!rps.empty()) AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    FecharTag("Rps");
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::RpsEnviadoDaNfse(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                             const std::string& RpsLogEnvio, int Indice,
                                                             const std::string& Cnpj) {
    // The key of the RPS comes from the invoice itself. A field absent there arrives empty, and
    // ExtrairRpsDosArquivosDeLog then answers with the empty text.
    const std::string numero = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Numero", Indice);
    const std::string serie = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Serie", Indice);
    const std::string tipo = ObterValorNfsePorPai(XPath, "IdentificacaoRps", "Tipo", Indice);
    return ExtrairRpsDosArquivosDeLog(Cnpj, numero, serie, tipo, Visitor, RpsLogEnvio);
}

void TkvoGerarRegisterXmlNFSeAbrasf::IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) {
    // A CompNfse is counted even if it has no InfNfse inside; such an entry ends the whole
    // register here, with its position in the message.
    if (!XPath.SelectSingleNode(PreencherXPath(ComandoSelecaoNFSeChave(), {std::to_string(Indice)})))
        throw EkvoNFSeImpressaoException("Não foi possível encontrar a NFSe nº %d na consulta", {Indice});
    AbrirTag("Nfse");
    AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(XPath.SelectedNode().Xml())));
    FecharTag("Nfse");
}

int TkvoGerarRegisterXmlNFSeAbrasf::ObterQtdeNfse(TkvoXPath& XPath) {
    // Raises instead of returning 0, so a register without records is not produced.
    if (!XPath.SelectNodes(ComandoNodeNfse()))
        throw EkvoNFSeImpressaoException("Não foi possível encontrar NFSe na consulta");
    return XPath.SelectedNodes().Count();
}

int TkvoGerarRegisterXmlNFSeAbrasf::ObterQtdeRps(TkvoXPath& XPath) {
    if (!XPath.SelectNodes(ComandoNodeRps()))
        throw EkvoNFSeImpressaoException("Não foi possível encontrar RPS na lista");
    return XPath.SelectedNodes().Count();
}

std::string TkvoGerarRegisterXmlNFSeAbrasf::CompletarEstruturaNfse(const std::string& Xml) {
    // Case is ignored in the search, but the opening is written back as spelled here: InfNfse
    // Id="5" comes out as CompNfse, Nfse, InfNfse id="5". One opening form is handled per text,
    // the one with id first; text with neither is returned unchanged.
    const rtl::ReplaceFlags kTodas = rtl::rfReplaceAll | rtl::rfIgnoreCase;
    const char* abertura = nullptr;
    if (rtl::ContainsText(Xml, "<InfNfse id="))
        abertura = "<InfNfse id=";
    else if (rtl::ContainsText(Xml, "<InfNfse>"))
        abertura = "<InfNfse>";
    else
        return Xml;
    const std::string xml = rtl::StringReplace(Xml, abertura, std::string("<CompNfse><Nfse>") + abertura, kTodas);
    return rtl::StringReplace(xml, "</InfNfse>", "</InfNfse></Nfse></CompNfse>", kTodas);
}

// Leaves the register as it is; GerarRegisterXmlModoNfse passes its text through here before
// normalising it.
std::string TkvoGerarRegisterXmlNFSeAbrasf::TratarRegisterXml(const std::string& Xml) { return Xml; }

// ---- TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel ------------------------------------------

void TkvoGerarRegisterXmlNFSeAbrasfNaoDisponivel::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Both paths raise; the print mode only chooses the message. Without a Visitor the mode cannot
    // be read, and the general message is used.
    if (Visitor != nullptr && Visitor->ConfiguracoesImpressao().ModoImpressao() == printRPS)
        throw EkvoNFSeOperacaoIndisponivelException("A impressão de RPS não está disponível para este padrão");
    throw EkvoNFSeOperacaoIndisponivelException(
        "Essa operação não é suportada para esta cidade. Por favor, utilize o ObterLinkImpressaoNfse. "
        "Veja o exemplo na documentação.");
}

}  // namespace kvo
