/*
 * Adapts the ABRASF 2.2 collection to a provider that takes a single RPS per request and uses long
 * names for some elements. The signing command renames the elements and then signs, because a
 * later rename would break the signature; the synchronous send validates a short-name copy and
 * wraps the signed text unchanged. The batch command names a pointer file for what it sends and
 * writes it when the answer is accepted. The print register later rebuilds that name from CNPJ and
 * number to reach the log and cut the RPS out of it, so both sides must build the name alike.
 */
#include "collections/abrasf2/kvoArrecadaNetCollection.h"

#include <array>
#include <exception>
#include <string>
#include <utility>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoArrecadaNetCollection {

namespace {

// Each entry ties a command class to the name under which the command is looked up, so the strings
// must keep their exact spelling. The table is applied after the ABRASF 2.2 registration and takes
// the place of its entries.
constexpr std::array kTabela{
    Substitui<TkvoGerarXMLPorRQ4_ArrecadaNet>("GerarXMLPorRQ4"),
    Substitui<TkvoEnviarLoteRPSArrecadaNet>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeArrecadaNet>("CancelarNFSe"),
    Substitui<TkvoConsultarLoteRpsArrecadaNet>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRpsArrecadaNet>("ConsultarNFSePorRPS"),
    Substitui<TkvoGerarRegisterXmlNFSeArrecadaNet>("GerarRegisterXml"),
    Substitui<TkvoExtractEscapedContentArrecadaNet>("ExtractEscapedContent"),
    Substitui<TkvoAssinar_ProxyNFSeArrecadaNet>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeArrecadaNet>("Enviar_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeArrecadaNet>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeArrecadaNet>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeArrecadaNet>("CancelarNota_ViaProxy"),
};

// Short name on the left, long name on the right. The table is read in both directions, so a name
// may appear once only and never in both columns: a repeated name would make the way back
// ambiguous, and a name in both columns could be renamed twice in one pass.
constexpr std::pair<const char*, const char*> kNomes[] = {
    {"TipoCST", "CodigoDaSituacaoTributariaPisCofinsCsll"},
    {"ValorCPP", "ValorRetidoContribuicaoPrevidenciaria"},
    {"ValorTotalTribFed", "TotalAproximadoDosTributosFederais"},
    {"ValorTotalTribEst", "TotalAproximadoDosTributosEstaduais"},
    {"ValorTotalTribMun", "TotalAproximadoDosTributosMunicipais"},
    {"CodigoCIB", "CodigoCadastroImobiliarioBrasileiro"},
    {"CodigoVinculoPrestacao", "VinculoEntrePartesNegocioExterior"},
    {"ValorServicosEstrangeiro", "ValorServicoPrestadoMoedaEstrangeira"},
    {"TipoMovimentacaoBens", "VinculoOperacaoMovimentacaoTemporariaBens"},
    {"NumeroDeclaracaoImp", "NumeroDeclaracaoImportacaoAverbado"},
    {"NumeroRegistroExp", "NumeroRegistroExportacaoReAverbado"},
    {"MotivoNaoNifFornecedor", "CodigoNaoInformacaoNifFornecedor"},
};

// Matched literally in the still escaped answer, so these two strings fit only a tag without
// namespace prefix or attributes.
constexpr const char* kAberturaDiscriminacao = "&lt;Discriminacao&gt;";
constexpr const char* kFechamentoDiscriminacao = "&lt;/Discriminacao&gt;";

// Fills the "%s" of the path with aNome and returns the text of the node found. A missing node
// raises with the name in the message; a node that exists but is empty passes and gives an empty
// string.
std::string Valor(TkvoXPath& aDocumento, const std::string& aCaminho, const char* aNome) {
    if (!aDocumento.SelectSingleNode(rtl::Format(aCaminho, {aNome})))
        throw EkvoNFSeException(
            "Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"", {aNome});
    return aDocumento.SelectedNode().Text();
}

}  // namespace

void TkvoArrecadaNetCollection::RegisterItems() {
    // The base items go in first, so that the entries of the table have something to replace.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterArrecadaNetCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoArrecadaNetCollection>(kArrecadaNetCollectionName);
}

// ---- utilities -----------------------------------------------------------------------------------

void TkvoArrecadaNetUtils::ProtegerDiscriminacao(const std::string& aTexto, std::string& aPedaco,
                                                 std::string& aResultado) {
    // Both results are set before any search, so the early returns for a missing opening or
    // closing tag already leave the promised values.
    aPedaco.clear();
    aResultado = aTexto;
    const std::size_t inicio = aTexto.find(kAberturaDiscriminacao);
    if (inicio == std::string::npos) return;
    // The search starts at the opening tag, so a closing tag standing earlier in the text is not
    // taken for its end.
    const std::size_t fim = aTexto.find(kFechamentoDiscriminacao, inicio);
    if (fim == std::string::npos) return;
    // The piece runs from the first character of the opening tag to the last of the closing one.
    // With the opening tag (21 characters) at 100 and 10 characters of content, fim is 131 and the
    // length 131 + 22 - 100 = 53.
    const std::string pedaco =
        aTexto.substr(inicio, fim + std::char_traits<char>::length(kFechamentoDiscriminacao) - inicio);
    aResultado = rtl::StringReplace(aTexto, pedaco, kMarcadorDiscriminacao, rtl::rfReplaceAll);
    // Only the two tags are unescaped. A content of "A &amp; B" stays as it is and is valid text
    // once the piece is back in the unescaped document, where a bare "&" would make it malformed.
    aPedaco = rtl::StringReplace(pedaco, kAberturaDiscriminacao, "<Discriminacao>", rtl::rfReplaceAll);
    aPedaco = rtl::StringReplace(aPedaco, kFechamentoDiscriminacao, "</Discriminacao>", rtl::rfReplaceAll);
}

// Works on the text, without parsing, so everything but the names keeps its exact form. With
// aParaNomesLongos, "<ValorCPP>5.00</ValorCPP>" becomes
// "<ValorRetidoContribuicaoPrevidenciaria>5.00</ValorRetidoContribuicaoPrevidenciaria>"; without
// it, the reverse.
std::string TkvoArrecadaNetUtils::ConverterNomesTags(const std::string& aTexto, bool aParaNomesLongos) {
    std::string texto = aTexto;
    for (const auto& [curto, longo] : kNomes) {
        const std::string de = aParaNomesLongos ? curto : longo;
        const std::string para = aParaNomesLongos ? longo : curto;
        // Each pattern includes the character that ends the name, so a longer name that merely
        // begins with a listed one is left alone.
        texto = rtl::StringReplace(texto, "<" + de + ">", "<" + para + ">", rtl::rfReplaceAll);
        texto = rtl::StringReplace(texto, "</" + de + ">", "</" + para + ">", rtl::rfReplaceAll);
        texto = rtl::StringReplace(texto, "<" + de + "/>", "<" + para + "/>", rtl::rfReplaceAll);
        // A start tag with attributes is renamed too: its end tag is, and the document must stay
        // well formed.
        texto = rtl::StringReplace(texto, "<" + de + " ", "<" + para + " ", rtl::rfReplaceAll);
    }
    return texto;
}

std::string TkvoArrecadaNetUtils::ExtrairConteudoProtegido(const std::string& aTexto) {
    std::string pedaco;
    std::string protegido;
    // Three steps in fixed order: the element is swapped for the marker, the rest is unescaped,
    // the element is put back. The marker holds no character that unescaping changes, so it is
    // found again afterwards.
    ProtegerDiscriminacao(aTexto, pedaco, protegido);
    return rtl::StringReplace(TkvoCustomNFSe::ExtractEscapedContent(protegido), kMarcadorDiscriminacao, pedaco,
                              rtl::rfReplaceAll);
}

// ---- generation and send -------------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_ArrecadaNet::CarregarParametros(TkvoCustomNFSe* Visitor) {
    TkvoGerarXMLPorRQ4_Abrasf22::CarregarParametros(Visitor);
    const std::string& rq4 = GetRQ4File();
    // A value containing "formato=rq4" is not opened as a file: the test comes first and
    // short-circuits the read. Otherwise the file is read and counted; one "INCLUIRRPS" passes,
    // two raise before any XML is generated from it.
    if (!rtl::ContainsText(rq4, "formato=rq4") && CountOccurrences("INCLUIRRPS", rtl::ReadTextFile(rq4)) >= 2)
        throw EkvoNFSeException("Padrão ArrecadaNet não aceita inclusão em lote.");
}

void TkvoEnviarLoteRPSArrecadaNet::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    TkvoXPath documento;
    documento.SetXml(XmlEnvio);
    // Two document shapes are told apart here. A ListaRps goes to the base, which names the
    // pointers of its RPS; a declaration with its own Rps is named below; anything else leaves
    // Lista empty without raising.
    if (documento.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")) {
        TkvoEnviarLoteRPSAbrasf22::AntesEnvio(XmlEnvio, Lista);
        return;
    }
    if (!documento.SelectSingleNode(R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Rps"])"))
        return;
    const std::string cpfCnpj = ObterCpfCnpjPrestadorRps(
        documento, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
                   R"(/*[local-name()="CpfCnpj"]/*[local-name()="%s"])");
    const std::string numero = Valor(documento,
                                     R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Rps"])"
                                     R"(/*[local-name()="IdentificacaoRps"]/*[local-name()="%s"])",
                                     "Numero");
    // CNPJ 12345678000195 and number 42 give "12345678000195_42". ObterArquivoLogDoPonteiro builds
    // the same text to find the file again, so the two must change together.
    Lista.Add(NormalizeCnpj(cpfCnpj) + "_" + numero);
}

