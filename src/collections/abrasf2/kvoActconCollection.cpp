/*
 * Builds the Actcon requests from templates and city settings, hands them to the inherited ABRASF
 * commands for sending, and cleans answers whose document comes back inside escaped CDATA marks.
 * The namespace and WSDL addresses are read per city and environment, and the request builders and
 * the signing step draw on the same helpers for them. For a batch, the signing command swaps the
 * generic addresses before it signs and leaves the result in its "XML" parameter; the send command
 * swaps again over the finished envelope. The unified commands for sending, querying and
 * cancelling check the test environment before the inherited work starts. The commands share the
 * engine passed as Visitor and their own parameters.
 */
#include "collections/abrasf2/kvoActconCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoActconCollection {

namespace {

// RegisterItems lays these rows over the 2.x table. Substitui rows take the place of a command
// already known under that name, and the two Adiciona rows bring new names, so a name must match
// the inherited one exactly for its class to take effect.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSActcon>("EnviarLoteRPS"),
    Substitui<TkvoGerarRegisterXmlNFSeActcon>("GerarRegisterXml"),
    Substitui<TkvoRetornaStringQuebraDeLinhaActcon>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarNFSeActcon>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoConsultarNFSePorRpsActcon>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeActcon>("CancelarNFSe"),
    Substitui<TkvoAssinarXMLActcon>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeActcon>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeActcon>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeActcon>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeActcon>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeActcon>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeActcon>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeActcon>("GerarXMLPorRQ4_ViaProxy"),
    Adiciona<TkvoObterLinkImpressaoActcon>("ObterLinkImpressaoNfse"),
    Adiciona<TkvoObterPDFExporta>("ObterPdfExporta"),
};

// The paths of the provider's generic 2.04 addresses that generated batches carry.
constexpr const char* kCaminhoWsdlGenerico = "/webservices/2.04/nfse.wsdl";
constexpr const char* kCaminhoEsquemaGenerico = "/webservices/2.04/nfse_v204.xsd";

// The header of the layouts 2.01 and 2.04 in the operation template, which 2.02 goes without.
constexpr const char* kCabecalhoProvedor =
    R"(<nfseCabecMsg><![CDATA[<cabecalho versao="1.00" xmlns="%s"><versaoDados>2.00</versaoDados></cabecalho>]]></nfseCabecMsg>)";

constexpr const char* kMensagemHomologacao =
    "Não existem servidores de Homologação para esse município.\r\n"
    "Para testar a comunicação, utilize as seguintes configurações:\r\n"
    "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao";

// One text serves both refusals of the link command: no id found in the XML, and no usable print
// address in the city settings.
constexpr const char* kMensagemLink = "Erro ao obter o link da nfse. Verifique o parâmetro Xml.";

// Passes the engine's environment along with the key, and gives aPadrao when the city has no
// value. The address keys used below also carry the environment in their own names.
std::string LerCidade(TkvoCustomNFSe& aVisitor, const std::string& aChave, const std::string& aPadrao) {
    return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), aChave, aPadrao, aVisitor.Ambiente());
}

bool Homologacao(TkvoCustomNFSe& aVisitor) { return aVisitor.Ambiente() == akHomologacao; }

// The city key without its state, in lower case (IpatingaMG: ipatinga).
std::string NomeCidade(TkvoCustomNFSe& aVisitor) {
    const std::string chave = aVisitor.Cidade();
    // A key of two characters or fewer gives an empty name. Without the size test the unsigned
    // subtraction would wrap for a one-letter key and the whole key would be kept.
    return rtl::LowerCase(chave.size() > 2 ? chave.substr(0, chave.size() - 2) : std::string());
}

// Goes into the templates as the third city value. It is one of two fixed words, so ValoresCidade
// does not escape it.
std::string PalavraAmbiente(TkvoCustomNFSe& aVisitor) { return Homologacao(aVisitor) ? "homologacao" : "nfseserv"; }

