/*
 * Fits the ABRASF 2.x commands to a service whose requests carry their document in a data part and
 * whose answers may not be well-formed. Outgoing values are escaped, placed in templates and then
 * put in an envelope; reading an identifier back from a request first takes the document out of
 * the data part. Incoming text is re-serialised when it parses, and a later step escapes
 * ampersands when it does not. That order matters, because the repair is what makes a broken
 * answer readable for the XPath lookups that follow. The unified batch query then turns the answer
 * into a kind and a status code.
 */
#include "collections/abrasf2/kvoModPublicaCollection.h"

#include <array>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "framework/kvoCollectionUtils.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoModPublicaCollection {

namespace {

// ConsultarNota_ViaProxy is bound directly to the general ABRASF class, so that query gets none of
// the answer repair defined here.
constexpr std::array kTabela{
    Substitui<TkvoRetornaStringQuebraDeLinhaModPublica>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoEnviarLoteRPSModPublica>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsModPublica>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRPSModPublica>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeModPublica>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeModPublica>("CancelarNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeModPublica>("GerarRegisterXml"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeModPublica>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeModPublica>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeModPublica>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeModPublica>("CancelarNota_ViaProxy"),
};

// The data part of a request: a service names it either way.
constexpr const char* kXPathDados = R"(//*[local-name()="NfseDadosMsg" or local-name()="nfseDadosMsg"])";

// The document a request carries in its data part; empty without one.
std::string DadosDaRequisicao(const std::string& aXml) {
    std::string dados;
    TryGetXPathValue(aXml, kXPathDados, dados);
    return dados;
}

}  // namespace

// The inherited commands go in first, since the table replaces them by name.
void TkvoModPublicaCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterModPublicaCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoModPublicaCollection>(kModPublicaCollectionName);
}

// An answer that does not parse is left to the ampersand repair that follows: read through
// the parser here it would fail the command before the repair could run.
std::string Reserializar(const std::string& aTexto) {
    if (!IsWellFormedXml(aTexto)) return aTexto;
    TkvoXPath documento;
    documento.SetXml(aTexto);
    return documento.GetXml();
}

// An element holding "Silva & Filho" does not parse, so its text becomes "Silva &amp; Filho". The
// replacement covers the whole text: an "&lt;" beside a bare ampersand becomes "&amp;lt;". Once
// the text parses, another pass changes nothing, but text broken for a different reason would have
// its ampersands lengthened again.
std::string EscaparEComercialDeInvalido(const std::string& aTexto) {
    return IsWellFormedXml(aTexto) ? aTexto : rtl::StringReplace(aTexto, "&", "&amp;", rtl::rfReplaceAll);
}

// ---- plain commands ------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSModPublica::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return Reserializar(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// Sending a batch repairs its answer in this step, after DecodificarResposta, whereas the commands
// built on TkvoRespostaModPublica do so in TratarXmlResposta, where CDATA content is also taken
// out.
std::string TkvoEnviarLoteRPSModPublica::TratarXmlRetorno(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return EscaparEComercialDeInvalido(TkvoEnviarLoteRPSAbrasf22::TratarXmlRetorno(Visitor, Resposta));
}

std::string TkvoConsultarNFSeModPublica::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string inscricao = XmlEscape(Visitor.InscricaoMunicipal());
        const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
        // The values fill the template by position. Passing the number twice makes a range of one
        // invoice: 15 asks for 15 to 15. FragmentoCpfCnpj goes in without XmlEscape because it is
        // a fragment of markup, and escaping would turn its tags into text.
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(), {FragmentoCpfCnpj(Visitor), inscricao, numero, numero});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSeModPublica::ObterIdentificadorEnvio(const std::string& Xml) {
    // The identifier lies in the inner document, so the base gets only the data part. Without one
    // the result is empty and the envelope itself is not searched.
    const std::string dados = DadosDaRequisicao(Xml);
    return dados.empty() ? std::string() : TkvoConsultarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

std::string TkvoCancelarNFSeModPublica::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The parameters are loaded before MontarRequisicao runs, so an exception from these loads
    // does not pass through it. The lambda captures by reference and may still change codigo and
    // motivo.
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    std::string motivo = rtl::Trim(GetExtraParam(extras, "MotivoCancelamento", false));
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        // Each candidate is trimmed before the test, so a reason made only of spaces counts as
        // missing: a blank MotivoCancelamento with Motivo "Erro de valor" sends "Erro de valor".
        if (motivo.empty()) motivo = rtl::Trim(GetExtraParam(extras, "Motivo", false));
        if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
        // Only zero is replaced: "0" or " 0 " becomes "2", while "1" or "00" goes out as given.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
                       XmlEscape(municipio), XmlEscape(codigo), XmlEscape(motivo)});
        // The cancellation uses two templates: the request filled above becomes the content of
        // this outer one. CompressXML is applied to the outer template before the request is
        // inserted, so the reason text does not go through it here.
        const std::string nome = RetornaNomeTemplate();
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, FillDocumentTemplate(
                                                                     nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                                     pedido)));
    });
}

