/*
 * Builds, posts and reads the iiBrasil requests on top of the ABRASF 2.x commands, proving each
 * body with a value derived from the taxpayer's password. Values reach the commands through their
 * parameters and the city's settings, and the password comes from the Extras. A body must have its
 * final text, RPS series included, before the integrity value is computed, because the value
 * depends on that text. Only then is it wrapped in its envelope. The unified query by RPS
 * delegates to the plain query command of the same engine, and both signing and that query take
 * the series from one city key so that they agree.
 */
#include "collections/abrasf2/kvoiiBrasilCollection.h"

#include <array>
#include <string>

#include "collections/toolkit/kvoComponentesToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoiiBrasilCollection {

namespace {

// Each entry ties a command class to the name it is looked up by, so the names must stay exact:
// the unified query, for one, finds the plain one as "ConsultarNFSePorRPS".
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSiiBrasil>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRPSiiBrasil>("ConsultarNFSePorRPS"),
    Substitui<TkvoAssinarXMLiiBrasil>("AssinarXML_ViaProxy"),
    Substitui<TkvoRetornaStringQuebraDeLinhaiiBrasil>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeiiBrasil>("GerarRegisterXml"),
    Substitui<TkvoObterLinkImpressaoiiBrasil>("ObterLinkImpressaoNfse"),
    Adiciona<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeiiBrasil>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeiiBrasil>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeiiBrasil>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeiiBrasil>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeiiBrasil>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeiiBrasil>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeiiBrasil>("CancelarNota_ViaProxy"),
};

// Compared as plain text when the root tag is removed, so it must match the xmlns written in the
// request bodies character for character.
constexpr const char* kNamespaceAbrasf = "http://www.abrasf.org.br/nfse.xsd";

// Blanks around the password are cut here, since EntradaIntegridade appends whatever it receives.
std::string SenhaDosExtras(const std::string& aExtras) { return rtl::Trim(GetExtraParam(aExtras, "Senha", true)); }

std::string ChaveCidade(TkvoCustomNFSe& aEngine, const char* aChave) {
    return ReadCityIniString(aEngine.ArquivoLocais(), aEngine.Cidade(), aChave, "", aEngine.Ambiente());
}

}  // namespace

void TkvoiiBrasilCollection::RegisterItems() {
    // The base commands go in first, so that the table can then put this provider's own in their
    // place.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisteriiBrasilCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoiiBrasilCollection>(kiiBrasilCollectionName);
}

// ---- integrity -------------------------------------------------------------------------------

std::string TkvoUtilsiiBrasil::EntradaIntegridade(const std::string& aSenha, const std::string& aXml,
                                                  const std::string& aRaiz) {
    // The match is literal: a root tag with another attribute or different quoting stays in the
    // text and its characters count towards the value.
    std::string corpo = rtl::StringReplace(aXml, "<" + aRaiz + " xmlns=\"" + kNamespaceAbrasf + "\">", "", rtl::rfReplaceAll);
    corpo = rtl::StringReplace(corpo, "</" + aRaiz + ">", "", rtl::rfReplaceAll);
    std::string entrada;
    for (const char c : corpo) {
        const auto u = static_cast<unsigned char>(c);
        // Spaces, tabs, line breaks and the bytes of accented letters fall outside the range, so
        // "São Paulo 1" counts as "SoPaulo1". Indentation or accents therefore do not affect the
        // value, while a change to any other character does.
        if (u >= 33 && u <= 126) entrada.push_back(c);
    }
    // The password is added after the filter, so its own characters are all kept.
    return entrada + aSenha;
}

std::string TkvoUtilsiiBrasil::GerarIntegridade(const std::string& aSenha, const std::string& aXml,
                                                const std::string& aRaiz) {
    // Computed before the element is inserted, so the value does not cover itself. If the closing
    // tag is not found, the XML comes back without the element and without an error, so aRaiz must
    // be the exact name of the body's root.
    const std::string valor = IntegridadeSelvano(EntradaIntegridade(aSenha, aXml, aRaiz));
    const std::string fecha = "</" + aRaiz + ">";
    return rtl::StringReplace(aXml, fecha, "<Integridade>" + valor + "</Integridade>" + fecha, rtl::rfReplaceAll);
}

// An empty result means the city imposes no series, and callers then keep the one they were given.
std::string TkvoUtilsiiBrasil::ObterSerieRps(TkvoCustomNFSe& aEngine) { return ChaveCidade(aEngine, "SerieRps"); }

// ---- send and query --------------------------------------------------------------------------

void TkvoEnviarLoteRPSiiBrasil::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

// Only wraps the document. No integrity is computed here, so "XML" has to arrive with its element
// already in place.
std::string TkvoEnviarLoteRPSiiBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // The integrity covers the body as it is: accents stay, whatever the engine says.
    return EnvelopeXml(Visitor, ValorArmazenado(Parametros(), "XML"));
}

