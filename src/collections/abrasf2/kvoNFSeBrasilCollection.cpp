/*
 * Builds, signs and sends requests for a service whose namespace, schema address and path word
 * differ from city to city. LerNamespacesCidade gathers those values; queries and cancellation
 * write them into templates, while signing and the batch send swap them in for generic addresses
 * in finished XML. The synchronous command checks the homologation switch, sets a flag in the
 * plain send's parameters, runs the inherited flow and resets the flag through a guard. The plain
 * send also produces the pointer keys by which the print register later finds an RPS's log, so
 * both must keep the same key format.
 */
#include "collections/abrasf2/kvoNFSeBrasilCollection.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoNFSeBrasilCollection {

namespace {

// The strings are the names by which commands are looked up: the synchronous send reaches the
// plain one through engine.Comando("EnviarLoteRPS"), so renaming a row breaks such calls.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSNFSeBrasil>("EnviarLoteRPS"),
    Substitui<TkvoGerarRegisterXmlNFSeNFSeBrasil>("GerarRegisterXml"),
    Substitui<TkvoRetornaStringQuebraDeLinhaNFSeBrasil>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarNFSeNFSeBrasil>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoConsultarNFSePorRpsNFSeBrasil>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeNFSeBrasil>("CancelarNFSe"),
    Substitui<TkvoAssinarXMLNFSeBrasil>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeNFSeBrasil>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeNFSeBrasil>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeNFSeBrasil>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeNFSeBrasil>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeNFSeBrasil>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeNFSeBrasil>("ConsultarLote_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeNFSeBrasil>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoObterLinkImpressaoNFSeBrasil>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
};

// The layout's public addresses, which the generated batches and the shipped templates carry.
constexpr const char* kNameSpaceGenerico = "http://nfse.abrasf.org.br";
constexpr const char* kEsquemaGenerico = "http://www.abrasf.org.br/nfse.xsd";

const rtl::ReplaceFlags kTodasSemCaixa = rtl::rfReplaceAll | rtl::rfIgnoreCase;

// The header part the 2.02 layout does not take.
constexpr const char* kCabecalho202 =
    R"(<nfseCabecMsg><![CDATA[<cabecalho versao="1.00" xmlns="%s"><versaoDados>2.00</versaoDados></cabecalho>]]></nfseCabecMsg>)";

// Reads one key for the engine's current city and environment. The caller chooses the fallback,
// and the choice matters: some callers pass a blank to detect a missing key, others a name that
// serves as the value.
std::string Cidade(TkvoCustomNFSe& aVisitor, const std::string& aChave, const std::string& aPadrao) {
    return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), aChave, aPadrao, aVisitor.Ambiente());
}

bool Homologacao(TkvoCustomNFSe& aVisitor) { return aVisitor.Ambiente() == akHomologacao; }

// Strips just the markers whose angle brackets are escaped and keeps what stands between them:
// "&lt;![CDATA[<a/>]]&gt;" becomes "<a/>". Real CDATA sections do not match and stay as they are.
std::string RemoverCDataEscapado(const std::string& aTexto) {
    const std::string texto = rtl::StringReplace(aTexto, "&lt;![CDATA[", "", kTodasSemCaixa);
    return rtl::StringReplace(texto, "]]&gt;", "", kTodasSemCaixa);
}

// The template aNome, compacted, with the city values (escaped here) in front of aValores.
std::string PreencherComCidade(TkvoCustomNFSe& aVisitor, const std::string& aNome,
                               const std::vector<std::string>& aCidade, std::vector<std::string> aValores) {
    // Position gives the city values their meaning: 0 is the namespace, 1 NameSpaceCidade, 2 the
    // path word and 3, when passed, the WSDL value. Callers must keep this order, as both the
    // check below and the template slots depend on it.
    std::vector<std::string> valores;
    // The city word and the path word stand in a comment, which "--" would end.
    static constexpr const char* kChaves[] = {"NameSpaceCidadeProducao", "NameSpaceCidade", "Caminho"};
    for (std::size_t i = 0; i < aCidade.size(); ++i) {
        // Only positions 1 and 2 are tested, since the namespace and the WSDL value do not stand
        // in the comment. The upper bound also keeps kChaves[i] inside its three entries.
        if (i > 0 && i < 3 && aCidade[i].find("--") != std::string::npos)
            throw EkvoNFSeException("A chave \"%s\" da cidade não pode conter \"--\": \"%s\"", {kChaves[i], aCidade[i]});
        valores.push_back(XmlEscape(aCidade[i]));
    }
    // These values are added as they come, so callers can pass finished XML fragments but must
    // escape plain text themselves.
    valores.insert(valores.end(), aValores.begin(), aValores.end());
    return PreencherModelo(aVisitor, aNome, valores);
}

