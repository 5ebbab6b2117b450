/*
 * Adapts the ABRASF 2.x requests to a service that wants batches and cancellations without their
 * outer element. RemoverElementoExterno does the unwrapping by editing the text in place rather
 * than through a parser, so signed content is not serialised again. DeclararNoFilho helps it by
 * copying the lost namespace declarations onto each former child. The query by RPS composes the
 * number from a year and a padded number, and its proxy must hand over the Extras first, as the
 * year may come from them.
 */
#include "collections/abrasf2/kvoISANETOCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoISANETOCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSIsaneto>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeIsaneto>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsIsaneto>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeAbrasfNaoDisponivel>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSeAbrasf22Indisponivel>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoConsultarNotasTomadasAbrasfNaoDisponivel>("ConsultarNotasTomadas"),
    Substitui<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoAssinarXMLIsaneto>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAbrasfNaoDisponivel>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeIsaneto>("ConsultarNFSePorRPS_ViaProxy"),
};

// RemoverElementoExterno compares this text character for character, so attribute order and
// spacing matter. DeclararNoFilho repeats the same two declarations one by one, and the copies
// have to stay equal to this one.
constexpr const char* kDeclaracoes =
    R"( xmlns="http://www.abrasf.org.br/nfse.xsd" xmlns:ns2="http://www.w3.org/2000/09/xmldsig#")";
constexpr const char* kDeclaracaoStandalone = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

}  // namespace

void TkvoISANETOCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterISANETOCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoISANETOCollection>(kISANETOCollectionName);
}

namespace {

// The start tag at aInicio with the declarations of kDeclaracoes it lacks; aFim is set past the
// element. The message elements taken out (LoteRps, Pedido, Signature) never nest an element of
// their own name, so the first end tag of that name closes them.
bool DeclararNoFilho(std::string& aXml, std::size_t aInicio, std::size_t& aFim) {
    // The name ends at the first blank, slash or closing bracket, which covers "<LoteRps Id=",
    // "<LoteRps/>" and "<LoteRps>" alike.
    const std::size_t fimNome = aXml.find_first_of(" \t\r\n/>", aInicio);
    const std::size_t fimTag = aXml.find('>', aInicio);
    if (fimNome == std::string::npos || fimTag == std::string::npos) return false;
    const std::string nome = aXml.substr(aInicio + 1, fimNome - aInicio - 1);
    const std::string tag = aXml.substr(aInicio, fimTag - aInicio);
    std::string declaracoes;
    // The leading space and the equals sign keep this test from matching a prefixed declaration
    // such as xmlns:ns2.
    if (tag.find(" xmlns=") == std::string::npos) declaracoes += R"( xmlns="http://www.abrasf.org.br/nfse.xsd")";
    if (tag.find(" xmlns:ns2=") == std::string::npos) declaracoes += R"( xmlns:ns2="http://www.w3.org/2000/09/xmldsig#")";
    aXml.insert(fimNome, declaracoes);
    // The insertion moved the end of the tag by the length of the declarations, so the old fimTag
    // is corrected by that amount here and below. A slash just before the bracket means an empty
    // element, which has no end tag to look for.
    if (aXml[fimTag + declaracoes.size() - 1] == '/') {
        aFim = fimTag + declaracoes.size() + 1;
        return true;
    }
    const std::size_t fechamento = aXml.find("</" + nome + ">", fimTag + declaracoes.size());
    if (fechamento == std::string::npos) return false;
    // The 3 counts the characters "</" and ">" around the name: for LoteRps the end tag is 7 + 3 =
    // 10 characters long.
    aFim = fechamento + nome.size() + 3;
    return true;
}

}  // namespace

