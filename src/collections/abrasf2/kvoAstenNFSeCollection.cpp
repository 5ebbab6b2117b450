#include "collections/abrasf2/kvoAstenNFSeCollection.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/xml/xml_document.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoAstenNFSeCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSAstenNFSe>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsAstenNFSe>("ConsultarNFSePorRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAstenNFSe>("RetornaStringQuebraDeLinha"),
    Adiciona<TkvoSubstituirNFSeAstenNFSe>("SubstituirNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeAstenNfse>("GerarRegisterXml"),
    Substitui<TkvoAssinarXMLAstenNFSe>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAstenNFSe>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeAstenNFSe>("ConsultarLote_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeAbrasf22>("CancelarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAstenNFSe>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAstenNFSe>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse>("ConsultarNFSePorRPS_ViaProxy"),
};

constexpr const char* kDocumentoToken = "https://www.asten.com.br/repositorio/Suporte/NfseToken.pdf";

// Selects the parent of the declaration, so the substitution receives the whole outer RPS element
// and not just its content.
constexpr const char* kXPathRps = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";

std::string MensagemToken() {
    return std::string("A Prefeitura Municipal de Pelotas obrigará o uso de Token nos XML dos serviços disponíveis "
                       "no Web Service da Nota Fiscal a partir de 12/05/2021.\r") +
           "Consulte a documentação em: " + kDocumentoToken + "\r" +
           "Informe o parâmetro extra \"Senha\" com o Token obtido. Exemplo: Senha=5730RtYuP913VW2kmnQo48xyz";
}

// Whether the document (or the one it carries escaped or in CDATA) has an element named
// RpsSubstituido: an RPS that replaces another one.
bool NomeiaRpsSubstituido(const std::string& aXml) {
    // The element's presence is enough; its content is not looked at.
    const char* xpath = R"(//*[local-name()="RpsSubstituido"])";
    return ExisteNoXml(aXml, xpath) || ExisteNoXml(UnwrapEmbeddedXml(RemoveCData(aXml)), xpath);
}

}  // namespace

void TkvoAstenNFSeCollection::RegisterItems() {
    // The base goes first, so that the table finds the entries it replaces.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAstenNFSeCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAstenNFSeCollection>(kAstenNFSeCollectionName);
}

// ---- token ---------------------------------------------------------------------------------

namespace {

std::string TokenDosExtras(const std::string& aExtras) {
    // Trimmed before the test, so a "Senha" of blanks counts as missing and raises the explanation
    // above.
    const std::string token = rtl::Trim(GetExtraParam(aExtras, "Senha"));
    if (token.empty()) throw EkvoNFSeCheckParams(MensagemToken());
    return token;
}

// Never returns, so callers may use the position they have just tested without a further branch.
[[noreturn]] void FaltaMarcadorToken(const std::string& aMarcador) {
    throw EkvoNFSeException("Não foi possível incluir o Token na requisição: a tag " + aMarcador +
                            " não foi encontrada.");
}

// Where the batch document stands in aXml: the CDATA section that holds LoteRps, else the
// whole text. {npos, 0} when aXml has no LoteRps.
std::pair<std::size_t, std::size_t> TrechoDoLote(const std::string& aXml) {
    static constexpr std::string_view kAbre = "<![CDATA[";
    static constexpr std::string_view kFecha = "]]>";
    // Goes through the CDATA sections in order until one holds the batch, since an envelope may
    // carry others before it, such as a header. A section without its end stops the search and
    // leaves the choice to the whole-text test below.
    for (std::size_t abre = aXml.find(kAbre); abre != std::string::npos; abre = aXml.find(kAbre, abre + 1)) {
        const std::size_t inicio = abre + kAbre.size();
        const std::size_t fim = aXml.find(kFecha, inicio);
        if (fim == std::string::npos) break;
        // The range leaves out the CDATA delimiters: with "<![CDATA[" at 50, it starts at 59. The
        // caller can then replace the inner document and keep the wrapping. The test is for plain
        // text, so a name such as EnviarLoteRpsEnvio matches as well.
        if (aXml.substr(inicio, fim - inicio).find("LoteRps") != std::string::npos) return {inicio, fim - inicio};
    }
    if (aXml.find("LoteRps") != std::string::npos) return {0, aXml.size()};
    return {std::string::npos, 0};
}

}  // namespace