// Matches by local name, so namespace prefixes make no difference. An element that is not found
// gives an empty string, which callers use as their test for absence.
std::string TextoDoPrimeiro(const std::string& aXml, const std::string& aElemento) {
    std::string valor;
    TryGetXPathValue(aXml, "//*[local-name()=" + xml::XPathLiteral(aElemento) + "]", valor);
    return valor;
}

// Gives "EnvioSincrono" of the plain send back to "false" however the send ends.
struct TRestauraAssincrono {
    // Held by reference, so the parameters must outlive the guard. The destructor also runs while
    // an exception unwinds, which is why the reset lives here and not after the send.
    TkvoParams& parametros;
    ~TRestauraAssincrono() { parametros.SetParametroByName("EnvioSincrono", "false"); }
};

}  // namespace

// ---- city values ---------------------------------------------------------------------------------

TNamespacesCidade LerNamespacesCidade(TkvoCustomNFSe& aVisitor) {
    const std::string chave = aVisitor.Cidade();
    TNamespacesCidade n;
    // Drops the last two characters of the key: "CamposRJ" has 8, so the first 6 are kept and give
    // "campos". A key of two characters or fewer gives an empty name, which then becomes the
    // default of the values below.
    n.Cidade = rtl::LowerCase(chave.size() > 2 ? chave.substr(0, chave.size() - 2) : std::string());
    const bool homologacao = Homologacao(aVisitor);
    n.Caminho = homologacao ? "homologacao" : "nfseserv";
    n.NameSpaceCidade = Cidade(aVisitor, "NameSpaceCidade", n.Cidade);
    // The environment picks the key for this value and for Wsdl, while NameSpaceCidade above is
    // read under one key name in both environments.
    n.NameSpace = Cidade(aVisitor, homologacao ? "NameSpaceCidadeHomologacao" : "NameSpaceCidadeProducao", n.Cidade);
    n.Wsdl = Cidade(aVisitor, homologacao ? "WsdlCidadeHomologacao" : "WsdlCidadeProducao", n.Cidade);
    return n;
}

// Works on text, not on a parsed document, so it also reaches addresses inside CDATA or
// attributes. It collects pairs of generic address and city value first and applies them
// afterwards.
std::string SubstituirEnderecosProvedor(TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    const TNamespacesCidade cidade = LerNamespacesCidade(aVisitor);
    const auto provedor = [&](const char* aChave, const char* aPadrao) {
        return rtl::Trim(LerConfigProvedor(aVisitor, kNFSeBrasilCollectionName, aChave, aPadrao));
    };
    // Each generic address in both schemes, the WSDL's before the schema's.
    std::vector<std::pair<std::string, std::string>> enderecos;
    const auto adicionar = [&](const std::string& aEndereco, const std::string& aCidade) {
        // A blank address has nothing to search for, so a provider setting that reads as blank
        // switches its replacement off.
        if (aEndereco.empty()) return;
        // The scheme is cut off and both are put back, so one setting yields an https pair and an
        // http pair. A setting written without a scheme is taken whole and gives the same two
        // pairs.
        const std::size_t esquema = aEndereco.find("://");
        const std::string resto = esquema == std::string::npos ? aEndereco : aEndereco.substr(esquema + 3);
        for (const char* prefixo : {"https://", "http://"}) enderecos.emplace_back(prefixo + resto, aCidade);
    };
    const std::string host = provedor("HostProvedor", "");
    // Without a host there is no provider address to build, and just the layout's public addresses
    // are replaced.
    if (!host.empty()) adicionar("https://" + host + "/webservices/2.04/nfse.wsdl", cidade.NameSpace);
    adicionar(provedor("NameSpaceGenerico", kNameSpaceGenerico), cidade.NameSpace);
    if (!host.empty()) adicionar("https://" + host + "/webservices/2.04/nfse_v204.xsd", cidade.Wsdl);
    adicionar(provedor("EsquemaGenerico", kEsquemaGenerico), cidade.Wsdl);
    std::string xml = aXml;
    // The pairs run in list order, each over the result of the one before, and match letter case
    // exactly. Reordering the calls above therefore changes which address is rewritten first.
    for (const auto& [generico, daCidade] : enderecos)
        xml = rtl::StringReplace(xml, generico, daCidade, rtl::rfReplaceAll);
    return xml;
}