void TkvoEnviarLoteRPSArrecadaNet::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    GravarPonteirosSeAceito(XmlEnvio, [&] {
        // Carriage-return entities are removed first, so a Numero holding nothing else counts as
        // empty and the send is not taken as accepted.
        return !ExtractTagValue("Numero", rtl::StringReplace(Resposta, "&#xD;", "", rtl::rfReplaceAll)).empty();
    });
}

std::string TkvoEnviarLoteRPSArrecadaNet::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The synchronous document goes to the batch-reception address under its published
    // operation; a city may still name its own action.
    if (rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true") &&
        ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionRecepcionarLoteRps", "",
                          Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionRecepcionarLoteRps(
            OperacaoEnvioSincrono(UnwrapEmbeddedXml(RemoveCData(Xml))));
    // The base does the posting, so the action has to be set before this call.
    return TkvoEnviarLoteRPSAbrasf22::EnviarSOAP(Visitor, Xml);
}

// ---- query by RPS ----------------------------------------------------------------------------------

std::string TkvoConsultarNFSePorRpsArrecadaNet::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Read outside the try, so an exception raised here keeps its own type, while those of the
    // build below are turned into EkvoNFSeException with the same message.
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    try {
        const std::string cnpj = Visitor.CNPJ();
        // The length alone chooses the fragment: 14 characters take Cnpj.xml, any other length
        // Cpf.xml. The engine's value must therefore come without mask, since "12.345.678/0001-95"
        // has 18 characters and would land in the CPF template.
        const std::string documento = PreencherTemplate(
            cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml",
            Visitor.LoadTemplate(cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml"), {XmlEscape(cnpj)});
        const std::string nome = RetornaNomeTemplate();
        // The values are listed in the order of the template's slots. The document fragment is
        // markup and goes in unescaped; the value inside it was escaped when the fragment was
        // filled.
        const std::string xml =
            PreencherTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                              {XmlEscape(numero), TkvoCustomNFSe::CompressXML(documento),
                               XmlEscape(ObterInscricaoMunicipal(Visitor))});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    } catch (const std::exception& e) {
        throw EkvoNFSeException(std::string(e.what()));
    }
}

