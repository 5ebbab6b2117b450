/*
 * Builds the requests of an ABRASF 2.x service that expects the taxpayer's credentials inside the
 * Prestador block, and prepares its answers for reading. The table below swaps these classes in
 * for the inherited commands, which find each other by name through the engine. Credentials are
 * read from Extras, go into the document before the envelope is built, and are held masked through
 * the command's Segredos(). Order matters around signatures: a signed batch gets clear
 * credentials, loses its old signatures, is signed again through "AssinarXML", and then has the
 * credentials masked. Cancellation takes no credentials and signs its own request.
 */
#include "collections/abrasf2/kvoISSDigitalCollection.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoISSDigitalCollection {

namespace {

// Each entry ties a command name to the class that answers it. The names are lookup keys:
// AssinarComCredenciais asks for "AssinarXML" and the unified query for "ConsultarNFSe", so a
// renamed key would no longer lead them to these classes.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSISSDigital>("EnviarLoteRPS"),
    Substitui<TkvoAssinarXmlEnvioISSDigital>("AssinarXML"),
    Substitui<TkvoConsultarNFSePorRpsISSDigital>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarNFSeISSDigital>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeISSDigital>("CancelarNFSe"),
    Substitui<TkvoExtractEscapedContentISSDigital>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSe_SignerX_CamacariBA>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeISSDigital>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeISSDigital>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNFSe_ProxyNFSeISSDigital>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeISSDigital>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeISSDigital>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeISSDigital>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeISSDigital>("CancelarNota_ViaProxy"),
};

constexpr const char* kDeclaracaoUtf8 = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr const char* kFimPrestador = "</Prestador>";
// Matches by local name and namespace, so a signature is found whatever prefix it carries and at
// whatever depth it sits.
constexpr const char* kAssinaturas =
    R"(//*[local-name()="Signature" and namespace-uri()="http://www.w3.org/2000/09/xmldsig#"])";

// The match is exact, letter case and quotes included: a declaration with encoding="utf-8" or with
// single quotes stays in the text.
std::string SemDeclaracao(const std::string& aXml) {
    return rtl::StringReplace(aXml, kDeclaracaoUtf8, "", rtl::rfReplaceAll);
}

// Drops the markers and keeps what they enclose, so markup that was plain text inside the section
// becomes part of the surrounding document.
std::string SemCData(const std::string& aXml) {
    return rtl::StringReplace(rtl::StringReplace(aXml, "<![CDATA[", "", rtl::rfReplaceAll | rtl::rfIgnoreCase), "]]>",
                              "", rtl::rfReplaceAll);
}

// The municipal registration without the characters the service refuses.
std::string InscricaoLimpa(TkvoCustomNFSe& aVisitor) {
    return RemoveSpecialChars(rtl::Trim(aVisitor.InscricaoMunicipal()));
}

// Ends with the closing tag because callers replace "</Prestador>" itself with this block; without
// it the element would stay open. The values are inserted as given, so the caller escapes or masks
// them first.
std::string BlocoCredenciais(const std::string& aSenha, const std::string& aFrase) {
    return "<Senha>" + aSenha + "</Senha><FraseSecreta>" + aFrase + "</FraseSecreta>" + kFimPrestador;
}

// Every <aTag> element's content in aXml replaced by the stand-in of aValor.
std::string MascararConteudos(std::string aXml, const std::string& aTag, const std::string& aValor,
                              TkvoSegredosRequisicao& aSegredos) {
    const std::string abre = "<" + aTag + ">";
    const std::string fecha = "</" + aTag + ">";
    // The value is registered once and the same substitute goes into every matching element. The
    // old content is not compared with aValor.
    const std::string substituto = aSegredos.Registrar(aValor);
    // In "<Senha>abc</Senha>" the opening tag is found at 0, the content runs from 7 to 10, and
    // those three characters are replaced. Only a tag written exactly so matches: a prefix or an
    // attribute on it would hide the element from this search.
    for (std::size_t inicio = aXml.find(abre); inicio != std::string::npos; inicio = aXml.find(abre, inicio)) {
        inicio += abre.size();
        const std::size_t fim = aXml.find(fecha, inicio);
        // An opening tag with no closing tag after it ends the search, and the rest of the text
        // stays as it is.
        if (fim == std::string::npos) break;
        aXml.replace(inicio, fim - inicio, substituto);
        // Resuming after the substitute keeps its own text from being searched, and lets the loop
        // advance.
        inicio += substituto.size();
    }
    return aXml;
}

