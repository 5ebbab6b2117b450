/*
 * Replaces a set of commands of the ABRASF 2.2 collection with versions for this service, most of
 * them thin: they let the inherited command do its work and adjust the text going in or coming
 * out. Answers arrive with CDATA markers, repeated declarations and embedded XML, so the cleaning
 * runs before an XPath reads a protocol, a status or a link. Batch queries turn the numeric
 * Situacao into the header of the unified answer. PDF export goes its own way: it resolves the
 * invoice link, downloads the page, cleans it and posts it to a print service.
 */
#include "collections/abrasf2/kvoAbaseCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/corrado/corrado.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/regex.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoAbaseCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSAbase>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioAbase>("AssinarXML"),
    Substitui<TkvoConsultarLoteRpsAbase>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsAbase>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeAbase>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeAbase>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentAbase>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_Abase>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeAbase>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeAbase>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbase>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeAbase>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAbase>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAbase>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeAbase>("CancelarNota_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoAbase>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExportaAbase>("ObterPdfExporta"),
};

// Matched to the letter by Sem, so a declaration with single quotes, another encoding or other
// spacing stays in the text.
constexpr const char* kDeclaracao = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr const char* kSituacao = R"(//*[local-name()="Situacao"])";
// The four places take, in this order, the return type, the batch status, the cancelled invoices
// and the batch XML itself. The last two go in as markup, not as escaped text.
constexpr const char* kCabecalhoConsultaLote =
    "<ConsultarLote><Header><TipoRetorno>%s</TipoRetorno><SituacaoLote>%s</SituacaoLote>%s</Header>"
    "<ConsultaLote>%s</ConsultaLote></ConsultarLote>";

// Only the markers go and their content stays: "<![CDATA[<a/>]]>" becomes "<a/>", which XPath can
// then reach as an element.
constexpr TkvoLimpeza kSemCData[] = {
    {TkvoTipoLimpeza::RemoverIgnorandoCaixa, "<![CDATA["},
    {TkvoTipoLimpeza::RemoverIgnorandoCaixa, "]]>"},
};

std::string Sem(const std::string& aTexto, const char* aTrecho) {
    return rtl::StringReplace(aTexto, aTrecho, "", rtl::rfReplaceAll);
}

// Values fill the template by position and go in as given, so a caller passing plain text has to
// run XmlEscape on it first.
std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

// A node that is present but empty counts the same as a missing one.
bool NoComTexto(const std::string& aXml, const std::string& aXPath) {
    std::string texto;
    return TryGetXPathValue(aXml, aXPath, texto) && !texto.empty();
}

}  // namespace

// The inherited items are registered first, so that the entries of kTabela replace them under the
// same names.
void TkvoAbaseCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAbaseCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbaseCollection>(kAbaseCollectionName);
}

std::string RemoverCDataAbase(const std::string& aTexto) { return AplicarLimpezas(aTexto, kSemCData); }

std::string LimparHtmlImpressaoAbase(const std::string& aPagina) {
    const rtl::RegexOptions opcoes{.caseInsensitive = true, .multiline = true};
    std::string pagina = aPagina;
    // Each pass finds the first match and deletes every identical copy of it, so aVezes limits the
    // distinct blocks, not the deletions. With two equal scripts and a different one, pass one
    // removes both copies, pass two the other, and pass three finds nothing and returns.
    const auto remover = [&](const char* aPadrao, int aVezes) {
        for (int i = 0; i < aVezes; ++i) {
            const std::optional<std::string> achado = rtl::RegexMatch(aPadrao, pagina, opcoes);
            if (!achado || achado->empty()) return;
            pagina = rtl::StringReplace(pagina, *achado, "", rtl::rfReplaceAll);
        }
    };
    // The lazy [\s\S]*? crosses line breaks and stops at the nearest closing tag; a greedy form
    // would swallow the page content between the first script and the last.
    remover(R"(<script[\s\S]*?<\/script>)", 3);
    remover(R"(<span id="btn-[\s\S]*?<\/span>)", 4);
    return rtl::StringReplace(pagina, "#525659", "white", rtl::rfNone);
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSAbase::RetornaNomeServico() const {
    // The comparison ignores case, so "True" also selects the synchronous service. Otherwise the
    // call goes straight to the TkvoEnviarLoteRPSAbrasf version, passing over anything
    // TkvoEnviarLoteRPSAbrasf22 may define for the name.
    if (rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")) return "RecepcionarLoteRpsSincrono";
    return TkvoEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSAbase::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return RemoverCDataAbase(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

void TkvoEnviarLoteRPSAbase::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // Only the answer is cleaned; the sent XML is handed on unchanged. "&#xD;" is an escaped
    // carriage return, which would otherwise stay attached to the values read.
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(XmlEnvio, Sem(Sem(Resposta, "&#xD;"), kDeclaracao));
}

// ---- queries and cancellation -------------------------------------------------------------------

std::string TkvoConsultarLoteRpsAbase::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    const std::string pedido =
        Preencher(Visitor, RetornaNomeTemplate(),
                  {XmlEscape(Visitor.CNPJ()), XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(protocolo)});
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
}

std::string TkvoConsultarLoteRpsAbase::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string protocolo;
    // The result of the search is ignored on purpose of the return value: without a Protocolo
    // element the text stays empty and so does the identifier. A protocol "12/34" gives "1234".
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(Xml)), R"(//*[local-name()="Protocolo"])", protocolo);
    return Sem(protocolo, "/");
}