void VerificarAmbienteHomologacao(TkvoCustomNFSe& aVisitor) {
    if (!Homologacao(aVisitor)) return;
    // Both defaults lean towards enabled: a missing key reads as "1", and text that is not a
    // boolean counts as true. A city is refused only when its setting plainly says false.
    if (rtl::StrToBoolDef(rtl::Trim(Cidade(aVisitor, "AmbienteHomologacaoHabilitado", "1")), true)) return;
    throw EkvoNFSeOperacaoIndisponivelException(
        "Não existem servidores de Homologação para esse município.\r\n"
        "Para testar a comunicação, utilize as seguintes configurações:\r\n"
        "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
}

void TkvoNFSeBrasilCollection::RegisterItems() {
    // The inherited commands must be registered before the table, whose rows stand in for some of
    // them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterNFSeBrasilCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoNFSeBrasilCollection>(kNFSeBrasilCollectionName);
}

// ---- send ----------------------------------------------------------------------------------------

bool TkvoEnviarLoteRPSNFSeBrasil::Sincrono() const {
    // The flag is an ordinary parameter of this command. The synchronous unified command sets it
    // for the length of one send; absent or "false" means the inherited operation.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true");
}

// Operation name and SOAP action both ask Sincrono(), so they switch together and the request
// cannot pair one operation with the other's action.
std::string TkvoEnviarLoteRPSNFSeBrasil::RetornaNomeServico() const {
    return Sincrono() ? "RecepcionarLoteRpsSincrono" : TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSNFSeBrasil::RetornaSoapActionName() const {
    // Filled by InternalExecute; asked for before any execution with an engine, it is still empty.
    return Sincrono() ? FSoapActionSincrona : TkvoEnviarLoteRPSAbrasf22::RetornaSoapActionName();
}

void TkvoEnviarLoteRPSNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The action is the city's: read before the send asks for it.
    if (Visitor != nullptr) {
        // Read again on each execution, so a change of city or environment between two sends is
        // picked up.
        FSoapActionSincrona = Cidade(*Visitor, "SoapActionRecepcionarLoteRpsSincrono", "");
        if (FSoapActionSincrona.empty())
            FSoapActionSincrona = LerNamespacesCidade(*Visitor).NameSpace + "/RecepcionarLoteRpsSincrono";
    }
    TkvoEnviarLoteRPSAbrasf22::InternalExecute(Visitor);
}

std::string TkvoEnviarLoteRPSNFSeBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string xml = PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, ""));
    // The replacement runs after the envelope is added, so generic addresses that come from the
    // envelope template are changed along with those of the batch.
    return SubstituirEnderecosProvedor(Visitor, EnvelopeXml(Visitor, xml));
}

std::string TkvoEnviarLoteRPSNFSeBrasil::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The inherited decoding goes first, because the markers are looked for in the text it
    // returns.
    return RemoverCDataEscapado(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// Produces one key per RPS of the batch, in list order. The list is cleared before the XML is
// checked, so a malformed request leaves it empty instead of holding keys from an earlier send.
void TkvoEnviarLoteRPSNFSeBrasil::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    if (!IsWellFormedXml(XmlEnvio)) return;
    const xml::Document documento(XmlEnvio);
    const int quantidade = documento.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])").Count();
    // Counting starts at 1 because XPath positions do. A position counts among the children of one
    // parent, so n is the place of the RPS in its list.
    for (int n = 1; n <= quantidade; ++n) {
        const std::string rps = "//*[local-name()=\"Rps\"][" + std::to_string(n) + "]";
        const auto valor = [&](const std::string& aXPath) {
            // A missing node reads as empty text, which the check below turns into an exception.
            const xml::Node no = documento.SelectSingleNode(aXPath);
            return no ? no.Text() : std::string();
        };
        // The key is document, number and type joined by "_": document D, number 15 and type 1
        // give "D_15_1". ObterArquivoLogDoPonteiro rebuilds the same text with the same trimming,
        // so a change of order or separator here must be made there too.
        std::string chave = rtl::Trim(DocumentoPrestadorDoRps(XmlEnvio, rps));
        for (const char* campo : {"Numero", "Tipo"}) {
            const std::string v =
                valor(rps + R"(//*[local-name()="IdentificacaoRps"]/*[local-name()=")" + campo + "\"]");
            // Raised here instead of adding a shortened key, under which the register would not
            // find the RPS again.
            if (v.empty())
                throw EkvoNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                        {campo});
            chave += "_" + rtl::Trim(v);
        }
        Lista.Add(chave);
    }
}