// A signed data document with the credentials (clear values) in its prestador blocks, its
// signatures made again by the collection's "AssinarXML" so they cover them, then the values
// turned into stand-ins of aSegredos (the post gets them back, byte for byte).
std::string AssinarComCredenciais(TkvoCustomNFSe& aVisitor, const std::string& aDados,
                                  const TkvoCredenciaisISSDigital& aCredenciais, TkvoSegredosRequisicao& aSegredos) {
    // The clear values go in here, escaped as XML text, because the signature has to be computed
    // over what is finally posted and not over the masks.
    std::string dados = rtl::StringReplace(
        aDados, kFimPrestador, BlocoCredenciais(XmlEscape(aCredenciais.Senha), XmlEscape(aCredenciais.FraseSecreta)),
        rtl::rfReplaceAll);
    {
        xml::Document documento(dados);
        // The old signatures were computed before the credentials existed, so their digests no
        // longer match. They are removed from the RPS and from the batch alike, otherwise the new
        // ones would be added beside them.
        for (xml::Node assinatura : documento.SelectNodes(kAssinaturas)) assinatura.ParentNode().RemoveChild(assinatura);
        dados = GetRootElementXml(documento.Xml());
    }
    // Running the registered command, rather than a signer of its own, applies the same
    // correction, Id and city rules as a first signing. It leaves its "XML" parameter and response
    // changed on that shared command.
    TkvoCollectionItem& assinar = aVisitor.Comando("AssinarXML");
    assinar.Parametros().SetParametroByName("XML", dados);
    assinar.Execute(&aVisitor);
    dados = GetRootElementXml(assinar.Response());
    // Masking has to follow signing: done earlier, the digests would cover the masks.
    dados = MascararConteudos(dados, "Senha", aCredenciais.Senha, aSegredos);
    return MascararConteudos(dados, "FraseSecreta", aCredenciais.FraseSecreta, aSegredos);
}

}  // namespace

void TkvoISSDigitalCollection::RegisterItems() {
    // The inherited commands are registered first so that the table can then replace those it
    // names. Commands outside it, such as "CorrigirXml", remain the inherited ones.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterISSDigitalCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoISSDigitalCollection>(kISSDigitalCollectionName);
}

TkvoCredenciaisISSDigital LerCredenciaisISSDigital(const std::string& aExtras) {
    // Trimming comes before the test, so a value made of spaces counts as missing and raises the
    // error with the name of the entry.
    const auto valor = [&](const char* aNome) {
        const std::string v = rtl::Trim(GetExtraParam(aExtras, aNome));
        if (v.empty()) throw EkvoNFSeCheckParams("Parâmetro Extra \"%s\" não possui valor", {aNome});
        return v;
    };
    TkvoCredenciaisISSDigital credenciais;
    credenciais.Senha = valor("Senha");
    // The choice looks for the name anywhere in the Extras text, not for a filled value. If
    // "FraseSecreta" is present but blank, the error is raised and "Login" is not tried.
    credenciais.FraseSecreta = valor(rtl::ContainsText(aExtras, "FraseSecreta") ? "FraseSecreta" : "Login");
    return credenciais;
}

std::string IncluirCredenciaisPrestador(const TkvoParams& aParametros, const std::string& aXml,
                                        TkvoSegredosRequisicao& aSegredos) {
    // The credentials are read before the text is looked at, so missing ones raise an error even
    // when aXml has no "</Prestador>" to receive them.
    const TkvoCredenciaisISSDigital credenciais = LerCredenciaisISSDigital(aParametros.LoadParam("Extras", false, ""));
    return rtl::StringReplace(
        aXml, kFimPrestador,
        BlocoCredenciais(aSegredos.Registrar(credenciais.Senha), aSegredos.Registrar(credenciais.FraseSecreta)),
        rtl::rfReplaceAll);
}