// The namespace of the current environment; a city without the key gets "nfe" plus its name, so
// IpatingaMG gives "nfeipatinga".
std::string NamespaceAmbiente(TkvoCustomNFSe& aVisitor) {
    return LerCidade(aVisitor, Homologacao(aVisitor) ? "NameSpaceCidadeHomologacao" : "NameSpaceCidadeProducao",
                     "nfe" + NomeCidade(aVisitor));
}

// The caller picks the fallback because it is not the same everywhere: the overload below uses the
// city name without the state, while the synchronous send uses the whole city key.
std::string WsdlAmbiente(TkvoCustomNFSe& aVisitor, const std::string& aPadrao) {
    return LerCidade(aVisitor, Homologacao(aVisitor) ? "WsdlCidadeHomologacao" : "WsdlCidadeProducao", aPadrao);
}

std::string WsdlAmbiente(TkvoCustomNFSe& aVisitor) { return WsdlAmbiente(aVisitor, "nfe" + NomeCidade(aVisitor)); }

// A Boolean city key; a text that is no Boolean raises the conversion error.
bool LerBooleano(TkvoCustomNFSe& aVisitor, const std::string& aChave, const std::string& aPadrao) {
    // The default goes through the same conversion as a configured value, which is why callers
    // pass "0" or "1" and not an empty text.
    return rtl::StrToBool(rtl::Trim(LerCidade(aVisitor, aChave, aPadrao)));
}

std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherModelo(aVisitor, aNome, aValores);
}

// The template aNome filled with aValores (escaped by the caller) and, in its last place, the
// document aDocumento as FillDocumentTemplate puts one in.
std::string PreencherComDocumento(TkvoCustomNFSe& aVisitor, const std::string& aNome,
                                  std::vector<std::string> aValores, const std::string& aDocumento) {
    // The values stay text in the second filling.
    for (std::string& v : aValores) v = rtl::StringReplace(v, "%", "%%", rtl::rfReplaceAll);
    // The first filling puts a literal "%s" in the last place, so exactly that one is left for the
    // document in the second. A value "a%b" is doubled to "a%%b" beforehand and comes out of the
    // second filling as "a%b"; undoubled, its percent sign would be read as a format mark.
    aValores.emplace_back("%s");
    return FillDocumentTemplate(aNome, Preencher(aVisitor, aNome, aValores), GetRootElementXml(aDocumento));
}

// The first three values every Actcon query and cancellation starts with.
std::vector<std::string> ValoresCidade(TkvoCustomNFSe& aVisitor, const std::string& aNameSpaceCidade) {
    // The order is that of the places in the templates: environment namespace, city namespace,
    // environment word. Callers append their own values after these three, so adding or moving one
    // here shifts the values of each request that uses it.
    return {XmlEscape(NamespaceAmbiente(aVisitor)), XmlEscape(aNameSpaceCidade), PalavraAmbiente(aVisitor)};
}

std::string DocumentoPrestador(TkvoCustomNFSe& aVisitor) { return FragmentoCpfCnpj(aVisitor); }

// aXml with every quoted address that ends in aCaminho replaced by aEndereco (XML-escaped).
std::string TrocarEndereco(const std::string& aXml, const std::string& aCaminho, const std::string& aEndereco) {
    // Example: in xmlns="x/webservices/2.04/nfse.wsdl" the path is found, the character after it
    // is the closing quote, and the search back for the same quote gives the opening one. The text
    // up to and including the opening quote is copied, then the new address, and copying resumes
    // at the closing quote: xmlns="nfeipatinga".
    std::string saida;
    std::size_t copiado = 0;
    for (std::size_t pos = aXml.find(aCaminho); pos != std::string::npos; pos = aXml.find(aCaminho, pos + 1)) {
        const std::size_t fim = pos + aCaminho.size();
        // A path that is not directly followed by a quote is only part of a longer address or
        // plain text and stays as it is.
        if (fim >= aXml.size() || (aXml[fim] != '"' && aXml[fim] != '\'')) continue;
        const std::size_t inicio = aXml.find_last_of(aXml[fim], pos);
        // An opening quote that lies before the text already copied belongs to an earlier value;
        // using it would give a negative length for the copy below.
        if (inicio == std::string::npos || inicio < copiado) continue;
        saida.append(aXml, copiado, inicio + 1 - copiado);
        saida += XmlEscape(aEndereco);
        copiado = fim;
    }
    // Copies what follows the last replacement; with no replacement at all this is the whole
    // input.
    saida.append(aXml, copiado, std::string::npos);
    return saida;
}