// ---- print register ----------------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::ComandoSelecaoRpsChave() const {
    // The three %s take document, number and type in that order. The path climbs three levels from
    // the matched Cnpj, goes down to the number, climbs two, goes down to the type and climbs
    // four, so the result is an element enclosing the RPS identification and not the type itself.
    // The climbs depend on the nesting depth: one level more or less in the layout selects another
    // node.
    return R"(//*[local-name()="Rps"]//*[local-name()="Prestador"]//*[local-name()="Cnpj" and text()="%s"])"
           R"(/../../..//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../../../..)";
}

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Xml,
                                                                        const std::string& RpsLogEnvio) {
    // Undoes up to two layers of escaping and puts one back for ampersands. "&amp;lt;a&amp;gt;"
    // becomes "&lt;a&gt;" here and "<a>" after XmlUnescape, which turns markup carried as text
    // into elements.
    std::string xml = rtl::StringReplace(Xml, "&amp;", "&", rtl::rfReplaceAll);
    xml = XmlUnescape(xml);
    // Must follow the unescape, which leaves bare ampersands that XML does not accept: "A
    // &amp;amp; B" has become "A & B" by now and leaves this line as "A &amp; B".
    xml = rtl::StringReplace(xml, "&", "&amp;", rtl::rfReplaceAll);
    // Removes the declaration only where a "|" follows it directly; the match is on the exact
    // text.
    xml = rtl::StringReplace(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>|", "", rtl::rfReplaceAll);
    return TkvoGerarRegisterXmlNFSeAbrasf22::GerarRegisterXmlModoNfse(Visitor, xml, RpsLogEnvio);
}

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::TratarRegisterXml(const std::string& Xml) {
    // The search text has no opening bracket, so one pass renames the plain opening tag and the
    // closing tag. The Pedido pair below is matched with its brackets, which leaves longer names
    // such as InfPedidoCancelamento alone.
    std::string xml = rtl::StringReplace(Xml, "ConfirmacaoCancelamento>", "Confirmacao>", rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, "<PedidoCancelamento>", "<Pedido>", rtl::rfReplaceAll);
    return rtl::StringReplace(xml, "</PedidoCancelamento>", "</Pedido>", rtl::rfReplaceAll);
}

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::ObterArquivoLogDoPonteiro(const std::string& Numero,
                                                                         const std::string& /*Serie*/,
                                                                         const std::string& Tipo,
                                                                         const std::string& Cnpj,
                                                                         TkvoCustomNFSe& Visitor) {
    // Named as the send names it: the series takes no part.
    const std::string arquivo = CaminhoArquivoPonteiroImpressao(
        Visitor, rtl::Trim(Cnpj) + "_" + rtl::Trim(Numero) + "_" + rtl::Trim(Tipo));
    // A missing pointer file is a normal outcome and gives an empty result. Otherwise the file's
    // text is the answer, trimmed so that a line end does not become part of it.
    if (!rtl::FileExists(arquivo)) return {};
    return rtl::Trim(GetUtils().LoadFromFile(arquivo));
}

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                       const std::string& Numero,
                                                                       const std::string& /*Serie*/,
                                                                       const std::string& Tipo,
                                                                       const std::string& Cnpj) {
    // The series is dropped here as well, in keeping with the pointer key, which does not contain
    // it.
    return ObterRpsDoLogSemSerie(LogXml, Numero, Tipo, Cnpj);
}