std::string RegerarIdsISSDigital(const std::string& aXml, const std::string& aIdTag) {
    static constexpr const char* kEnvios[] = {"EnviarLoteRpsEnvio", "GerarNfseEnvio", "EnviarLoteRpsSincronoEnvio",
                                              "SubstituirNfseEnvio", "RecepcionarLoteRps",
                                              "RecepcionarLoteDpsSincronoEnvio", "RecepcionarLoteDpsEnvio"};
    xml::Document documento(aXml);
    const std::string raiz = documento.DocumentElement().LocalName();
    const auto numero = [](const xml::Node& aRps) {
        // The search starts at the given node and wants a Numero below IdentificacaoRps, which
        // keeps other Numero elements, such as that of an address, from being taken as the RPS
        // number. An RPS without one gives an empty string.
        const xml::Node no = aRps.SelectSingleNode(R"(.//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])");
        return no ? rtl::Trim(no.Text()) : std::string();
    };
    // The root name decides the kind of document, whatever its prefix or letter case.
    if (std::any_of(std::begin(kEnvios), std::end(kEnvios), [&](const char* n) { return rtl::SameText(raiz, n); })) {
        // Each declaration holds its own IdentificacaoRps.
        for (xml::Node rps : documento.SelectNodes(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])")) {
            const std::string id = numero(rps);
            // A declaration numbered 15 gets aIdTag="15", replacing a value already there. One
            // without a number keeps the Id it has. Two RPS with the same number but different
            // series would get equal Ids.
            if (!id.empty()) rps.SetAttribute(aIdTag, id);
        }
    } else if (rtl::SameText(raiz, "EnvioDadosComplementares")) {
        const xml::NodeList infos = documento.SelectNodes(R"(//*[local-name()="InfRPSComplementar"])");
        const xml::NodeList rpss = documento.SelectNodes(R"(//*[local-name()="RPSComplementar"])");
        // The Id goes on one element and the number is read from another, so the two lists are
        // paired by position, and the loop ends with the shorter: with three infos and two RPS,
        // the third info is left alone.
        for (int i = 0; i < infos.Count() && i < rpss.Count(); ++i) {
            const std::string id = numero(rpss.Item(i));
            if (!id.empty()) infos.Item(i).SetAttribute(aIdTag, id);
        }
    } else {
        // The caller's text is returned, not a serialised copy, so nothing in it changes, not even
        // its spacing.
        return aXml;
    }
    return GetRootElementXml(documento.Xml());
}

// ---- send ----------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSISSDigital::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    for (const char* nome : {"FraseSecreta", "Senha", "Extras"}) Parametros().Add(nome);
}

std::string TkvoEnviarLoteRPSISSDigital::RetornaNomeServico() const {
    // Letter case is ignored, but any other value, such as "1" or an empty one, selects the
    // inherited service name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSISSDigital::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string xml = Parametros().LoadParam("XML", false, "");
    // The first "</Prestador>" locates the data document. The section taken is the one opened last
    // before that tag, so an earlier CDATA section, of a header for example, is passed over.
    const std::size_t prestador = xml.find(kFimPrestador);
    // The data document's CDATA section, or the whole text when it stands alone.
    std::size_t inicio = prestador == std::string::npos ? std::string::npos : xml.rfind("<![CDATA[", prestador);
    std::size_t fim = inicio == std::string::npos ? std::string::npos : xml.find("]]>", inicio);
    // Falls back to the whole text when there is no section, when it is not closed, or when it
    // closes before the tag and so does not contain it.
    if (inicio == std::string::npos || fim == std::string::npos || fim < prestador) {
        inicio = 0;
        fim = xml.size();
    } else {
        // Skips the nine characters of "<![CDATA[". In "<a><![CDATA[<x></Prestador></x>]]></a>"
        // the section opens at 3, so the data runs from 12 to 31 and the markers stay outside it.
        inicio += 9;
    }
    const std::string dados = xml.substr(inicio, fim - inicio);
    // The signature test is made on text already known to be well formed. An unsigned document, or
    // one that does not parse, takes the plain text insertion below, where no digest has to be
    // kept valid.
    if (prestador != std::string::npos && IsWellFormedXml(dados) && ExisteNoXml(dados, kAssinaturas)) {
        const TkvoCredenciaisISSDigital credenciais =
            LerCredenciaisISSDigital(Parametros().LoadParam("Extras", false, ""));
        // Only the stretch between the markers is exchanged, so the wrapper around the data
        // document stays as it came.
        xml.replace(inicio, fim - inicio, AssinarComCredenciais(Visitor, dados, credenciais, Segredos()));
    } else {
        xml = IncluirCredenciaisPrestador(Parametros(), xml, Segredos());
    }
    return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
}