std::string IncluirTokenAstenNFSe(const std::string& aXml, const std::string& aExtras, const std::string& aMarcador,
                                  TkvoSegredosRequisicao& aSegredos) {
    // The token is read before the marker is searched, so a missing parameter is reported ahead of
    // a missing tag.
    const std::string token = TokenDosExtras(aExtras);
    // Upper and lower case are ignored in the search, and the first match wins. The insertion uses
    // the original text, whose case is kept.
    const std::size_t posicao = rtl::LowerCase(aXml).find(rtl::LowerCase(aMarcador));
    if (posicao == std::string::npos) FaltaMarcadorToken(aMarcador);
    // The token lands directly before the marker: "<QuantidadeRps>1" becomes
    // "<Token>...</Token><QuantidadeRps>1". Registrar returns the text that stands for the token,
    // and that is what is written.
    return aXml.substr(0, posicao) + "<Token>" + aSegredos.Registrar(token) + "</Token>" + aXml.substr(posicao);
}

// Chooses between two ways. Without a batch signature the token is inserted as text by
// IncluirTokenAstenNFSe; with one, the batch is edited as a document and signed again. The
// signatures of the single RPS stay valid either way, since the token goes beside them in LoteRps
// and not inside an RPS.
std::string IncluirTokenNoLoteAstenNFSe(TkvoCustomNFSe& aEngine, const std::string& aXml, const std::string& aExtras,
                                        TkvoSegredosRequisicao& aSegredos) {
    static constexpr const char* kMarcador = "<QuantidadeRps>";
    const auto [inicio, tamanho] = TrechoDoLote(aXml);
    if (inicio == std::string::npos) return IncluirTokenAstenNFSe(aXml, aExtras, kMarcador, aSegredos);

    std::string dados = aXml.substr(inicio, tamanho);
    xml::Document documento;
    // A batch that does not parse, for instance one still escaped, is no error here: it falls back
    // to the insertion as text.
    try {
        documento.Load(dados);
    } catch (const std::exception&) {
        return IncluirTokenAstenNFSe(aXml, aExtras, kMarcador, aSegredos);
    }
    const std::string& idTag = aEngine.ConfiguracoesWebService().IdTag();
    xml::Node lote = documento.SelectSingleNode(R"(//*[local-name()="LoteRps"])");
    const std::string id = lote && lote.HasAttribute(idTag) ? lote.GetAttribute(idTag) : std::string();
    xml::Node assinatura;
    // Only a sibling of LoteRps whose Reference points to the batch counts: Id "lote1" is matched
    // by the URI "#lote1". Signatures of the RPS inside refer to other Ids and lie deeper, so they
    // do not lead to a new signature.
    if (!id.empty())
        assinatura = lote.ParentNode().SelectSingleNode(
            R"(*[local-name()="Signature"][.//*[local-name()="Reference"]/@URI=)" + xml::XPathLiteral("#" + id) + "]");
    if (!assinatura) return IncluirTokenAstenNFSe(aXml, aExtras, kMarcador, aSegredos);

    // The batch signature covers LoteRps, which the token joins: the batch is signed again
    // with the token's value in, so the signature verifies with the token where the service
    // reads it. The signed text then takes the token's stand-in in place of the value, as every
    // other request does, so the logs never hold it; the post reveals it, and the canonical
    // form the signature covers is the same.
    const std::string token = TokenDosExtras(aExtras);
    // Only a direct child of LoteRps is accepted, because InsertBefore needs a child of the node
    // it is called on.
    xml::Node quantidade = lote.SelectSingleNode(R"(*[local-name()="QuantidadeRps"])");
    if (!quantidade) FaltaMarcadorToken(kMarcador);
    // The new element copies prefix and namespace from QuantidadeRps, so that it belongs to the
    // same vocabulary: beside "ns2:QuantidadeRps" it is "ns2:Token".
    const std::string prefixo = quantidade.Prefix().empty() ? std::string() : quantidade.Prefix() + ":";
    xml::Node elemento = documento.CreateElement(prefixo + "Token", quantidade.NamespaceURI());
    elemento.SetText(token);
    lote.InsertBefore(elemento, quantidade);
    // The old signature no longer matches the changed batch, so it is removed before the new one
    // is made; otherwise the document would carry both.
    assinatura.ParentNode().RemoveChild(assinatura);
    dados = documento.Xml();

    // The signer is the command registered under this name, so signing follows whatever class the
    // collection installed there. One that does not offer the signing interface raises before
    // anything is posted.
    auto* assinador = dynamic_cast<TkvoXMLNodeSigner*>(&aEngine.Comando("AssinarXML_ViaProxy"));
    if (assinador == nullptr)
        throw EkvoNFSeSignatureException("Não foi possível assinar o lote com o Token incluído");
    // Signs with the Id read earlier, so the new Reference points to the same element as the old
    // one.
    dados = assinador->Assinar(aEngine, dados, "LoteRps", id);

    const std::string abre = "<" + prefixo + "Token>";
    // Looks for the token's end directly followed by QuantidadeRps, so that another element called
    // Token is not mistaken for it. The second name is left without its closing bracket, so
    // attributes on that tag do no harm. If the two tags are not adjacent, the marker error is
    // raised and the real value does not leave this method.
    const std::size_t fecha = dados.find("</" + prefixo + "Token><" + prefixo + "QuantidadeRps");
    const std::size_t valor = fecha == std::string::npos ? std::string::npos : dados.rfind(abre, fecha);
    if (valor == std::string::npos) FaltaMarcadorToken(kMarcador);
    // Replaces just the characters between the tags. With "<Token>" (7 characters) at 200 and its
    // end tag at 227, 20 characters from position 207 are exchanged.
    dados.replace(valor + abre.size(), fecha - valor - abre.size(), aSegredos.Registrar(token));
    // Puts the batch back into its place, with the envelope and any CDATA delimiters around it
    // unchanged.
    return aXml.substr(0, inicio) + dados + aXml.substr(inicio + tamanho);
}