std::string TkvoGerarRegisterXmlNFSeNFSeBrasil::ExtrairRpsDosArquivosDeLog(const std::string& Cnpj,
                                                                           const std::string& Numero,
                                                                           const std::string& Serie,
                                                                           const std::string& Tipo,
                                                                           TkvoCustomNFSe& Visitor,
                                                                           const std::string& RpsLogEnvio) {
    return ExtrairRpsSemSerie(Cnpj, Numero, Serie, Tipo, Visitor, RpsLogEnvio);
}

void TkvoRetornaStringQuebraDeLinhaNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The default is the city key, which is not "0", so a city without the setting takes the
    // inherited path at the end. Only the exact text "0" turns line breaks off.
    if (Visitor != nullptr && Cidade(*Visitor, "TemQuebraDeLinha", Visitor->Cidade()) == "0") {
        // Calls the root command directly and passes over the ABRASF version, so the line-break
        // lookup does not run; the empty response is set after it.
        TkvoCollectionItem::InternalExecute(Visitor);
        SetResponse("");
        return;
    }
    TkvoRetornaStringQuebraDeLinhaAbrasf::InternalExecute(Visitor);
}

// ---- queries -----------------------------------------------------------------------------------------

std::string TkvoConsultarNFSeNFSeBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", false, "");
    std::string pagina = Parametros().LoadParam("Pagina", false, "");
    // A blank page would leave its slot in the request empty, so the first page is asked for.
    if (pagina.empty()) pagina = "1";
    return MontarRequisicao([&] {
        const TNamespacesCidade c = LerNamespacesCidade(Visitor);
        const std::string cnpj = Visitor.CNPJ();
        // With no CNPJ the whole prestador fragment is left out, so the request carries no element
        // with an empty document in it.
        const std::string prestador =
            cnpj.empty() ? std::string() : AplicarTemplatePrestador(Visitor, cnpj, Visitor.InscricaoMunicipal());
        // prestador is passed unescaped because it is XML already, while number and page are plain
        // text and are escaped. The order of both lists must follow the slots of the template.
        const std::string pedido = PreencherComCidade(
            Visitor, RetornaNomeTemplate(), {c.NameSpace, c.NameSpaceCidade, c.Caminho, c.Wsdl},
            {prestador, XmlEscape(numero), XmlEscape(numero), XmlEscape(pagina)});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSeNFSeBrasil::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    // The XML is not searched, since the number is still at hand as a parameter; a query without a
    // number gets an empty identifier.
    return Parametros().LoadParam("NumeroNFSe", false, "");
}

std::string TkvoConsultarNFSeNFSeBrasil::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    return RemoverCDataEscapado(TkvoConsultarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta));
}

std::string TkvoConsultarNFSePorRpsNFSeBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Escapes while loading, so the three values can go straight into the template. None is
    // required: a missing one goes out empty.
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string numero = parametro("NumeroRPS");
    const std::string serie = parametro("SerieRPS");
    const std::string tipo = parametro("TipoRPS");
    return MontarRequisicao([&] {
        const TNamespacesCidade c = LerNamespacesCidade(Visitor);
        // FragmentoCpfCnpj returns markup and is the one value here that is passed without
        // escaping.
        const std::string pedido = PreencherComCidade(
            Visitor, RetornaNomeTemplate(), {c.NameSpace, c.NameSpaceCidade, c.Caminho, c.Wsdl},
            {numero, serie, tipo, FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal())});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSePorRpsNFSeBrasil::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string xml = RemoveCData(Xml);
    // An XML declaration is legal only at the very start of a document. With the CDATA wrapper
    // gone it would stand in the middle and stop the XPath reads below from parsing the text.
    xml = rtl::StringReplace(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "", rtl::rfReplaceAll);
    const std::string numero = TextoDoPrimeiro(xml, "Numero");
    if (numero.empty()) return {};
    // Number 15, series A and type 1 give "15-A-1". Series and type may be missing, and the
    // hyphens stay: "15--1".
    return numero + "-" + TextoDoPrimeiro(xml, "Serie") + "-" + TextoDoPrimeiro(xml, "Tipo");
}

std::string TkvoConsultarNFSePorRpsNFSeBrasil::DecodificarResposta(TkvoCustomNFSe& Visitor,
                                                                  const std::string& Resposta) {
    return RemoverCDataEscapado(TkvoConsultarNFSePorRpsAbrasf22::DecodificarResposta(Visitor, Resposta));
}