std::string TkvoEnviarLoteRPSISSDigital::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoComSegredos<TkvoEnviarLoteRPSAbrasf22>::DecodificarResposta(Visitor, Resposta));
}

void TkvoEnviarLoteRPSISSDigital::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // Just the answer loses its declaration; the sent document is passed on as it is.
    TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(XmlEnvio, SemDeclaracao(Resposta));
}

// ---- signing -------------------------------------------------------------------------------------

void TkvoAssinarXmlEnvioISSDigital::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The inherited setup runs first, so the three settings below prevail over whatever it chose
    // for them.
    TkvoAssinar_ProxyNFSe_SignerX::ConfigurarAssinador(Signer, Visitor);
    Signer.SetTransformacoesPermitidas(tpAmbas);
    Signer.SetDadosAdicionais(daNenhum);
    Signer.SetElementName(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])");
}

std::string TkvoAssinarXmlEnvioISSDigital::ComandoGetIdxPath() const {
    // XML attribute names are case sensitive, hence both spellings. The path picks the attributes
    // themselves, not the elements.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@Id|//*[local-name()="InfDeclaracaoPrestacaoServico"]/@id)";
}

void TkvoAssinarXmlEnvioISSDigital::AssinarXmlEnvioLoteRps(std::string& Xml, TkvoCustomNFSe& Visitor) {
    TkvoSignerX signer;
    ConfigurarAssinador(signer, Visitor);
    // Correction comes before any signature, since a later change to signed content would
    // invalidate its digest.
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Xml);
    corrigir.Execute(&Visitor);
    Xml = corrigir.Response();

    const TConfiguracoesWebService& ws = Visitor.ConfiguracoesWebService();
    if (ws.GerarAssinaturaRps()) {
        signer.SetTipoAssinatura(TipoAssinaturaRPS());
        // The Id sits on the signed element and is what the signature refers to, so it must be
        // rewritten before the Ids are collected and before signing.
        if (ws.IdRpsAutomatico()) Xml = RegerarIdsISSDigital(Xml, ws.IdTag());
        rtl::TStringList ids;
        Visitor.RetornaIdRPS(Xml, ids, ComandoGetIdxPath());
        std::vector<std::string> lista;
        // The position in the message counts from 1: a blank entry at index 1 is reported as RPS
        // 2. Nothing is signed until the whole list has passed.
        for (int i = 0; i < ids.Count(); ++i) {
            // An RPS without Id would go out unsigned.
            if (rtl::Trim(ids[i]).empty())
                throw EkvoNFSeSignatureException("O RPS %d não tem Id para ser assinado", {i + 1});
            lista.push_back(ids[i]);
        }
        // With no Id there is nothing to sign one by one, and without this stop the batch would go
        // on as though its RPS had been signed.
        if (lista.empty()) throw EkvoNFSeSignatureException("Nenhum RPS com Id foi encontrado para assinar");
        Xml = signer.AssinarCada(Xml, lista);
    }

    // The batch is signed after its RPS, so that its signature is computed over a document that
    // already holds theirs. The two switches are independent: a city may ask for either, both or
    // neither.
    if (ws.GerarAssinaturaXml()) {
        signer.SetTipoAssinatura(TipoAssinaturaLote());
        std::string referencia;
        if (ws.UsarIdLoteRps()) {
            const std::string idTag = signer.IdTag().empty() ? "Id" : signer.IdTag();
            xml::Document documento(Xml);
            xml::Node lote = documento.SelectSingleNode(ObterXPathLote());
            if (!lote) throw EkvoNFSeSignatureException("Não foi possível localizar a tag do lote (LoteRps) no XML");
            referencia = lote.GetAttribute(idTag);
            // An Id already on the batch is kept and used as the reference. Otherwise "L1" is
            // written to the document as well as to the reference, because a signature must point
            // to an Id that exists. The attribute goes on the batch element, outside the signed
            // declarations.
            if (referencia.empty()) {
                referencia = "L1";
                lote.SetAttribute(idTag, referencia);
                Xml = GetRootElementXml(documento.Xml());
            }
        } else {
            // Without a batch Id the reference stays empty and the signer's Id attribute name is
            // cleared, so it is given no Id to point to.
            signer.SetIdTag({});
        }
        Xml = TratarValorXml(Xml, signer.RemoverAcentos());
        Xml = signer.Assinar(Xml, referencia);
    }
}

