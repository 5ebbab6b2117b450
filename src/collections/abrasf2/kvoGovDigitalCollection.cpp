/*
 * Builds the GovDigital cancellation request and turns one kind of refusal into a failed send.
 * MontarXMLEnvio loads its parameters, settles the code and the motive, fills the request
 * template, signs it, and only then wraps it in the operation and the envelope. The code travels
 * twice, once as given inside comment text and once reduced to what the provider takes. The
 * synchronous send lets the ABRASF 2.x class prepare the answer first and then inspects the
 * result.
 */
#include "collections/abrasf2/kvoGovDigitalCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "framework/kvoCollectionUtils.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoGovDigitalCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoRetornaStringQuebraDeLinhaGovDigital>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoCancelarNFSeGovDigital>("CancelarNFSe"),
    Substitui<TkvoConsultarLote_ProxyNFSeGovDigital>("ConsultarLote_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeGovDigital>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeGovDigital>("EnviarSincrono_ViaProxy"),
};

// The template aNome of the city, compacted, filled by aValores.
std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

// A value as the text of a comment: escaped, and never "--" nor a final "-", which would end
// or break the comment.
std::string TextoDeComentario(const std::string& aValor) {
    // One replacement pass is not enough, hence the loop: "---" first becomes "- --", which still
    // holds a pair, and the second pass gives "- - -".
    std::string texto = XmlEscape(aValor);
    while (texto.find("--") != std::string::npos) texto = rtl::StringReplace(texto, "--", "- -", rtl::rfReplaceAll);
    if (!texto.empty() && texto.back() == '-') texto += ' ';
    return texto;
}

}  // namespace

void TkvoGovDigitalCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGovDigitalCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGovDigitalCollection>(kGovDigitalCollectionName);
}

std::string CodigoCancelamentoEnviado(const std::string& aCodigo) {
    const std::string codigo = rtl::Trim(aCodigo);
    // The comparison is made on trimmed text: " 2 " goes out as "2", while "3", "02" and an empty
    // code go out as "9".
    return codigo == "1" || codigo == "2" ? codigo : "9";
}

void TkvoCancelarNFSeGovDigital::RegisterParams() {
    TkvoCancelarNFSeAbrasf22::RegisterParams();
    Parametros().Add("MotivoCancelamento");
}

std::string TkvoCancelarNFSeGovDigital::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    try {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        // Zero is resolved before the code is used, so the comment text and the code sent both
        // start from the same value.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
        const std::string& cnpj = Visitor.CNPJ();
        // Exactly 14 characters select the CNPJ template; any other length, an empty document
        // included, takes the CPF one.
        const std::string documento = Preencher(Visitor, cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(cnpj)});
        // The order of the values is the order of the template's places. A given code "4" shows as
        // 4 in the comment text and is sent as "9".
        const std::string pedido = Preencher(
            Visitor, "CancelarNfseEnvio.xml",
            {"C1", XmlEscape(numero), documento, XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
             TextoDeComentario(codigo), XmlEscape(CodigoCancelamentoEnviado(codigo)), TextoDeComentario(motivo)});
        const std::string assinado = AssinarCancelamento(Visitor, pedido);
        const std::string nome = RetornaNomeTemplate();
        // Only the root element of the signed request is inserted, because an XML declaration may
        // not stand inside another element.
        const std::string operacao = FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                          GetRootElementXml(assinado));
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, operacao));
    } catch (const std::exception& e) {
        // Only the message survives the change of type. The parameters are loaded before the try,
        // so a missing required one keeps its own exception.
        throw EkvoNFSeException(rtl::ExceptionMessage(e));
    }
}

std::string TkvoEnviarSincrono_ProxyNFSeGovDigital::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Resposta,
                                                                      const TkvoCollectionItem& Comando) {
    const std::string xml = TkvoEnviarSincrono_ProxyNFSeAbrasf22::PrepararXmlResposta(Visitor, Resposta, Comando);
    return rtl::ContainsText(xml, "CNPJ não está autorizado") ? RetornoFalhaEnvio(Comando) : xml;
}

}  // namespace kvo::kvoGovDigitalCollection