// ---- cancellation ------------------------------------------------------------------------------------

std::string TkvoCancelarNFSeNFSeBrasil::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // Required parameters are loaded before MontarRequisicao is entered, so an error about a
    // missing one is raised outside it.
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string municipioParametro = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    return MontarRequisicao([&] {
        const TNamespacesCidade c = LerNamespacesCidade(Visitor);
        const std::string municipio = CodigoMunicipio(Visitor, municipioParametro, extras);
        // Only a code that trims to "0" is exchanged; other codes go out as given. The substitute
        // comes from a virtual method, so a derived command can supply another one.
        if (rtl::Trim(codigo) == "0") codigo = ObterCodigoCancelamentoPadrao();
        std::string documento = FragmentoCpfCnpj(Visitor);
        // Some cities expect the document inside an extra CpfCnpj element. The wrapper is opt-in:
        // a missing or unreadable setting leaves the fragment bare.
        if (rtl::StrToBoolDef(rtl::Trim(Cidade(Visitor, "TagDocumentoPrestador", "0")), false))
            documento = "<CpfCnpj>" + documento + "</CpfCnpj>";
        const std::string pedido = PreencherModelo(
            Visitor, "CancelarNfseEnvio.xml",
            {XmlEscape(c.Wsdl), "C1", XmlEscape(numero), documento, XmlEscape(Visitor.InscricaoMunicipal()),
             XmlEscape(municipio), XmlEscape(codigo)});
        // The pedido is signed once all its values are in place, because a signature covers the
        // content as it stands. For the same reason the city values are written in beforehand and
        // not replaced in the finished request.
        const std::string assinado = AssinarCancelamento(Visitor, pedido);
        const std::string nome = RetornaNomeTemplate();
        // Passing "%s" as the last value makes the slot survive this first fill. The city values
        // are written now, and the signed XML enters in the second fill below, reduced to its root
        // element because a declaration cannot stand inside another element.
        const std::string modelo =
            PreencherComCidade(Visitor, nome, {c.NameSpace, c.NameSpaceCidade, c.Caminho}, {"%s"});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, FillDocumentTemplate(nome, modelo,
                                                                                     GetRootElementXml(assinado))));
    });
}

std::string TkvoCancelarNFSeNFSeBrasil::ObterIdentificadorEnvio(const std::string& Xml) {
    const char* selecao = R"(//*[local-name()="Numero"])";
    std::string numero;
    // Tries the unwrapped inner document first and falls back to the whole text with its CDATA
    // markers removed. If neither holds a Numero, the identifier is empty.
    if (!TryGetXPathValue(UnwrapEmbeddedXml(Xml), selecao, numero)) TryGetXPathValue(RemoveCData(Xml), selecao, numero);
    return numero;
}

// ---- signing ---------------------------------------------------------------------------------------

void TkvoAssinarXMLNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The addresses are exchanged before signing because a later change to the signed text would
    // break the signature. The result goes back into the "XML" parameter, from which the inherited
    // signing takes it.
    Parametros().SetParametroByName("XML", SubstituirEnderecosProvedor(engine, Parametros().LoadParam("XML", true, "")));
    TkvoAssinarXMLAbrasf22::InternalExecute(Visitor);
}

// ---- unified commands --------------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeNFSeBrasil::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Xml) {
    // The fallback here is the whole key in lower case, state letters included, unlike the
    // shortened name in LerNamespacesCidade. For a city without "Versao" that text matches no
    // layout version, so the command ends in the exception below.
    const std::string chave = rtl::LowerCase(Visitor.Cidade());
    const std::string wsdl =
        Cidade(Visitor, Homologacao(Visitor) ? "WsdlCidadeHomologacao" : "WsdlCidadeProducao", chave);
    const std::string versao = Cidade(Visitor, "Versao", chave);
    const std::string nome = NomeTemplateWSDL();
    std::string modelo = TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome));
    if (rtl::SameText(versao, "2.01") || rtl::SameText(versao, "2.04")) {
        // Fills the WSDL slot and writes "%s" back into the batch slot, so the batch is inserted
        // by the next call.
        modelo = PreencherTemplate(nome, modelo, {XmlEscape(wsdl), "%s"});
        return FillDocumentTemplate(nome, modelo, Xml);
    }
    // The header part is cut from the template while it is still unfilled, since the search text
    // contains the "%s" itself. That also removes the WSDL slot and leaves the batch's as the one
    // to fill. The template has been compacted by then, so kCabecalho202 must be kept in compact
    // form to match.
    if (rtl::SameText(versao, "2.02"))
        return FillDocumentTemplate(nome, rtl::StringReplace(modelo, kCabecalho202, "", rtl::rfReplaceAll), Xml);
    // No layout of the provider has that version: an empty request would only fail at the service.
    throw EkvoNFSeException(
        "Versão \"%s\" do padrão NFSeBrasil não suportada: informe Versao=2.01, 2.02 ou 2.04 nas configurações da "
        "cidade.",
        {versao});
}