std::string TkvoConsultarNFSePorRpsArrecadaNet::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    // The sent text may carry the query escaped or in CDATA, where XPath sees no elements, so it
    // is unwrapped before the search.
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(Xml)), R"(//*[local-name()="Numero"])", numero);
    return numero;
}

// ---- print register --------------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeArrecadaNet::ObterArquivoLogDoPonteiro(const std::string& Numero,
                                                                          const std::string& /*Serie*/,
                                                                          const std::string& /*Tipo*/,
                                                                          const std::string& Cnpj,
                                                                          TkvoCustomNFSe& Visitor) {
    const std::string arquivo = CaminhoArquivoPonteiroImpressao(Visitor, NormalizeCnpj(Cnpj) + "_" + Numero);
    if (!rtl::FileExists(arquivo)) return {};
    // The text of the pointer file is the result; trimming keeps a trailing line break out of it.
    // A missing pointer gives an empty string instead of an error.
    return rtl::Trim(GetUtils().LoadFromFile(arquivo));
}

std::string TkvoGerarRegisterXmlNFSeArrecadaNet::ObterRpsDoArquivoDeLog(const std::string& LogXml,
                                                                       const std::string& Numero,
                                                                       const std::string& /*Serie*/,
                                                                       const std::string& /*Tipo*/,
                                                                       const std::string& Cnpj) {
    const std::string xml = UnwrapEmbeddedXml(LogXml);
    if (!IsWellFormedXml(xml)) return {};
    // The log may write the number with leading zeros the invoice leaves out.
    const std::string noLog = rtl::Trim(ExtractTagValue("Numero", xml));
    // The XPath compares text exactly, so the log's own spelling is searched when it means the
    // same number: "000042" in the log with "42" asked for selects by "000042". If the values
    // differ beyond that, the number asked for is used.
    const std::string numero =
        !noLog.empty() && noLog != Numero && RemoveMaskAndLeadingZeros(noLog) == Numero ? noLog : Numero;
    // Each call replaces one "%s" only, so the first takes the CNPJ and the second the number, in
    // the order of ComandoSelecaoRpsChave. The quotes are replaced too, because XPathLiteral
    // supplies its own.
    const std::string selecao = rtl::StringReplace(
        rtl::StringReplace(ComandoSelecaoRpsChave(), "\"%s\"", xml::XPathLiteral(NormalizeCnpj(Cnpj)), rtl::rfNone),
        "\"%s\"", xml::XPathLiteral(numero), rtl::rfNone);
    TkvoXPath documento;
    documento.SetXml(xml);
    if (!documento.SelectSingleNode(selecao)) return {};
    return documento.SelectedNode().Xml();
}