std::string RemoverElementoExterno(const std::string& aXml, const std::string& aElemento) {
    const std::string abertura = "<" + aElemento + kDeclaracoes + ">";
    const std::string fechamento = "</" + aElemento + ">";
    std::string xml = aXml;
    bool removido = false;
    // After the erase, p stands where the start tag was, at the first child. Each handled child
    // moves p past its own end, and the scan stops at the first end tag, normally the outer one.
    // An outer element holding <LoteRps Id="1"> thus leaves a LoteRps with both declarations
    // placed before its Id.
    for (std::size_t p = xml.find(abertura); p != std::string::npos; p = xml.find(abertura, p)) {
        xml.erase(p, abertura.size());
        removido = true;
        // Each element that was a child gets the declarations it had in scope when it was signed.
        for (std::size_t inicio = xml.find('<', p);
             inicio != std::string::npos && xml.compare(inicio, fechamento.size(), fechamento) != 0 &&
             xml.compare(inicio, 2, "</") != 0;
             inicio = xml.find('<', p)) {
            // On failure p has not moved, so without this break the same child would be found
            // again endlessly.
            if (!DeclararNoFilho(xml, inicio, p)) break;
        }
    }
    // An element opened another way keeps its closing tag too.
    return removido ? rtl::StringReplace(xml, fechamento, "", rtl::rfReplaceAll) : xml;
}

// ---- send and cancellation -----------------------------------------------------------------------

std::string TkvoEnviarLoteRPSIsaneto::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return RemoverElementoExterno(Xml, "EnviarLoteRpsEnvio");
}

void TkvoEnviarLoteRPSIsaneto::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(
        rtl::StringReplace(XmlEnvio, kDeclaracaoStandalone, "", rtl::rfReplaceAll), Resposta);
}

std::string TkvoCancelarNFSeIsaneto::PrepararXmlResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return rtl::StringReplace(RemoverElementoExterno(Xml, "CancelarNfseEnvio"), kDeclaracaoStandalone, "",
                              rtl::rfReplaceAll);
}

// ---- query by RPS --------------------------------------------------------------------------------

void TkvoConsultarNFSePorRpsIsaneto::RegisterParams() {
    // The inherited registration is not called, so the command declares these four parameters and
    // no others here.
    for (const char* nome : {"NumeroRPS", "SerieRPS", "TipoRPS", "Extras"}) Parametros().Add(nome);
}

std::string TkvoConsultarNFSePorRpsIsaneto::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // A blank AnoRPS counts as missing. In the fallback below, a date written "25/03/2024" yields
    // "2024" from position 6.
    std::string ano = GetExtraParam(extras, "AnoRPS", false);
    // The year of today's date as the day/month/year short date writes it.
    if (rtl::Trim(ano).empty()) ano = rtl::FormatDateTime("dd/mm/yyyy", rtl::Now()).substr(6, 4);
    // With year 2024, number "123" becomes "2024" + "00000000123", 15 characters in all. A number
    // already that long is taken as complete, and an empty one stays empty instead of turning into
    // a bare year.
    if (!numero.empty() && numero.size() < 15) numero = ano + ZeroPadLeft(numero, 11);

    // The city's series wins over the caller's. SerieRPS is loaded as required only when the city
    // key is blank, so a configured city can be queried without it.
    std::string serie = ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SerieRps", "", Visitor.Ambiente());
    if (rtl::Trim(serie).empty()) serie = Parametros().LoadParam("SerieRPS", true, "");

    const std::string pedido =
        PreencherModelo(Visitor, RetornaNomeTemplate(),
                        {XmlEscape(numero), XmlEscape(serie), XmlEscape(tipo), FragmentoCpfCnpj(Visitor, Visitor.CNPJ()),
                         XmlEscape(Visitor.InscricaoMunicipal())});
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeIsaneto::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The Extras must reach the query command before the inherited execution, because
    // MontarXMLEnvio reads AnoRPS from them while building the request.
    RepassarExtras(*this, EngineDoComando(Visitor).Comando("ConsultarNFSePorRPS"));
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

// ---- signing -------------------------------------------------------------------------------------

void TkvoAssinarXMLIsaneto::InternalExecute(TkvoCustomNFSe* Visitor) {
    // This has to happen before the inherited signing: text altered after its digest is taken
    // would no longer match the signature.
    EngineDoComando(Visitor).SetRemoverAcentos(false);
    TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
}

}  // namespace kvo::kvoISANETOCollection