// Turns a filled template into the body to post. PrepararXmlResposta, despite its name, is applied
// here to the request, and it has to come before the envelope is put around the result.
std::string Corpo(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    return aItem.EnvelopeXml(aVisitor, aItem.PrepararXmlResposta(aVisitor, aXml));
}

// The outcome of the search is dropped on purpose: callers treat a missing element and an empty
// one alike, as empty text.
std::string PrimeiroTexto(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

// The cities whose RPS is looked up through InfRps instead of InfDeclaracaoPrestacaoServico when
// the register is made. Letter case in the city key does not matter.
bool CidadeInfRps(TkvoCustomNFSe& aVisitor) {
    return rtl::SameText(aVisitor.Cidade(), "IPATINGAMG") || rtl::SameText(aVisitor.Cidade(), "ALEMPARAIBAMG");
}

}  // namespace

void TkvoActconCollection::RegisterItems() {
    // The inherited rows must be in place first, since most rows of the table replace one of them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterActconCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoActconCollection>(kActconCollectionName);
}

// ---- unit routines ---------------------------------------------------------------------------

std::string ObterValorIdentificacaoRps(int aIndice, const std::string& aElemento, TkvoXPath& aRequisicao) {
    // The position counts Rps elements under the same parent, so index 2 means the second Rps of
    // the list and not the second one in the document. This matters because the 2.x layout nests
    // another Rps inside each declaration.
    const std::string caminho = R"(//*[local-name()="Rps"][)" + std::to_string(aIndice) +
                                R"(]//*[local-name()="IdentificacaoRps"]/*[local-name()=")" + aElemento + "\"]";
    if (!aRequisicao.SelectSingleNode(caminho))
        throw EkvoNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"" +
                                aElemento + "\"");
    return aRequisicao.SelectedNode().Text();
}