std::string TkvoGerarRegisterXmlNFSeArrecadaNet::ComandoNodeRps() const {
    // Climbs from the declaration to its parent, which keeps the selection off the inner Rps that
    // holds only the identification.
    return R"(//*[local-name()="Rps"]//*[local-name()="InfDeclaracaoPrestacaoServico"]/..)";
}

std::string TkvoGerarRegisterXmlNFSeArrecadaNet::ComandoSelecaoRpsChave() const {
    // Finds the issuer's Cnpj and climbs three levels, through CpfCnpj and Prestador, to the
    // declaration. From there it finds the number and climbs again through IdentificacaoRps and
    // the inner Rps, ending on the same declaration, so both conditions hold for one RPS.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../../..)";
}

// ---- escaped content, signing and the unified send ---------------------------------------------------

void TkvoExtractEscapedContentArrecadaNet::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls TkvoCollectionItem directly, passing over the extraction of the ABRASF class, which
    // this one replaces.
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(TkvoArrecadaNetUtils::ExtrairConteudoProtegido(Parametros().LoadParam("XML", true, "")));
}

void TkvoAssinar_ProxyNFSeArrecadaNet::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    SetResponse({});
    // Checked before the XPath searches below, which need a document that parses.
    if (!IsWellFormedXml(xml)) throw EkvoNFSeException("XML inválido");
    // Already signed: nothing to do, and no earlier answer passes for this one.
    if (ExisteNoXml(xml, R"(//*[local-name()="Rps"]//*[local-name()="Signature"])")) return;
    // The name of the identifying attribute comes from the configuration and is appended to the
    // path: "Id" gives ".../@Id".
    const std::string& idTag = engine.ConfiguracoesWebService().IdTag();
    std::string id;
    TryGetXPathValue(xml, R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/@)" + idTag, id);
    if (id.empty()) throw EkvoNFSeSignatureException("Id do RPS (parâmetro IdRps) não foi localizado");
    // The renaming comes before the signature because element names are part of what is digested.
    // InfDeclaracaoPrestacaoServico is not in the table, so the element to sign is still found
    // under its name.
    const std::string longo = TratarValorXml(TkvoArrecadaNetUtils::ConverterNomesTags(xml, true), true);
    try {
        SetResponse(Assinar(engine, longo, "InfDeclaracaoPrestacaoServico", id));
    } catch (const EkvoNFSeSignatureException&) {
        // Signature errors go on unchanged; the handler below turns other standard exceptions into
        // the same type, so callers see one kind of signing failure.
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(std::string(e.what()));
    }
}

std::string TkvoEnviarSincrono_ProxyNFSeArrecadaNet::PrepararXmlParaEnvio(TkvoCustomNFSe& Visitor,
                                                                         const std::string& Xml) {
    // The local schemas know the short names; the service takes the signed long-name text.
    ValidarLoteEnvio(Visitor, TkvoArrecadaNetUtils::ConverterNomesTags(Xml, false));
    std::string xml = Xml;
    // Escaping is a setting of the service and is applied after validation, which needs real
    // markup.
    if (Visitor.ConfiguracoesWebService().EscaparXml()) xml = TkvoCustomNFSe::EscapeXml(xml);
    return AplicarTemplateWSDL(Visitor, xml);
}

std::string TkvoEnviarSincrono_ProxyNFSeArrecadaNet::ExtrairXmlResposta(TkvoCustomNFSe& /*Visitor*/,
                                                                       const std::string& Resposta) {
    // A SOAP fault goes back whole, so its message stays readable to the caller.
    if (rtl::ContainsText(Resposta, "</faultstring>")) return Resposta;
    std::string pedaco;
    std::string protegido;
    // Differs from ExtrairConteudoProtegido in the envelope removal between the steps: the element
    // is hidden before the envelope is opened, so neither that nor the unescaping touches its
    // content.
    TkvoArrecadaNetUtils::ProtegerDiscriminacao(Resposta, pedaco, protegido);
    return rtl::StringReplace(TkvoCustomNFSe::ExtractEscapedContent(TkvoCustomNFSe::DesenveloparSOAP(protegido)),
                              TkvoArrecadaNetUtils::kMarcadorDiscriminacao, pedaco, rtl::rfReplaceAll);
}

}  // namespace kvo::kvoArrecadaNetCollection
