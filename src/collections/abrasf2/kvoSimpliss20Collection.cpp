/*
 * Fills the Simpliss20 item table and holds the code for the query of services provided and for
 * reading the provider's answers. The query is assembled from small templates, innermost first:
 * document fragments and period go into the query body, and that goes into the SOAP envelope. On
 * the way back, carriage-return entities and escaping are removed, and a batch answer is turned
 * into a node name and a situation code.
 */
#include "collections/abrasf2/kvoSimpliss20Collection.h"

#include <array>
#include <exception>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoSimpliss20Collection {

namespace {


constexpr std::array kTabela{
    Substitui<TkvoConsultarNFSePorRpsSimpliss20>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeSimpliss20>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaSimpliss20>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarNFSeServicoPrestado>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoExtractEscapedContentSimpliss20>("ExtractEscapedContent"),
    Substitui<TkvoAssinarXMLSimpliss20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeSimpliss20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSimpliss20>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSimpliss20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeSimpliss20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoSimpliss20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
};

// An empty registration yields no element at all, rather than an empty tag in the request.
std::string Inscricao(const std::string& aInscricao) {
    return aInscricao.empty() ? std::string() : "<InscricaoMunicipal>" + XmlEscape(aInscricao) + "</InscricaoMunicipal>";
}

}  // namespace

void TkvoSimpliss20Collection::RegisterItems() {
    // The base registers first, so commands absent from the table keep their ABRASF 2.x class.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSimpliss20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSimpliss20Collection>(kSimpliss20CollectionName);
}

std::string FragmentoDocumento(TkvoCustomNFSe& Visitor, const std::string& aDocumento) {
    // Only the length without the mask decides. "12.345.678/0001-00" has 18 characters but 14
    // unmasked, so it goes into "Cnpj.xml" with its punctuation; a document of 9 characters gives
    // no fragment and no error.
    const std::size_t tamanho = RemoveMaskChars(aDocumento).size();
    if (tamanho == 14) return PreencherModelo(Visitor, "Cnpj.xml", {XmlEscape(aDocumento)});
    if (tamanho == 11) return PreencherModelo(Visitor, "Cpf.xml", {XmlEscape(aDocumento)});
    return {};
}

// ---- query of services provided -----------------------------------------------------------------

void TkvoConsultarNFSeServicoPrestado::RegisterParams() {
    for (const char* nome : {"TomadorCPFCNPJ", "TomadorIM", "DataInicial", "DataFinal", "Pagina"})
        Parametros().Add(nome);
}

std::string TkvoConsultarNFSeServicoPrestado::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    try {
        const auto parametro = [&](const char* nome) { return Parametros().LoadParam(nome, false, ""); };
        const std::string cnpj = Visitor.CNPJ();
        const std::string tomador = FragmentoDocumento(Visitor, parametro("TomadorCPFCNPJ"));
        const std::string tomadorIM = Inscricao(parametro("TomadorIM"));
        const std::string periodo = PreencherModelo(Visitor, "PeriodoCompetencia.xml",
                                                    {XmlEscape(parametro("DataInicial")),
                                                     XmlEscape(parametro("DataFinal"))});
        // A blank component CNPJ puts the taker's document and registration in the prestador
        // slots. The taker slots are filled from the same values either way, so the taker then
        // appears twice.
        const bool comPrestador = !rtl::Trim(cnpj).empty();
        // The values are positional, so their order must follow the placeholders of the template.
        std::string consulta = PreencherModelo(
            Visitor, "ConsultarNotasPrestadas.xml",
            {comPrestador ? FragmentoDocumento(Visitor, cnpj) : tomador,
             comPrestador ? Inscricao(ObterInscricaoMunicipal(Visitor)) : tomadorIM, periodo, tomador, tomadorIM,
             XmlEscape(parametro("Pagina"))});
        // The taker is optional in the published query: one without a document is left out.
        consulta = rtl::StringReplace(consulta, "<Tomador><CpfCnpj></CpfCnpj></Tomador>", "", rtl::rfReplaceAll);
        // The envelope is compacted before the query is inserted, so the compaction never touches
        // the query or the values in it.
        const std::string envelope = "envelope_soapPrestadas.xml";
        return PreencherTemplate(envelope, CompactXmlText(Visitor.LoadTemplate(envelope)), {consulta});
    } catch (const std::exception& e) {
        // Only the message survives; the type of the original exception is lost to the caller.
        throw EkvoNFSeException(std::string(e.what()));
    }
}

// ---- answers ------------------------------------------------------------------------------------

void TkvoExtractEscapedContentSimpliss20::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The base must run first, since the response it leaves is what gets edited. The replacement
    // is case-sensitive and stops after one match, so a lower-case "&#xd;" stays.
    TkvoExtractEscapedContentAbrasf::InternalExecute(Visitor);
    SetResponse(rtl::StringReplace(Response(), "&#xD;", "", rtl::rfNone));
}

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeSimpliss20::ClassificarRetornoLote(
    const std::string& Xml) {
    // The tests run in order of precedence: an invoice number wins even if the answer also lists
    // errors. Without one, code "E178" gives "2" and another code gives "3". The fault text is
    // looked at only when no code was found, and an answer matching nothing gives "undefined" with
    // "1".
    if (ExisteNoXml(Xml, ComandoNumeroNfse())) return {"LoteNotas", "4"};
    std::string codigo;
    if (TryGetXPathValue(Xml, ComandoListaErrosConsulta(), codigo)) return {"ListaErros", codigo == "E178" ? "2" : "3"};
    if (Xml.find("O servidor não pôde processar a solicitação.") != std::string::npos) return {"ListaErros", "2"};
    return {"undefined", "1"};
}

std::string TkvoObterLinkImpressaoSimpliss20::ExtrairLink(const std::string& Xml) {
    // The wrappers come off from the outside in, and the unescape precedes the clean-up because an
    // escaped "&amp;#xD;" or an escaped declaration matches the literals below only once it is
    // decoded.
    std::string texto = XmlUnescape(UnwrapEmbeddedXml(ExtractSoapBody(RemoveCData(Xml))));
    texto = rtl::StringReplace(texto, "&#xD;", "", rtl::rfReplaceAll);
    texto = rtl::StringReplace(texto, R"(<?xml version="1.0" encoding="utf-8"?>)", "", rtl::rfReplaceAll);
    // The link is unescaped once more, so an ampersand still written as "&amp;" in the extracted
    // value comes out as "&".
    return XmlUnescape(TkvoObterLinkImpressao::ExtrairLink(texto));
}

}  // namespace kvo::kvoSimpliss20Collection