std::string RemoverCDataEscapado(const std::string& aTexto) {
    // Only the marks go; the content between them stays escaped. "&lt;![CDATA[&lt;a/&gt;]]&gt;"
    // becomes "&lt;a/&gt;".
    const std::string texto = rtl::StringReplace(aTexto, "&lt;![CDATA[", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    return rtl::StringReplace(texto, "]]&gt;", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
}

std::string AjustarNamespacesCidade(TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    const std::string xml = TrocarEndereco(aXml, kCaminhoWsdlGenerico, NamespaceAmbiente(aVisitor));
    return TrocarEndereco(xml, kCaminhoEsquemaGenerico, WsdlAmbiente(aVisitor));
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSActcon::RetornaNomeServico() const {
    // Any value other than "true", a missing one included, leaves the choice to the 2.x class.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSActcon::RetornaSoapActionName() const {
    // Uses the same test as RetornaNomeServico, so the operation and its action switch together; a
    // change to one condition is needed in both.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")
               ? "RecepcionarLoteRpsSincrono"
               : TkvoEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

std::string TkvoEnviarLoteRPSActcon::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string xml = Parametros().LoadParam("XML", false, "");
    // The swap runs over the whole envelope, so generic addresses brought in by the wrapping are
    // replaced too. A document that went through the signing command had its own replaced before
    // the signature was made.
    return AjustarNamespacesCidade(Visitor, Corpo(*this, Visitor, xml));
}

void TkvoEnviarLoteRPSActcon::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    // Cleared before the early return, so a request without a ListaRps leaves an empty list and
    // not the keys of an earlier send.
    Lista.Clear();
    TkvoXPath documento;
    documento.SetXml(XmlEnvio);
    // Takes only the direct children of ListaRps. Two invoices in the 2.x layout hold four Rps
    // elements, an outer and an inner one each, but the count here is 2, which matches the
    // positions used below.
    if (!documento.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")) return;
    const int quantos = documento.SelectedNodes().Count();
    for (int i = 1; i <= quantos; ++i) {
        const std::string rps = R"(//*[local-name()="Rps"][)" + std::to_string(i) + "]";
        const std::string cpfCnpj = DocumentoPrestadorDoRps(XmlEnvio, rps);
        // Number and type are required: if either is missing the exception stops the command at
        // this point.
        const std::string numero = ObterValorIdentificacaoRps(i, "Numero", documento);
        const std::string tipo = ObterValorIdentificacaoRps(i, "Tipo", documento);
        // The series is optional here; the key keeps the four-part form the print register reads.
        const std::string serie =
            PrimeiroTexto(XmlEnvio, rps + R"(//*[local-name()="IdentificacaoRps"]/*[local-name()="Serie"])");
        Lista.Add(NomeArquivoPonteiroImpressao(cpfCnpj, numero, serie, tipo));
    }
}

std::string TkvoEnviarLoteRPSActcon::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The marks are removed after the inherited decoding, because they are still part of the text
    // it returns.
    return RemoverCDataEscapado(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// ---- queries and cancellation -----------------------------------------------------------------

std::string TkvoConsultarNFSeActcon::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string cnpj = Visitor.CNPJ();
        const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", false, ""));
        std::string pagina = Parametros().LoadParam("Pagina", false, "");
        // Tested after loading, so a parameter that is present but empty also asks for page 1.
        if (pagina.empty()) pagina = "1";
        const std::string nameSpace = LerCidade(Visitor, "NameSpaceCidade", "nfe" + NomeCidade(Visitor));
        // Without a CNPJ the whole provider block is left out. The block is already XML and
        // therefore goes into the values unescaped.
        const std::string prestador =
            cnpj.empty() ? std::string() : AplicarTemplatePrestador(Visitor, cnpj, ObterInscricaoMunicipal(Visitor));
        std::vector<std::string> valores = ValoresCidade(Visitor, nameSpace);
        // The number is given twice, as the first and the last of the range: NumeroNFSe 15 asks
        // for 15 to 15. After the three city values come WSDL address, provider, both numbers and
        // page, in template order.
        valores.insert(valores.end(), {XmlEscape(WsdlAmbiente(Visitor)), prestador, numero, numero, XmlEscape(pagina)});
        return Corpo(*this, Visitor, Preencher(Visitor, RetornaNomeTemplate(), valores));
    });
}

std::string TkvoConsultarNFSeActcon::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Has to happen before the inherited send. It changes the engine's own web service settings
    // and not a copy for this call; a city that names an action keeps it.
    if (LerCidade(Visitor, "SoapActionConsultarNfse", "").empty())
        Visitor.ConfiguracoesWebService().SetSoapActionConsultarNfse("ConsultarNfsePorFaixa");
    return TkvoConsultarNFSeAbrasf::EnviarSOAP(Visitor, Xml);
}

std::string TkvoConsultarNFSeActcon::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    // The number is taken from the parameter, so the identifier does not depend on how the request
    // was wrapped.
    return Parametros().GetParametroByName("NumeroNFSe");
}

std::string TkvoConsultarNFSeActcon::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return RemoverCDataEscapado(TkvoConsultarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoConsultarNFSePorRpsActcon::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string numero = parametro("NumeroRPS");
    const std::string serie = parametro("SerieRPS");
    const std::string tipo = parametro("TipoRPS");
    return MontarRequisicao([&] {
        // The fallback is the bare city name here, "ipatinga" for IpatingaMG, whereas the query by
        // invoice number falls back to "nfeipatinga".
        const std::string nameSpace = LerCidade(Visitor, "NameSpaceCidade", NomeCidade(Visitor));
        std::vector<std::string> valores = ValoresCidade(Visitor, nameSpace);
        valores.insert(valores.end(), {XmlEscape(WsdlAmbiente(Visitor)), numero, serie, tipo,
                                       DocumentoPrestador(Visitor), XmlEscape(ObterInscricaoMunicipal(Visitor))});
        return Corpo(*this, Visitor, Preencher(Visitor, RetornaNomeTemplate(), valores));
    });
}