std::string ObterNumeroNFSeDosExtras(const std::string& aExtras) {
    // A number of blanks names no NFS-e: it counts as missing.
    const std::string numero = rtl::Trim(GetExtraParam(aExtras, "NumeroNFSe"));
    if (numero.empty())
        throw EkvoNFSeCheckParams(
            "Para realizar a Substituição de NFSe é necessário informar o Numero da NFSe a ser substituída como "
            "parâmetro extra. Ex: NumeroNFSe=999");
    return numero;
}

// ---- send and query ------------------------------------------------------------------------

void TkvoEnviarLoteRPSAstenNFSe::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    // Declared because the token is taken from this parameter when the XML is prepared.
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSAstenNFSe::RetornaNomeServico() const {
    // Only the operation name depends on the flag; the token is inserted in the same way for both
    // kinds of send.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSAstenNFSe::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The base finishes its preparation first, so the token goes into the final text, and a batch
    // signature already in it is seen and renewed.
    return IncluirTokenNoLoteAstenNFSe(EngineDoComando(&Visitor),
                                       TkvoEnviarLoteRPSAbrasf22::PrepararXmlResposta(Visitor, Xml),
                                       Parametros().GetParametroByName("Extras"), Segredos());
}

void TkvoConsultarNFSePorRpsAstenNFSe::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRpsAstenNFSe::PrepararXmlResposta(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // With the closing tag as marker, the token becomes the last child of Prestador.
    return IncluirTokenAstenNFSe(TkvoConsultarNFSePorRpsAbrasf22::PrepararXmlResposta(Visitor, Xml),
                                 Parametros().GetParametroByName("Extras"), "</Prestador>", Segredos());
}

// ---- substitution --------------------------------------------------------------------------