// ---- queries -------------------------------------------------------------------------------------

void TkvoConsultarNFSePorRpsISSDigital::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    for (const char* nome : {"FraseSecreta", "Senha", "Extras"}) Parametros().Add(nome);
}

std::string TkvoConsultarNFSePorRpsISSDigital::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    const std::string serie = Parametros().LoadParam("SerieRPS", false, "");
    const std::string tipo = Parametros().LoadParam("TipoRPS", false, "");
    return MontarRequisicao([&] {
        if (rtl::Trim(tipo).empty())
            throw EkvoNFSeException(
                "Valor inválido para o parâmetro TipoRPS, informe o TipoRPS na consulta de NFSe por RPS.");
        // The values fill the template by position, so their order here must follow it. Each text
        // value is escaped first, because a "&" in the series would otherwise break the document.
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {XmlEscape(numero), XmlEscape(serie), XmlEscape(tipo), FragmentoCpfCnpj(Visitor),
                             XmlEscape(InscricaoLimpa(Visitor))});
        // The credentials are placed by looking for "</Prestador>" in the filled template; a
        // template without that exact tag would give a request without them.
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, IncluirCredenciaisPrestador(Parametros(), pedido, Segredos())));
    });
}

std::string TkvoConsultarNFSePorRpsISSDigital::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // Once the CDATA markers are gone, a declaration that stood inside the section would lie in
    // the middle of the document, where XML does not allow one, so it is removed too.
    return SemDeclaracao(SemCData(TkvoComSegredos<TkvoConsultarNFSePorRpsAbrasf22>::DecodificarResposta(Visitor, Resposta)));
}

void TkvoConsultarNFSeISSDigital::RegisterParams() {
    TkvoConsultarNFSeAbrasf::RegisterParams();
    for (const char* nome : {"FraseSecreta", "Senha", "Extras"}) Parametros().Add(nome);
}

std::string TkvoConsultarNFSeISSDigital::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string inscricao = XmlEscape(InscricaoLimpa(Visitor));
        const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
        // Number 57 fills both ends of the range, 57 to 57, which limits the query to that one
        // invoice.
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(), {FragmentoCpfCnpj(Visitor), inscricao, numero, numero});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, IncluirCredenciaisPrestador(Parametros(), pedido, Segredos())));
    });
}

// Undoes the wrapping in two steps: it takes the text of the "xml" element, then looks for the
// first number of the range in the document unwrapped from it. MontarXMLEnvio puts the same number
// at both ends, so either would identify the request. Without an "xml" element, or with an empty
// one, the result is empty.
std::string TkvoConsultarNFSeISSDigital::ObterIdentificadorEnvio(const std::string& Xml) {
    // The provider carries its document as the text of an element named "xml".
    std::string documento;
    if (!TryGetXPathValue(Xml, R"(//*[local-name()="xml"])", documento) || documento.empty()) return {};
    std::string numero;
    TryGetXPathValue(UnwrapEmbeddedXml(documento), ComandoNumeroNfse(), numero);
    return numero;
}