std::string TkvoConsultarNFSePorRpsActcon::ObterIdentificadorEnvio(const std::string& Xml) {
    // The query travels as text inside the envelope, where XPath cannot see its elements. Dropping
    // the CDATA marks makes them part of the outer document, and the inner XML declaration must go
    // as well because it is only allowed at the very start of a document.
    std::string xml = rtl::StringReplace(Xml, "<![CDATA[", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    xml = rtl::StringReplace(xml, "]]>", "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    xml = rtl::StringReplace(xml, R"(<?xml version="1.0" encoding="UTF-8"?>)", "", rtl::rfReplaceAll);
    const auto parte = [&](const char* campo) {
        return PrimeiroTexto(xml, std::string(R"(//*[local-name()=")") + campo + "\"]");
    };
    const std::string numero = parte("Numero");
    // Number 15, series A and type 1 give "15-A-1"; an absent series gives "15--1". Without a
    // number there is no identifier at all.
    return numero.empty() ? std::string() : numero + "-" + parte("Serie") + "-" + parte("Tipo");
}

std::string TkvoConsultarNFSePorRpsActcon::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The marks are removed while still escaped. After XmlUnescape they would read "<![CDATA[" and
    // RemoverCDataEscapado would no longer find them.
    const std::string texto =
        XmlUnescape(RemoverCDataEscapado(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta)));
    // Undone entities leave bare ampersands; each is written as an entity again, while an
    // entity that was escaped twice stays the one entity it stands for.
    return EscaparEComercialAvulso(texto);
}

std::string TkvoCancelarNFSeActcon::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string municipioParametro = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    return MontarRequisicao([&] {
        const std::string nameSpace = LerCidade(Visitor, "NameSpaceCidade", NomeCidade(Visitor));
        // The parameter wins; only an empty one falls back to the city's code, for which the
        // "Extras" text is handed over.
        const std::string municipio =
            municipioParametro.empty() ? CodigoMunicipioDaCidade(Visitor, extras) : municipioParametro;
        // "0" counts as no code given and is replaced by the default one. The captured variable
        // itself is changed, so the order below is filled with the new value.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        std::string documento = DocumentoPrestador(Visitor);
        if (LerBooleano(Visitor, "TagDocumentoPrestador", "0")) documento = "<CpfCnpj>" + documento + "</CpfCnpj>";
        const std::string pedido =
            Preencher(Visitor, "CancelarNfseEnvio.xml",
                      {XmlEscape(WsdlAmbiente(Visitor)), "C1", XmlEscape(numero), documento,
                       XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio), XmlEscape(codigo)});
        // The order is complete, city address included, before it is signed. It then goes into the
        // request as a document, because any later change to its content would no longer match the
        // signature.
        const std::string assinado = AssinarCancelamento(Visitor, pedido);
        return Corpo(*this, Visitor,
                     PreencherComDocumento(Visitor, RetornaNomeTemplate(), ValoresCidade(Visitor, nameSpace), assinado));
    });
}

std::string TkvoCancelarNFSeActcon::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // Tries the embedded document first, then the request with its CDATA marks removed. If neither
    // has the number the identifier is empty.
    if (!TryGetXPathValue(UnwrapEmbeddedXml(Xml), ComandoIdentificadorCancelamento(), numero))
        TryGetXPathValue(RemoveCData(Xml), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

// ---- print register ----------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeActcon::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                                                      const std::string& RpsLogEnvio) {
    // Takes off one level of escaping so that XmlUnescape can undo the next: "&amp;lt;br&amp;gt;"
    // becomes "&lt;br&gt;" and then "<br>". Ampersands left bare by this are written as entities
    // again, since the inherited register needs well-formed XML.
    std::string xml = rtl::StringReplace(Xml, "&amp;", "&", rtl::rfReplaceAll);
    xml = EscaparEComercialAvulso(XmlUnescape(xml));
    xml = rtl::StringReplace(xml, R"(<?xml version="1.0" encoding="UTF-8"?>|)", "", rtl::rfReplaceAll);
    std::string registro = TkvoGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlModoNfse(Visitor, xml, RpsLogEnvio);
    // The renaming waits until the inherited register is finished. This pattern begins after the
    // "<" or "</", so one replacement covers both the opening and the closing tag.
    registro = rtl::StringReplace(registro, "ConfirmacaoCancelamento>", "Confirmacao>", rtl::rfReplaceAll);
    // Matched from the "<" on, so that a longer name such as InfPedidoCancelamento is left alone;
    // the closing tag therefore needs its own replacement.
    registro = rtl::StringReplace(registro, "<PedidoCancelamento>", "<Pedido>", rtl::rfReplaceAll);
    return rtl::StringReplace(registro, "</PedidoCancelamento>", "</Pedido>", rtl::rfReplaceAll);
}