// The batch number comes first. A document without one is identified by its first Numero, found by
// XPath or, failing that, by a plain tag search. The CDATA marks are removed beforehand so that
// the XPath sees the inner elements.
std::string TkvoEnviarLoteRPSiiBrasil::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string xml = RemoveCData(Xml);
    std::string valor;
    if (TryGetXPathValue(xml, R"(//*[local-name()="NumeroLote"])", valor)) return valor;
    if (TryGetXPathValue(xml, R"(//*[local-name()="Numero"])", valor)) return valor;
    return ExtractTagValue("Numero", xml);
}

void TkvoConsultarNFSePorRPSiiBrasil::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf::RegisterParams();
    // MontarXMLEnvio takes the password from this parameter.
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRPSiiBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", false, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    return MontarRequisicao([&] {
        const std::string senha = SenhaDosExtras(extras);
        // The values fill the model by position, so their order must follow the model's. Number,
        // series, type and registration are escaped first, which means the integrity covers the
        // escaped text. The CPF/CNPJ fragment is already XML and goes in as it is.
        std::string xml = PreencherModelo(Visitor, "ConsultarNfsePorRpsEnvio.xml",
                                          {XmlEscape(numero), XmlEscape(serie), XmlEscape(tipo),
                                           FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal())});
        // The root name differs from the model's file name. It must be the element the model
        // closes with, or no integrity is inserted.
        xml = TkvoUtilsiiBrasil::GerarIntegridade(senha, xml, "ConsultarNfseRpsEnvio");
        // The outer model comes after the integrity, so its text is not part of the value.
        xml = PreencherModelo(Visitor, RetornaNomeTemplate(), {xml});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    });
}

// Callers see a failed post as a normal response, so they have to look for the error in the answer
// instead of waiting for an exception.
std::string TkvoConsultarNFSePorRPSiiBrasil::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    try {
        return TkvoConsultarNFSePorRpsAbrasf::EnviarSOAP(Visitor, Xml);
    } catch (const std::exception& e) {
        // A query that did not get through answers as the provider does with an error list.
        const std::string mensagem = rtl::StringReplace(
            rtl::ExceptionMessage(e), "N\xc3\xaf\xc2\xbf\xc2\xbdo foi poss\xc3\xaf\xc2\xbf\xc2\xbdvel carregar o XML:", "",
            rtl::rfReplaceAll);
        // The message becomes element text, so a "<" or "&" in it must be escaped to keep the
        // answer well-formed.
        return PreencherModelo(Visitor, "ConsultarNfsePorRpsRespostaErro.xml", {XmlEscape(mensagem)});
    }
}

// Joins number, series and type: 12, "A" and 1 give "12-A-1". A part that is not found is skipped
// with its hyphen, and without a number the result is empty.
std::string TkvoConsultarNFSePorRPSiiBrasil::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string xml = RemoveCData(Xml);
    std::string numero;
    TryGetXPathValue(xml, R"(//*[local-name()="Numero"])", numero);
    if (numero.empty()) return numero;
    std::string valor;
    if (TryGetXPathValue(xml, R"(//*[local-name()="Serie"])", valor)) numero += "-" + valor;
    if (TryGetXPathValue(xml, R"(//*[local-name()="Tipo"])", valor)) numero += "-" + valor;
    return numero;
}

// ---- signing, generation and print -------------------------------------------------------------

void TkvoAssinarXMLiiBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root item's step directly, passing over the parent's InternalExecute.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    xml::Document documento(Parametros().LoadParam("XML", true, ""));
    const std::string serie = TkvoUtilsiiBrasil::ObterSerieRps(engine);
    if (!serie.empty()) {
        // Only the first match is changed, which fits documents of one RPS. A missing Serie is not
        // created. This has to happen before GerarIntegridade, because the series is part of the
        // text the value covers.
        xml::Node no =
            documento.SelectSingleNode(R"(//*[local-name()="IdentificacaoRps"]/*[local-name()="Serie"])");
        if (no) no.SetText(serie);
    }
    SetResponse(documento.Xml());
}

void TkvoGerarXMLPorRQ4_ProxyNFSeiiBrasil::CarregarParametros(TkvoCustomNFSe* Visitor) {
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::CarregarParametros(Visitor);
    const std::string rq4 = Parametros().LoadParam("ArquivoRQ4", true, "");
    // The parameter may hold the RQ4 content itself or a path. The count below is made only for an
    // existing file.
    if (rtl::ContainsText(rq4, "formato=rq4") || !rtl::FileExists(rq4)) return;
    // Upper case makes the count ignore letter case: one "IncluirRPS" passes, two raise the
    // exception.
    if (CountOccurrences("INCLUIRRPS", rtl::UpperCase(rtl::ReadTextFile(rq4))) >= 2)
        throw EkvoNFSeOperacaoIndisponivelException("Geração de XML em lote não é suportado para o padrão iiBrasil.");
}

// The child step picks the declaration directly under the outer Rps, not the inner Rps that ABRASF
// 2.x nests inside the declaration.
std::string TkvoGerarRegisterXmlNFSeiiBrasil::ComandoNodeRps() const {
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])";
}