std::string TkvoConsultarLoteRpsAbase::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return RemoverCDataAbase(TkvoConsultarLoteRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoConsultarNFSePorRpsAbase::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The declaration goes last because a document wrapped in CDATA can bring its own. Once the
    // markers are gone it would stand in the middle of the XML, where a declaration is not
    // allowed.
    return Sem(RemoverCDataAbase(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta)), kDeclaracao);
}

std::string TkvoCancelarNFSeAbase::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return TkvoCustomNFSe::DesenveloparSOAP(Sem(Xml, kDeclaracao));
}

std::string TkvoCancelarNFSeAbase::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string dados;
    // The inherited method receives only the content of nfseDadosMsg, not the envelope around it.
    // A request without that element gives an empty identifier.
    if (!TryGetXPathValue(Xml, R"(//*[local-name()="nfseDadosMsg"])", dados)) return {};
    return TkvoCancelarNFSeAbrasf22::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeAbase::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return RemoverCDataAbase(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoCancelarNFSeAbase::AssinarCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Checked before the signer is created, so a request without the node ends in a signature
    // exception that says so.
    if (!ExisteNoXml(Xml, R"(//*[local-name()="InfPedidoCancelamento"])"))
        throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    return TkvoCollectionItem::Create<TkvoXMLNodeSigner>()->Assinar(Visitor, Xml, "InfPedidoCancelamento", "C1");
}

// ---- unified commands ----------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeAbase::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The refusal comes before the engine is touched, so a refused call leaves its mapping file
    // name as it was.
    if (rtl::SameText(rtl::Trim(ExtraDoComando(*this, "EnvioSincrono")), "true"))
        throw EkvoNFSeOperacaoIndisponivelException(
            "Envio Síncrono de NFS-e não disponível para o padrão Abase. Utilize o envio Assíncrono.");
    // Has to precede the inherited generation, which runs on this engine. The name is set on the
    // engine, not on the command, and is not put back here afterwards.
    EngineDoComando(Visitor).SetMappingFileName("Mapping.txt");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

// Success and errors share one XPath because Situacao exists in either case; its value, compared
// in ClassificarRetornoLote, tells them apart.
std::string TkvoConsultarLote_ProxyNFSeAbase::ComandoNumeroNfse() const { return kSituacao; }

std::string TkvoConsultarLote_ProxyNFSeAbase::ComandoListaErrosConsulta() const { return kSituacao; }

std::string TkvoConsultarLote_ProxyNFSeAbase::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                     const std::string& Resposta) {
    std::string xml = Resposta;
    // A SOAP fault skips the cleaning and goes on with its text as received.
    if (!rtl::ContainsText(xml, "</faultstring>")) {
        // The escaped text of the answer stays what it says: "&lt;" and "&gt;" are not doubled
        // before the escaped content is extracted, which would leave them as literal entities.
        xml = TkvoCustomNFSe::DesenveloparSOAP(Sem(xml, kDeclaracao));
        xml = EscaparEComercialAvulso(TkvoCustomNFSe::ExtractEscapedContent(xml));
    }
    if (!PedeCabecalho(*this)) return xml;
    // The answer is about to be placed inside ConsultaLote, so only its root element is kept; a
    // declaration in front of it would make the combined document malformed.
    xml = GetRootElementXml(RestaurarDelimitadorLinha(Visitor, xml));
    const auto [tipo, situacao] = ClassificarRetornoLote(xml);
    return PreencherTemplate("ConsultarLote", kCabecalhoConsultaLote,
                             {tipo, situacao, ObterNotasCanceladas(Visitor, xml), xml});
}