std::string TkvoGerarRegisterXmlNFSeActcon::ComandoNodeRps() const {
    // Both paths step back up with "/..", so the node is the element that holds the data block and
    // not the block itself.
    if (CidadeInfRps(EngineDoComando(Visitor()))) return R"(//*[local-name()="Rps"]/*[local-name()="InfRps"]/..)";
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";
}

std::string TkvoGerarRegisterXmlNFSeActcon::ComandoSelecaoRpsChave() const {
    // Each step filters by one value and climbs back to a common ancestor before the next. The
    // places are filled in the order CNPJ, number, type. This path ends on InfRps, the parent of
    // IdentificacaoRps.
    if (rtl::SameText(EngineDoComando(Visitor()).Cidade(), "IPATINGAMG"))
        return R"(//*[local-name()="Rps"]/*[local-name()="InfRps"]/*[local-name()="Prestador"])"
               R"(//*[local-name()="Cnpj" and text()="%s"]/../../..//*[local-name()="IdentificacaoRps"])"
               R"(//*[local-name()="Numero" and text()="%s"]/../..//*[local-name()="IdentificacaoRps"])"
               R"(//*[local-name()="Tipo" and text()="%s"]/../..)";
    // For Rps/InfDeclaracaoPrestacaoServico/Rps/IdentificacaoRps the last four steps up from Tipo
    // pass IdentificacaoRps, the inner Rps and the declaration, and end on the outer Rps. A
    // changed nesting depth needs a changed number of steps.
    return R"(//*[local-name()="Rps"]//*[local-name()="Prestador"]//*[local-name()="Cnpj" and text()="%s"])"
           R"(/../../..//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../../..)";
}

std::string TkvoGerarRegisterXmlNFSeActcon::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                   const std::string& Numero,
                                                                   const std::string& /*Serie*/,
                                                                   const std::string& Tipo,
                                                                   const std::string& Cnpj) {
    // The order of the arguments differs from this method's own: type comes before CNPJ, and all
    // are strings, so the compiler would not notice a swap.
    return ObterRpsDoLogSemSerie(LogXml, Numero, Tipo, Cnpj);
}

std::string TkvoGerarRegisterXmlNFSeActcon::ExtrairRpsDosArquivosDeLog(const std::string& Cnpj,
                                                                       const std::string& Numero,
                                                                       const std::string& Serie,
                                                                       const std::string& Tipo,
                                                                       TkvoCustomNFSe& Visitor,
                                                                       const std::string& RpsLogEnvio) {
    return ExtrairRpsSemSerie(Cnpj, Numero, Serie, Tipo, Visitor, RpsLogEnvio);
}

// ---- small commands ----------------------------------------------------------------------------

std::string TkvoRetornaStringQuebraDeLinhaActcon::ObterStringQuebraDeLinha() {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor());
    // The default is the city key, which merely has to differ from "0": a city without the setting
    // goes on to the inherited lookup.
    if (LerCidade(engine, "TemQuebraDeLinha", engine.Cidade()) == "0") return {};
    return TkvoRetornaStringQuebraDeLinhaAbrasf::ObterStringQuebraDeLinha();
}

void TkvoAssinarXMLActcon::InternalExecute(TkvoCustomNFSe* Visitor) {
    ComoFalhaDeAssinatura([&] {
        TkvoCustomNFSe& engine = EngineDoComando(Visitor);
        const std::string xml = Parametros().LoadParam("XML", true, "");
        // The inherited signing takes its document from the "XML" parameter, so the changed text
        // has to be stored there before the call. The parameter keeps the new text afterwards.
        Parametros().SetParametroByName("XML", AjustarNamespacesCidade(engine, xml));
        TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
    });
}