std::string TkvoGerarRegisterXmlNFSeiiBrasil::ComandoNodeNfse() const {
    return R"(//*[local-name()="InformacoesNfse"])";
}

// The RPS is taken from the request log alone, not from the queried XML. With a blank log the Rps
// element is still written, but empty.
void TkvoGerarRegisterXmlNFSeiiBrasil::IncluirRpsAoRegisterXml(TkvoCustomNFSe& /*Visitor*/, TkvoXPath& /*XPath*/,
                                                              const std::string& RpsLogEnvio, int /*Indice*/) {
    AbrirTag("Rps");
    if (!IsBlank(RpsLogEnvio)) {
        // The request log carries the document inside its envelope's data part.
        std::string log = rtl::StringReplace(UnwrapEmbeddedXml(RemoveCData(RpsLogEnvio)), "&#xd;", "|",
                                             rtl::rfReplaceAll | rtl::rfIgnoreCase);
        // Namespaces must go before the search, because the pattern accepts only a GerarNfseEnvio
        // tag without attributes. It spans line breaks and stops at the first closing tag.
        log = GetRootElementXml(RemoveNamespaces(log));
        AdicionarAoRegisterXml(RegexMatchMultiline(log, R"(<GerarNfseEnvio>[\S\s]*?<\/GerarNfseEnvio>)"));
    }
    FecharTag("Rps");
}

void TkvoGerarRegisterXmlNFSeiiBrasil::IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) {
    // Checked before the tag is opened, so a missing invoice leaves no half-written Nfse element.
    // Indice serves only the message.
    if (!XPath.SelectSingleNode(ComandoNodeNfse()))
        throw EkvoNFSeImpressaoException("Não foi possível encontrar a NFSe nº %d na consulta", {Indice});
    AbrirTag("Nfse");
    AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(XPath.SelectedNode().Xml())));
    FecharTag("Nfse");
}

void TkvoObterLinkImpressaoiiBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The XML may come escaped, and the tag searches below need real tags.
    const std::string xml = XmlUnescape(Parametros().LoadParam("XML", true, ""));
    if (ChaveCidade(engine, "LinkNfsePdf") == "1") {
        SetResponse(ExtractTagValue("LinkNfse", xml));
        return;
    }
    // Drops the last two characters, the state in names such as "NiteroiRJ", which gives
    // "niteroi". The size check keeps the unsigned subtraction from wrapping on names shorter than
    // two characters, which give an empty text.
    const std::string cidade = rtl::LowerCase(engine.Cidade().substr(0, engine.Cidade().size() >= 2 ? engine.Cidade().size() - 2 : 0));
    // The values are percent-encoded: they go into an address.
    const std::string cnpj = UrlEncode(ExtractTagValue("Cnpj", xml));
    const std::string codigo = UrlEncode(ExtractTagValue("CodigoVerificacao", xml));
    const std::string numero = UrlEncode(ExtractTagValue("NumeroNfse", xml));
    const std::string formato = ChaveCidade(engine, "LinkImpressao");
    // The pattern is filled by position, so the two city keys must be set together. With "1" the
    // order is city, CNPJ, number, CNPJ, code; otherwise it is city, number, code, CNPJ.
    SetResponse(ChaveCidade(engine, "CnpjEmDobroLinkImpressao") == "1"
                    ? rtl::FillTemplate(formato, {cidade, cnpj, numero, cnpj, codigo})
                    : rtl::FillTemplate(formato, {cidade, numero, codigo, cnpj}));
}

// ---- unified commands ------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeiiBrasil::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor,
                                                                      const std::string& Xml) {
    // The integrity goes in before the parent's preparation, which thus receives the complete
    // body. Only a document closed by GerarNfseEnvio gets the element.
    const std::string senha = SenhaDosExtras(Parametros().GetParametroByName("Extras"));
    return TkvoEnviarSincrono_ProxyNFSeAbrasf22::PrepararXmlParaEnvio(
        Visitor, TkvoUtilsiiBrasil::GerarIntegridade(senha, Xml, "GerarNfseEnvio"));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeiiBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    std::string serie = TkvoUtilsiiBrasil::ObterSerieRps(engine);
    // The city's series wins over the caller's, as it does in signing: with "E" in the city key
    // and "1" given, the query asks for "E", the series the RPS was sent with.
    if (serie.empty()) serie = Parametros().LoadParam("SerieRPS", false, "");
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSePorRPS");
    // The inner command reads the password from its own Extras, so they must be passed on before
    // it executes.
    RepassarExtras(*this, consulta);
    consulta.Parametros().SetParametroByName("NumeroRPS", Parametros().LoadParam("NumeroRPS", false, ""));
    consulta.Parametros().SetParametroByName("SerieRPS", serie);
    consulta.Parametros().SetParametroByName("TipoRPS", Parametros().LoadParam("TipoRPS", false, ""));
    consulta.Execute(&engine);
    // Also carries the error answer that the inner command builds when its post fails.
    SetResponse(consulta.Response());
}

}  // namespace kvo::kvoiiBrasilCollection