void TkvoSubstituirNFSeAstenNFSe::RegisterParams() {
    TkvoSubstituirNFSeAbrasf21::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoSubstituirNFSeAstenNFSe::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", true, Visitor.ObterCodigoIBGE());
    // Without a cancellation code the request uses "1"; the municipality likewise falls back to
    // the engine's own IBGE code.
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "1");

    const std::string rps = RpsUnicoDaSubstituicao(ValorArmazenado(Parametros(), "XML"), kXPathRps);

    // The values follow the order of the template's slots. The CPF/CNPJ fragment and the RPS are
    // markup and go in as they are, while the plain values are escaped.
    std::string xml = PreencherModelo(Visitor, "SubstituirNfseEnvio.xml",
                                      {XmlEscape(numero), FragmentoCpfCnpj(Visitor),
                                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                                       XmlEscape(codigo), rps});
    xml = PrepararXmlResposta(Visitor, xml);
    // Inserted before the document is wrapped by the operation template and the envelope, so the
    // marker is searched in the request's own markup.
    xml = IncluirTokenAstenNFSe(xml, Parametros().GetParametroByName("Extras"), "<CodigoMunicipio>", Segredos());
    const std::string operacao = "SubstituirNfse.xml";
    return EnvelopeXml(Visitor, FillDocumentTemplate(operacao, Visitor.LoadTemplate(operacao), xml));
}

std::string TkvoSubstituirNFSeAstenNFSe::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Restricted to IdentificacaoRps, because a substitution also concerns the number of the NFS-e
    // being replaced, which must not be taken as the identifier.
    TryGetXPathValue(RemoveCData(Xml), R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- unified commands ----------------------------------------------------------------------

void TkvoEnviarSincrono_ProxyNFSeAstenNFSe::InternalExecute(TkvoCustomNFSe* Visitor) {
    const std::string xml = ValorArmazenado(Parametros(), "XML");
    // An ordinary RPS takes the normal synchronous send, and from here on only a replacing RPS
    // remains.
    if (!NomeiaRpsSubstituido(xml)) {
        TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(Visitor);
        return;
    }
    // Calls TkvoCollectionItem directly, since the parent's version would send the RPS as a normal
    // one.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string extras = Parametros().GetParametroByName("Extras");
    // Obtained before the substitution runs, so a missing "NumeroNFSe" raises with nothing posted.
    const std::string numero = ObterNumeroNFSeDosExtras(extras);
    TkvoCollectionItem& substituir = ExecutarSubstituicao(engine, xml, numero, extras);
    SetResponse(PrepararXmlResposta(engine, substituir.Response(), substituir));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeAstenNfse::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Passes over the parent's query, because this one hands on the extras, where the query by RPS
    // finds its token.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    SetResponse(ConsultarPorRpsComExtras(engine, Parametros()));
}

// ---- print register ------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeAstenNfse::ComandoNodeRps() const {
    // Selects the declaration itself, and only as a direct child of Rps.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"])";
}

std::string TkvoGerarRegisterXmlNFSeAstenNfse::ComandoSelecaoRpsChave() const {
    // Three conditions are chained by climbing back. The issuer's document leads up to the
    // declaration, the number to the inner Rps, and the type, four levels up through
    // IdentificacaoRps, inner Rps and declaration, to the outer Rps, which is the node returned.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(/*[local-name()="CpfCnpj"]/*)" + std::string(kPredicadoDocumentoPrestador) + R"(/../../..)"
           R"(//*[local-name()="Rps"]//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../../..)";
}

std::string TkvoGerarRegisterXmlNFSeAstenNfse::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                      const std::string& Numero,
                                                                      const std::string& /*Serie*/,
                                                                      const std::string& Tipo,
                                                                      const std::string& Cnpj) {
    // The series takes no part in the search, so RPS are told apart by number, type and issuer.
    return ObterRpsDoLogSemSerie(LogXml, Numero, Tipo, Cnpj);
}

void TkvoGerarRegisterXmlNFSeAstenNfse::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                               const std::string& RpsLogEnvio, int Indice) {
    IncluirRpsPelaChaveDoEnvio(*this, Visitor, XPath, RpsLogEnvio, Indice);
}

}  // namespace kvo::kvoAstenNFSeCollection