std::string TkvoEnviarSincrono_ProxyNFSeNFSeBrasil::PrepararXmlResposta(TkvoCustomNFSe& Visitor,
                                                                        const std::string& Resposta,
                                                                        const TkvoCollectionItem& Comando) {
    const std::string resultado = TkvoEnviarSincrono_ProxyNFSeAbrasf::PrepararXmlResposta(Visitor, Resposta, Comando);
    // rfind with position 0 is a starts-with test: results that do not begin with "-1" are passed
    // on untouched, and just the failures are looked at again.
    if (resultado.rfind("-1", 0) != 0) return resultado;
    // Goes back to the raw answer, because the failure text in resultado no longer serves to look
    // for the error code and the invoice.
    const std::string xml = ExtrairXmlResposta(Visitor, Resposta);
    std::string codigo;
    TryGetXPathValue(xml, ComandoListaErroEnvio(), codigo);
    // "A8": the RPS was already converted; the answer still carries its invoice.
    if (codigo == "A8" && ExisteNoXml(xml, R"(//*[local-name()="CompNfse"])")) return ChecarParametroCabecalho(Visitor, xml);
    return resultado;
}

void TkvoEnviarSincrono_ProxyNFSeNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Checked before the flag is touched, so a refusal leaves the plain send's parameters as they
    // were.
    VerificarAmbienteHomologacao(engine);
    // The plain send posts the synchronous operation only when told so.
    TkvoParams& envio = engine.Comando("EnviarLoteRPS").Parametros();
    envio.SetParametroByName("EnvioSincrono", "true");
    // It needs a name: an unnamed temporary would be destroyed at the end of this statement,
    // before the send. The guard writes "false" and not the earlier value, so a caller who had set
    // the flag on the plain send must set it again.
    const TRestauraAssincrono restaura{envio};
    TkvoEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoConsultarNota_ProxyNFSeNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The check precedes the inherited flow in this and the next two commands, so a city without
    // homologation servers gets a clear refusal before any request is built.
    VerificarAmbienteHomologacao(EngineDoComando(Visitor));
    TkvoConsultarNota_ProxyNFSeAbrasf22::InternalExecute(Visitor);
}

void TkvoConsultarNFSePorRPS_ProxyNFSeNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    VerificarAmbienteHomologacao(EngineDoComando(Visitor));
    TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoCancelarNota_ProxyNFSeNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    VerificarAmbienteHomologacao(EngineDoComando(Visitor));
    TkvoCancelarNota_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoObterLinkImpressaoNFSeBrasil::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Passes over TkvoObterLinkImpressao, the direct base, so the link comes from the steps below
    // alone.
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = UnwrapEmbeddedXml(Parametros().LoadParam("XML", true, ""));
    std::string id;
    // Malformed XML is not reported on its own: id stays empty and the call ends in the exception
    // below.
    if (IsWellFormedXml(xml)) TryGetXPathValue(xml, ComandoLink(), id);
    // The setting is the front part of the address and must already open the query string, since
    // the Id is joined with "&": a setting P and Id 77 give "P&ID=77".
    const std::string link = Cidade(engine, "CampoImpressao_QRCode", "") + "&ID=" + UrlEncode(id);
    // A missing setting leaves a link that starts at "&ID=", which fails the "http" test, so an
    // incomplete link is not returned.
    if (id.empty() || !rtl::ContainsText(link, "http"))
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    SetResponse(link);
}

}  // namespace kvo::kvoNFSeBrasilCollection