// The values are compared as exact text: "4" gives LoteNotas, "2" and "3" give ListaErros with the
// same number, while "1", "04" or a missing Situacao give "undefined" with "1". Each test reads
// through its own virtual command, so a subclass can redirect one without the other.
std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeAbase::ClassificarRetornoLote(const std::string& Xml) {
    std::string situacao;
    TryGetXPathValue(Xml, ComandoNumeroNfse(), situacao);
    if (situacao == "4") return {"LoteNotas", "4"};
    TryGetXPathValue(Xml, ComandoListaErrosConsulta(), situacao);
    if (situacao == "2") return {"ListaErros", "2"};
    if (situacao == "3") return {"ListaErros", "3"};
    return {"undefined", "1"};
}

std::string TkvoEnviar_ProxyNFSeAbase::ObterNumeroProtocolo(const std::string& Resposta) {
    // Unwrapping comes first, since the entity and the declaration may sit inside the embedded
    // document. If no protocol is found the result is empty and nothing is thrown here.
    const std::string xml = Sem(Sem(UnwrapEmbeddedXml(Resposta), "&#xD;"), kDeclaracao);
    std::string protocolo;
    TryGetXPathValue(xml, ObterComandoProtocolo(), protocolo);
    return protocolo;
}

std::string TkvoCancelarNota_ProxyNFSeAbase::XmlSelectCancelamentoFalha() const {
    return R"(//*[local-name()="ListaMensagemRetorno"])";
}

std::string TkvoCancelarNota_ProxyNFSeAbase::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="MensagemRetorno"]//*[local-name()="Mensagem"])";
}

bool TkvoCancelarNota_ProxyNFSeAbase::CancelamentoSucesso(const std::string& Xml) {
    return NoComTexto(Xml, XmlSelectCancelamentoSucesso());
}

bool TkvoCancelarNota_ProxyNFSeAbase::CancelamentoFalha(const std::string& Xml) {
    return NoComTexto(Xml, XmlSelectCancelamentoFalha());
}

// ---- print link and PDF ------------------------------------------------------------------------

std::string TkvoObterLinkImpressaoAbase::ExtrairLink(const std::string& Xml) {
    const std::string xml = UnwrapEmbeddedXml(Xml);
    std::string link;
    // XPath runs only on well-formed XML, so plain text and XML without a link both end in the
    // same parameter exception below.
    if (IsWellFormedXml(xml)) TryGetXPathValue(xml, ComandoLink(), link);
    if (link.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    return link;
}

void TkvoObterPDFExportaAbase::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    // Resolved outside the try block, so a failure here keeps its own exception type instead of
    // becoming a printing exception.
    const std::string link = ObterLinkImpressao(engine);
    std::string parametros = Parametros().LoadParam("ParametrosApiPrinter", false, "");
    // The options are appended to the form body without encoding, so a caller's own value has to
    // be form-encoded already and begin with "&", as the default does.
    if (parametros.empty()) parametros = kParametrosApiPrinterAbase;

    // The invoice page goes to the print service only where the host sent it.
    const std::string endereco = TkvoObterPDFImpressao::EnderecoServicoImpressao();
    if (endereco.empty()) throw EkvoNFSeCheckParams("Endereço do serviço de impressão de PDF não configurado.");
    // The scheme is compared without regard to case. Both address checks stand before the first
    // request, so a bad setting stops the export before the page is downloaded.
    if (!rtl::StartsText("https://", endereco))
        throw EkvoNFSeCheckParams("O serviço de impressão de PDF deve ser acessado por https.");
    try {
        TkvoCorrado pagina;
        PrepararConexao(pagina, engine, link, false);
        const std::string html = LimparHtmlImpressaoAbase(pagina.Request("GET", link, 6000, ""));

        TkvoCorrado impressao;
        PrepararConexao(impressao, engine, endereco, false);
        impressao.SetContentType("application/x-www-form-urlencoded");
        // The page is unescaped first and form-encoded second: "&lt;p&gt;" becomes "<p>" and is
        // then encoded. Without the encoding, the first "&" in the page would end the html field
        // and the rest would be read as further fields.
        impressao.PostToFile("POST", endereco, "html=" + UrlEncode(XmlUnescape(html)) + parametros, arquivo);
        // The checks need the finished file on disk. If either throws, the response below is not
        // set, so a path is returned only after both have passed.
        CheckPdfSize(arquivo, engine.Cidade(), engine.ArquivoLocais(), engine.Ambiente());
        ChecarConteudoPdf(arquivo);
    } catch (const std::exception& e) {
        // Failures of the download, the print request and the checks all leave as one exception
        // type, keeping only the message of the original.
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
    SetResponse(arquivo);
}

}  // namespace kvo::kvoAbaseCollection