void TkvoObterLinkImpressaoActcon::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the common base directly and so passes over the inherited link command, whose work is
    // replaced by the steps below.
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""));
    std::string id;
    // Text that is not XML skips the search and leaves the id empty, which ends in the same
    // refusal as a missing id.
    if (IsWellFormedXml(xml)) TryGetXPathValue(xml, ComandoLink(), id);
    const std::string base = LerCidade(engine, "CampoImpressao_QRCode", "");
    if (id.empty() || !rtl::ContainsText(base, "http")) throw EkvoNFSeCheckParams(kMensagemLink);
    // The id is joined with "&", so the city's address must already contain its question mark and
    // a first parameter.
    SetResponse(base + "&ID=" + UrlEncode(id));
}

// ---- unified commands ----------------------------------------------------------------------------

void ChecarAmbienteHomologacao(TkvoCustomNFSe& aVisitor) {
    // A city without the key counts as enabled. The key is read only in the test environment, so a
    // value that is no Boolean raises nothing in production.
    if (Homologacao(aVisitor) && !LerBooleano(aVisitor, "AmbienteHomologacaoHabilitado", "1"))
        throw EkvoNFSeOperacaoIndisponivelException(kMensagemHomologacao);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeActcon::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The flag is looked for inside the "Extras" text, letter case ignored, and not as a parameter
    // of its own as in the batch send. The refusal comes before any document is generated.
    if (!rtl::ContainsText(Parametros().GetParametroByName("Extras"), "EnvioSincrono=true"))
        throw EkvoNFSeEnvioAssincronoInexistente("Geração de Xml Assíncrono não suportado pelo padrão Actcon.");
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

std::string TkvoEnviarSincrono_ProxyNFSeActcon::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The fallback keeps the state here: IpatingaMG gives "nfeipatingamg".
    const std::string wsdl = WsdlAmbiente(Visitor, rtl::LowerCase("nfe" + Visitor.Cidade()));
    const std::string versao = rtl::Trim(LerCidade(Visitor, "Versao", ""));
    const std::string nome = NomeTemplateWSDL();
    if (rtl::SameText(versao, "2.01") || rtl::SameText(versao, "2.04"))
        return PreencherComDocumento(Visitor, nome, {XmlEscape(wsdl)}, Xml);
    if (versao == "2.02") {
        // The template is compressed first because the header is removed by an exact text match,
        // which line breaks or indents would defeat. The header's "%s" goes with it, leaving the
        // document's place as the one to fill.
        const std::string modelo = rtl::StringReplace(TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                      kCabecalhoProvedor, "", rtl::rfReplaceAll);
        return FillDocumentTemplate(nome, modelo, GetRootElementXml(Xml));
    }
    // Without a known layout there is no document to send: nothing is posted.
    throw EkvoNFSeException("Versão do layout da cidade não suportada pelo padrão Actcon: \"" + versao +
                            "\". Verifique a chave Versao da cidade (2.01, 2.02 ou 2.04).");
}

std::string TkvoEnviarSincrono_ProxyNFSeActcon::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta,
                                                                    const TkvoCollectionItem& Comando) {
    const std::string retorno = TkvoEnviarSincrono_ProxyNFSeAbrasf::PrepararXmlResposta(Visitor, Resposta, Comando);
    // Only a result that begins with "-1", the failure form, is looked at again; anything else is
    // returned as the inherited command made it.
    if (!rtl::StartsStr("-1", retorno)) return retorno;
    const std::string xml = ExtrairXmlResposta(Visitor, Resposta);
    // Both conditions are needed: the code alone is still a failure, and an invoice next to a
    // different first error does not change the result. The check reads the XML taken from the raw
    // answer, since the failure text need not carry the invoice.
    if (PrimeiroTexto(xml, ComandoListaErroEnvio()) == "A8" && ExisteNoXml(xml, R"(//*[local-name()="CompNfse"])"))
        return ChecarParametroCabecalho(Visitor, xml);
    return retorno;
}

}  // namespace kvo::kvoActconCollection