std::string TkvoCancelarNFSeModPublica::ObterIdentificadorEnvio(const std::string& Xml) {
    // As in the invoice query, the lookup runs on the inner document, and a request without a data
    // part has no identifier.
    const std::string dados = DadosDaRequisicao(Xml);
    return dados.empty() ? std::string() : TkvoCancelarNFSeAbrasf::ObterIdentificadorEnvio(dados);
}

// ---- generation ----------------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ProxyNFSeModPublica::PrepararDatasetParaGeracaoDeXml(TkvoNFSeDataSet& Dataset) {
    TkvoXsdClientDatasetHandler& rps = Dataset.Parte("Rps");
    // Only blank identifiers are filled, so an Id supplied by the caller survives. Number 123
    // gives "R123". The write sits between Editar and Salvar for each record, before the loop
    // moves on.
    for (rps.First(); !rps.Eof(); rps.Next()) {
        if (!rtl::Trim(rps.Campo("IdRps").AsString()).empty()) continue;
        rps.Editar();
        rps.Campo("IdRps").SetAsString("R" + rps.Campo("NumeroRps").AsString());
        rps.Salvar();
    }
}

std::string TkvoGerarXMLPorRQ4_ProxyNFSeModPublica::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    const std::string extras = Parametros().GetParametroByName("Extras");
    std::string delimitador = GetExtraParam(extras, "Delimitador", false);
    // "DelimitadorRPS" is read only when "Delimitador" is empty. If both are empty,
    // DelimitarListaRps is still called with an empty delimiter.
    if (delimitador.empty()) delimitador = GetExtraParam(extras, "DelimitadorRPS", false);
    return DelimitarListaRps(Xml, delimitador);
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeModPublica::ExtrairXmlResposta(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Resposta) {
    // The declaration is removed before the parse test because XML allows one only at the very
    // start; left inside the text, it would make the answer fail the test and have all its
    // ampersands escaped. The match is exact, so a declaration with other letter case or quotes
    // stays.
    const std::string xml = rtl::StringReplace(TkvoEnviarSincrono_ProxyNFSeAbrasf22::ExtrairXmlResposta(Visitor, Resposta),
                                               R"(<?xml version="1.0" encoding="iso-8859-1"?>)", "", rtl::rfReplaceAll);
    return EscaparEComercialDeInvalido(xml);
}

std::string TkvoEnviarSincrono_ProxyNFSeModPublica::ComandoListaErroEnvio() const {
    return R"(//*[local-name()="Erro"]/*[local-name()="ErroMensagem"])";
}

// Either path is enough to report an error, and the text found is dropped. Mensagem counts only as
// a direct child of ListaMensagemRetorno.
bool TkvoEnviarSincrono_ProxyNFSeModPublica::PossuiErros(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    std::string valor;
    return TryGetXPathValue(Xml, ComandoListaErroEnvio(), valor) ||
           TryGetXPathValue(Xml, R"(//*[local-name()="ListaMensagemRetorno"]/*[local-name()="Mensagem"])", valor);
}

std::pair<std::string, std::string> TkvoConsultarLote_ProxyNFSeModPublica::ClassificarRetornoLote(
    const std::string& Xml) {
    std::string valor;
    // The order decides mixed answers: an invoice number wins over an error text, and "E178" wins
    // over Situacao.
    if (TryGetXPathValue(Xml, ComandoNumeroNfse(), valor)) return {"LoteNotas", "4"};
    if (TryGetXPathValue(Xml, ComandoListaErrosConsulta(), valor) && rtl::ContainsText(valor, "E178"))
        return {"ListaErros", "2"};
    // Situacao "2" gives status "3", not "2". An error text without "E178" does not settle the
    // result by itself: with Situacao "2" it gives {"ListaErros", "3"}, and with another or no
    // Situacao it ends as {"undefined", "1"}.
    if (TryGetXPathValue(Xml, ComandoSituacao(), valor) && rtl::Trim(valor) == "2") return {"ListaErros", "3"};
    return {"undefined", "1"};
}

std::string TkvoGerarRegisterXmlNFSeModPublica::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                        const std::string& Numero,
                                                                        const std::string& Serie,
                                                                        const std::string& Tipo,
                                                                        const std::string& Cnpj) {
    // Only the CNPJ is changed; number, series and type reach the base lookup as received. Mask
    // removal comes last, so it also applies to whatever form NormalizeCnpj returns.
    return TkvoGerarRegisterXmlNFSeAbrasf22::ObterRpsDoArquivoDeLog(LogXml, Numero, Serie, Tipo,
                                                                    RemoveMaskChars(NormalizeCnpj(Cnpj)));
}

}  // namespace kvo::kvoModPublicaCollection