std::string TkvoConsultarNFSeISSDigital::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoComSegredos<TkvoConsultarNFSeAbrasf>::DecodificarResposta(Visitor, Resposta));
}

// ---- cancellation --------------------------------------------------------------------------------

std::string TkvoCancelarNFSeISSDigital::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        // The trim serves the comparison alone: " 0 " becomes "2", while other codes go on exactly
        // as given.
        if (rtl::Trim(codigo) == "0") codigo = "2";
        const std::string pedido = PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                                                   {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor),
                                                    XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                                    XmlEscape(codigo)});
        // Signed before it is wrapped: the operation template is compressed on its own and then
        // receives the signed text, so the compression does not touch what the signature covers.
        const std::string assinado = GetRootElementXml(AssinarCancelamento(Visitor, pedido));
        const std::string operacao = "CancelarNfse.xml";
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, FillDocumentTemplate(
                                                                     operacao, TkvoCustomNFSe::CompressXML(
                                                                                   Visitor.LoadTemplate(operacao)),
                                                                     assinado)));
    });
}

std::string TkvoCancelarNFSeISSDigital::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // The declaration goes first, so the envelope is opened from text that starts at its root
    // element.
    return TkvoCustomNFSe::DesenveloparSOAP(SemDeclaracao(Xml));
}

// Works as in the invoice query, but reads the cancellation's own identifier path from the
// unwrapped document.
std::string TkvoCancelarNFSeISSDigital::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string documento;
    if (!TryGetXPathValue(Xml, R"(//*[local-name()="xml"])", documento) || documento.empty()) return {};
    std::string numero;
    TryGetXPathValue(UnwrapEmbeddedXml(documento), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

std::string TkvoCancelarNFSeISSDigital::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return SemCData(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// ---- small and unified commands ------------------------------------------------------------------

void TkvoExtractEscapedContentISSDigital::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the base command step directly and so skips the extraction of the immediate parent;
    // that is what leaves the text as received.
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

void TkvoGerarXMLPorRQ4_ProxyNFSeISSDigital::InternalExecute(TkvoCustomNFSe* Visitor) {
    const bool sincrono =
        rtl::SameText(rtl::Trim(GetExtraParam(Parametros().GetParametroByName("Extras"), "EnvioSincrono")), "true");
    // Set before the inherited step, which generates the XML. Both cases name a file, because the
    // engine holds the setting and a synchronous run would otherwise leave its mapping in place
    // for the next asynchronous one.
    EngineDoComando(Visitor).SetMappingFileName(sincrono ? kMappingEnvioSincrono : "Mapping.txt");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoConsultarNFSe_ProxyNFSeISSDigital::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSe");
    // The parameter changes name on the way, from "NumeroNota" to "NumeroNFSe". A missing number
    // is let through here and left to the direct query, which loads it as required.
    consulta.Parametros().SetParametroByName("NumeroNFSe", Parametros().LoadParam("NumeroNota", false, ""));
    // The Extras must be passed along, since the direct query takes the credentials from its own
    // parameters and raises an error without them.
    consulta.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

void TkvoConsultarNFSePorRPS_ProxyNFSeISSDigital::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(ConsultarPorRpsComExtras(EngineDoComando(Visitor), Parametros()));
}

std::string TkvoEnviarSincrono_ProxyNFSeISSDigital::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                       const std::string& Resposta,
                                                                       const TkvoCollectionItem& Comando) {
    return TkvoEnviarSincrono_ProxyNFSeAbrasf22::PrepararXmlResposta(Visitor, SemDeclaracao(Resposta), Comando);
}

bool TkvoCancelarNota_ProxyNFSeISSDigital::CancelamentoSucesso(const std::string& Xml) {
    // DataHora is asked for on top of the inherited test, so an answer that merely repeats the
    // cancellation request, with no date and time, does not count as a success.
    return TkvoCancelarNota_ProxyNFSeAbrasf::CancelamentoSucesso(Xml) &&
           ExisteNoXml(Xml, R"(//*[local-name()="DataHora"])");
}

}  // namespace kvo::kvoISSDigitalCollection
