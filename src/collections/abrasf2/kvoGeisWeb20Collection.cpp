/*
 * Adapts the ABRASF 2.x commands to the GeisWeb20 service. Requests are filled from templates, put
 * in the envelope and last of all given the city's namespace in place of a marker; answers have
 * their ampersands escaped again. Signing treats each Rps as a small document of its own and
 * splices the signed text back into the batch, so it relies on exact text matches and on moving
 * forward through the document. For printing, the invoice page is fetched, its image paths are
 * rewritten and it is posted to a print service, while the register reshapes a query answer into a
 * send answer.
 */
#include "collections/abrasf2/kvoGeisWeb20Collection.h"

#include <array>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "collections/toolkit/kvoComponentesToolkit.h"
#include "engine/kvoAssinarXML.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeUtilsFiles.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoGeisWeb20Collection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSGeisWeb20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSePorRPSGeisWeb20>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeGeisWeb20>("CancelarNFSe"),
    Substitui<TkvoCorrigeCaracteresXmlGeisWeb20>("CorrigirCaracteresXml"),
    Substitui<TkvoGerarXMLPorRQ4_GeisWeb20>("GerarXMLPorRQ4"),
    Substitui<TkvoObterLinkImpressaoGeisWeb20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExportaGeisWeb20>("ObterPdfExporta"),
    Substitui<TkvoGerarRegisterXmlNFSeGeisWeb20>("GerarRegisterXml"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeGeisWeb20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeGeisWeb20>("Enviar_ViaProxy"),
    Substitui<TkvoAssinarXmlEnvioGeisWeb20>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeGeisWeb20>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeGeisWeb20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeGeisWeb20>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeGeisWeb20>("CancelarNota_ViaProxy"),
};

// The order matters. The first rule escapes "&amp;" once more, and the other two undo that for
// angle brackets: "&amp;lt;" becomes "&amp;amp;lt;" and returns to "&amp;lt;", while "A &amp; B"
// stays at "A &amp;amp; B". A plain "&lt;" matches none of them.
constexpr TkvoLimpeza kEscapeResposta[] = {
    {TkvoTipoLimpeza::Substituir, "&amp;", "&amp;amp;"},
    {TkvoTipoLimpeza::Substituir, "&amp;amp;lt;", "&amp;lt;"},
    {TkvoTipoLimpeza::Substituir, "&amp;amp;gt;", "&amp;gt;"},
};

// The three relative forms of the page's image sources, in the order they are rewritten; the
// last one goes under the portal.
constexpr const char* kPrefixoImagem = "<img src=\"";

// The first path takes an Rps at any depth and drives the signing; the second takes the direct
// children of EnviaLoteRps and drives the pointer count. Matching by local name ignores namespace
// prefixes.
constexpr const char* kXPathRps = R"(//*[local-name()="Rps"])";
constexpr const char* kXPathRpsDoLote = R"(//*[local-name()="EnviaLoteRps"]/*[local-name()="Rps"])";

std::string NamespaceDaCidade(TkvoCustomNFSe& aVisitor) {
    return ReadCityIniString(aVisitor.ArquivoLocais(), aVisitor.Cidade(), "NameSpace", "", aVisitor.Ambiente());
}

// The template aNome of the city, compacted, filled with the CNPJ twice and aNumero.
std::string PreencherPedido(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::string& aNumero) {
    const std::string cnpj = XmlEscape(aVisitor.CNPJ());
    return PreencherModelo(aVisitor, aNome, {cnpj, cnpj, XmlEscape(aNumero)});
}

xml::Node PrimeiroElementoFilho(const xml::Node& aNo) {
    // Whitespace and comment nodes are passed over; without a child element the result is a null
    // node, which callers can test.
    for (xml::Node filho = aNo.FirstChild(); filho; filho = filho.NextSibling())
        if (filho.NodeType() == xml::NodeKind::Element) return filho;
    return {};
}

// The Id an Rps is signed by: its own, else "RPS_" + its NumeroRps, else its position when that
// is missing or already taken.
std::string IdDoRps(const xml::Node& aRps, int aPosicao, std::set<std::string>& aUsados) {
    std::string id = aRps.GetAttribute("Id");
    if (id.empty()) {
        const xml::Node numero = aRps.SelectSingleNode(R"(.//*[local-name()="NumeroRps"])");
        const std::string texto = numero ? rtl::Trim(numero.Text()) : std::string();
        // aPosicao counts from 1. When the first two Rps have no Id and both carry NumeroRps 7,
        // they become "RPS_7" and "RPS_2".
        id = "RPS_" + (texto.empty() || aUsados.count("RPS_" + texto) ? std::to_string(aPosicao) : texto);
    }
    // A signature points at its element by Id, so a repeat is refused: an Id given twice in the
    // input, or a position already used, as when the first Rps is number 2 and the second has no
    // number.
    if (!aUsados.insert(id).second)
        throw EkvoNFSeSignatureException("Id \"" + id + "\" repetido entre os RPS a assinar");
    return id;
}

// aRps signed by aId with its signature as its last child. The small document signed repeats
// the Rps's ancestors (without their other content), so that inclusive canonicalisation sees
// the namespaces in scope as the whole document gives them; the signer closes the Rps's parent
// with the signature, which then moves into the Rps: the enveloped-signature transform leaves
// the digest as it was, and the Rps declares no namespace of its own, so SignedInfo keeps its
// namespaces too.
std::string AssinarRps(TkvoSignerX& aAssinador, const xml::Node& aRps, const std::string& aId) {
    std::vector<xml::Node> ancestrais;
    for (xml::Node n = aRps.ParentNode(); n && n.NodeType() == xml::NodeKind::Element; n = n.ParentNode())
        ancestrais.push_back(n);
    xml::Document isolado;
    xml::Node onde = isolado.DocumentNode();
    // Walked in reverse, so the outermost ancestor becomes the root. The shallow import brings the
    // element and its attributes without its children, leaving a single chain down to the Rps.
    for (auto it = ancestrais.rbegin(); it != ancestrais.rend(); ++it)
        onde = onde.AppendChild(isolado.ImportNode(*it, false));
    onde.AppendChild(isolado.ImportNode(aRps, true)).SetAttribute("Id", aId);

    const xml::Document assinado(aAssinador.Assinar(isolado.Xml(), aId));
    xml::Node rps = assinado.DocumentElement();
    // One step down per ancestor: with two of them, the root, its child, then the Rps. The Rps
    // comes before the signature, so it is the first element at its level.
    for (size_t nivel = 0; nivel < ancestrais.size() && rps; ++nivel) rps = PrimeiroElementoFilho(rps);
    if (!rps) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // With no ancestors the Rps is itself the root, so no sibling signature has to be moved.
    if (!ancestrais.empty()) {
        // The parent's last element should be the signature; trailing text is stepped over, and
        // finding something else, the Rps included, raises.
        xml::Node assinatura = rps.ParentNode().LastChild();
        while (assinatura && assinatura.NodeType() != xml::NodeKind::Element) assinatura = assinatura.PreviousSibling();
        if (!assinatura || assinatura.LocalName() != "Signature" || assinatura == rps)
            throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
        // Appending a node that is already in the tree moves it, so the signature is not
        // duplicated.
        rps.AppendChild(assinatura);
    }
    // The root element alone is returned because the text is spliced into the middle of the batch.
    return GetRootElementXml(rps.Xml());
}

}  // namespace

void TkvoGeisWeb20Collection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterGeisWeb20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoGeisWeb20Collection>(kGeisWeb20CollectionName);
}

// ---- unit routines ---------------------------------------------------------------------------

std::string InserirNamespaceGeisWeb20(TkvoCustomNFSe& aVisitor, const std::string& aRequisicao) {
    // The city's key is needed just when the request carries the marker, so a template without it
    // works with no NameSpace configured.
    if (aRequisicao.find("##NAMESPACE##") == std::string::npos) return aRequisicao;
    const std::string valor = NamespaceDaCidade(aVisitor);
    if (rtl::Trim(valor).empty())
        throw EkvoNFSeException("A chave NameSpace da cidade não foi configurada: o padrão GeisWeb20 envia o "
                                "namespace da cidade em cada requisição.");
    return rtl::StringReplace(aRequisicao, "##NAMESPACE##", XmlEscape(valor), rtl::rfReplaceAll);
}

std::string EscaparEComercialRespostaGeisWeb20(const std::string& aTexto) {
    return AplicarLimpezas(aTexto, kEscapeResposta);
}

std::string CorrigirXmlLinkGeisWeb20(const std::string& aTexto) {
    // The answer's doubled escape undone once, then only bare ampersands escaped: an escaped
    // "&lt;" stays the character it stands for.
    return RepararEComercial(rtl::StringReplace(RemoveCData(aTexto), "&amp;amp;", "&amp;", rtl::rfReplaceAll));
}

std::string AjustarImagensGeisWeb20(const std::string& aPagina, const std::string& aPortal,
                                    const std::string& aNamespace) {
    const std::string prefixo = kPrefixoImagem;
    // The forms are rewritten longest first and meet at "../": "../../nfse/a.png" becomes
    // "../../a.png", then "../a.png". With the portal "P/" and the namespace "city" it ends as
    // "P/city/nfse/a.png".
    std::string pagina = rtl::StringReplace(aPagina, prefixo + "../../nfse/", prefixo + "../../", rtl::rfReplaceAll);
    pagina = rtl::StringReplace(pagina, prefixo + "../../", prefixo + "../", rtl::rfReplaceAll);
    // Without a portal the sources stay relative. The portal is joined straight to the namespace,
    // so it must bring its own separator.
    if (rtl::Trim(aPortal).empty()) return pagina;
    return rtl::StringReplace(pagina, prefixo + "../", prefixo + rtl::Trim(aPortal) + aNamespace + "/nfse/",
                              rtl::rfReplaceAll);
}

std::string MontarFormularioImpressaoGeisWeb20(const std::string& aPagina, const std::string& aParametros) {
    std::string pagina = XmlUnescape(
        rtl::StringReplace(aPagina, "ISO-8859-1", "UTF-8", rtl::rfReplaceAll | rtl::rfIgnoreCase));
    const std::size_t head = rtl::PosText("</head>", pagina);
    if (head != std::string::npos) {
        const std::size_t inicio = head + std::string_view("</head>").size();
        const std::size_t body = rtl::PosText("<body>", pagina);
        // The strict comparison leaves adjacent tags alone, so an empty text is not passed on as
        // the search pattern.
        if (body != std::string::npos && body > inicio) {
            const std::string entre = pagina.substr(inicio, body - inicio);
            pagina = rtl::StringReplace(pagina, entre, "", rtl::rfReplaceAll | rtl::rfIgnoreCase);
        }
    }
    const std::string parametros = rtl::Trim(aParametros).empty() ? kParametrosApiPrinterGeisWeb20 : aParametros;
    // The page is encoded because an "&" in it would end the form field; the parameters are
    // appended as they are and must begin with their own separator.
    return "html=" + UrlEncode(pagina) + parametros;
}

// ---- send, query, cancellation -----------------------------------------------------------------

std::string TkvoEnviarLoteRPSGeisWeb20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return InserirNamespaceGeisWeb20(Visitor, TkvoEnviarLoteRPSAbrasf::MontarXMLEnvio(Visitor));
}

std::string TkvoEnviarLoteRPSGeisWeb20::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(XmlUnescape(RemoveCData(Xml)), R"(//*[local-name()="Numero"])", numero);
    return numero;
}

std::string TkvoEnviarLoteRPSGeisWeb20::ComandoContagemRps() const { return kXPathRpsDoLote; }

void TkvoEnviarLoteRPSGeisWeb20::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    // The list is emptied first so that keys of an earlier send do not mix in; a batch without Rps
    // leaves it empty.
    Lista.Clear();
    TkvoXPath lote;
    lote.SetXml(UnwrapEmbeddedXml(XmlEnvio));
    const int quantidade = lote.SelectNodes(ComandoContagemRps()) ? lote.SelectedNodes().Count() : 0;
    for (int i = 1; i <= quantidade; ++i) {
        // XPath positions start at 1 and count among siblings, which fits because the Rps counted
        // above are children of the batch element.
        const std::string rps = rtl::Format(R"(//*[local-name()="Rps"][%d])", {i});
        if (!lote.SelectSingleNode(rps + R"(//*[local-name()="PrestadorServico"]//*[local-name()="IdentificacaoPrestador"])"
                                         R"(//*[local-name()="CnpjCpf"])"))
            throw EkvoNFSeException(
                "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
        const std::string cnpj = lote.SelectedNode().Text();
        if (!lote.SelectSingleNode(rps + R"(//*[local-name()="IdentificacaoRps"]/*[local-name()="NumeroRps"])"))
            throw EkvoNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                    {std::string("NumeroRps")});
        // CNPJ 111 and number 7 give "111_7". A missing value raises, with the keys of earlier Rps
        // already in the list.
        Lista.Add(cnpj + "_" + lote.SelectedNode().Text());
    }
}

std::string TkvoEnviarLoteRPSGeisWeb20::TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) {
    return EscaparEComercialRespostaGeisWeb20(TkvoEnviarLoteRPSAbrasf::TratarXmlResposta(XmlEnvio, Resposta));
}

std::string TkvoConsultarNFSePorRPSGeisWeb20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroRPS", false, "");
    return MontarRequisicao([&] {
        const std::string xml = PreencherPedido(Visitor, RetornaNomeTemplate(), numero);
        // The envelope is added before the namespace is filled in, so markers in the template and
        // in the envelope are both covered.
        return InserirNamespaceGeisWeb20(Visitor, EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml)));
    });
}

std::string TkvoConsultarNFSePorRPSGeisWeb20::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(UnwrapEmbeddedXml(Xml), R"(//*[local-name()="NumeroRps"])", numero);
    return numero;
}

std::string TkvoConsultarNFSePorRPSGeisWeb20::TratarXmlResposta(const std::string& XmlEnvio,
                                                                const std::string& Resposta) {
    return EscaparEComercialRespostaGeisWeb20(TkvoConsultarNFSePorRpsAbrasf::TratarXmlResposta(XmlEnvio, Resposta));
}

std::string TkvoCancelarNFSeGeisWeb20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    return MontarRequisicao([&] {
        const std::string xml = PreencherPedido(Visitor, RetornaNomeTemplate(), numero);
        return InserirNamespaceGeisWeb20(Visitor, EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml)));
    });
}

std::string TkvoCancelarNFSeGeisWeb20::TratarXmlResposta(const std::string& XmlEnvio, const std::string& Resposta) {
    return EscaparEComercialRespostaGeisWeb20(TkvoCancelarNFSeAbrasf::TratarXmlResposta(XmlEnvio, Resposta));
}

// ---- signing -----------------------------------------------------------------------------------

void TkvoAssinarXmlEnvioGeisWeb20::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The engine's certificate and store, as every signing command gives them.
    TkvoCollectionItem::Create<TkvoAssinarXML>()->ConfigurarAssinador(Signer, Visitor);
    Signer.SetTransformacoesPermitidas(tpAmbas);
    Signer.SetDadosAdicionais(daNenhum);
    Signer.SetElementName(kXPathRps);
    Signer.SetRemoverAcentos(false);
    // The Id each Rps is signed by is in "Id".
    Signer.SetIdTag("");
    Signer.SetTipoAssinatura(TipoAssinaturaRPS());
}

std::string TkvoAssinarXmlEnvioGeisWeb20::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    TkvoSignerX assinador;
    ConfigurarAssinador(assinador, Visitor);
    // The correction runs before signing, since changing the text afterwards would invalidate the
    // digests. It also runs when RPS signing is switched off.
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Xml);
    corrigir.Execute(&Visitor);
    const std::string corrigido = corrigir.Response();
    // No batch signature, whatever GerarAssinaturaXml says.
    if (!Visitor.ConfiguracoesWebService().GerarAssinaturaRps()) return corrigido;

    const xml::Document documento(corrigido);
    const xml::NodeList nos = documento.SelectNodes(kXPathRps);
    if (nos.Count() == 0) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    // The search runs over the document as serialised, where each Rps's text stands as the node
    // gives it.
    std::string xml = GetRootElementXml(documento.Xml());
    std::set<std::string> ids;
    // Start of the part not yet handled: with a signed Rps of 900 characters placed at 100, the
    // next search starts at 1000, so a second Rps with identical text is found in its own place
    // and signed text is not searched.
    std::size_t desde = 0;
    for (int i = 0; i < nos.Count(); ++i) {
        const xml::Node rps = nos.Item(i);
        // A node serialised by itself can carry namespace declarations inherited from its
        // ancestors; they are removed so that the text matches the one inside the batch.
        const std::string busca = GetRootElementXml(RemoveNamespaces(rps.Xml()));
        const std::size_t onde = xml.find(busca, desde);
        // An empty search text would match at the current position and insert a signed Rps without
        // replacing anything, so it is refused too.
        if (busca.empty() || onde == std::string::npos)
            throw EkvoNFSeSignatureException("Não foi possível encontrar o RPS %d no XML a ser assinado", {i + 1});
        const std::string assinado = AssinarRps(assinador, rps, IdDoRps(rps, i + 1, ids));
        xml.replace(onde, busca.size(), assinado);
        desde = onde + assinado.size();
    }
    return xml;
}

void TkvoAssinarXmlEnvioGeisWeb20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = Parametros().LoadParam("XML", true, "");
    SetResponse(ComoFalhaDeAssinatura([&] { return AssinarXmlEnvioLoteRps(engine, xml); }));
}

void TkvoCorrigeCaracteresXmlGeisWeb20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    SetResponse(RepararEComercial(Parametros().LoadParam("XML", true, "")));
}

// ---- unified commands --------------------------------------------------------------------------

std::string TkvoCancelarNota_ProxyNFSeGeisWeb20::TratarXmlCancelamento(const std::string& Xml) {
    return EscaparEComercialAvulso(Xml);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeGeisWeb20::CarregarParametros(TkvoCustomNFSe* Visitor) {
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::CarregarParametros(Visitor);
    // A value without "formato=rq4" is taken as a path and read; a file with INCLUIRRPS twice
    // refuses, one with a single entry passes.
    const std::string& rq4 = GetRQ4File();
    // A file may hold several RPS; the service issues one per request.
    if (!rtl::ContainsText(rq4, "formato=rq4") && CountOccurrences("INCLUIRRPS", rtl::ReadTextFile(rq4)) >= 2)
        throw EkvoNFSeException("Padrão GeisWeb20 não aceita inclusão em lote.");
    // Refused before anything is generated; the synchronous mapping serves this generation.
    if (!rtl::SameText(rtl::Trim(ExtraDoComando(*this, "EnvioSincrono")), "true"))
        throw EkvoNFSeOperacaoIndisponivelException("Geração de XML Assíncrono não disponível para o padrão GeisWeb20.");
    Visitor->SetMappingFileName(kMappingEnvioSincrono);
}

void TkvoGerarXMLPorRQ4_ProxyNFSeGeisWeb20::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    // The line-break marker only: no delimiter, no ampersand repair.
    TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(Visitor, Xml);
}

// ---- printing ----------------------------------------------------------------------------------

void TkvoObterLinkImpressaoGeisWeb20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    const std::string xml = CorrigirXmlLinkGeisWeb20(Parametros().LoadParam("XML", true, ""));
    std::string link;
    // The tests run left to right, so the XPath is tried on well-formed XML alone; a blank link is
    // treated like a missing one.
    if (!IsWellFormedXml(xml) || !TryGetXPathValue(xml, ComandoLink(), link) || rtl::Trim(link).empty())
        throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    // The link may still carry ampersands escaped once or twice: "a&amp;amp;b" becomes "a&amp;b"
    // here and "a&b" in the next step.
    link = rtl::StringReplace(link, "&amp;amp;", "&amp;", rtl::rfReplaceAll);
    SetResponse(rtl::StringReplace(link, "&amp;", "&", rtl::rfReplaceAll));
}

void TkvoObterPDFExportaGeisWeb20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    const std::string nameSpace = NamespaceDaCidade(engine);
    // The value is not kept; loading it here brings up a parameter problem before the link is
    // looked for.
    Parametros().LoadParam("XML", true, "");
    const std::string link = rtl::Trim(ObterLinkImpressao(engine));

    // The invoice page goes to the print service only where the host sent it.
    const std::string endereco = TkvoObterPDFImpressao::EnderecoServicoImpressao();
    if (endereco.empty()) throw EkvoNFSeCheckParams("Endereço do serviço de impressão de PDF não configurado.");
    if (!rtl::StartsText("https://", endereco))
        throw EkvoNFSeCheckParams("O serviço de impressão de PDF deve ser acessado por https.");
    const std::string portal = LerConfigProvedor(engine, kGeisWeb20CollectionName, "UrlPortal", "");
    // From here on, failures of fetching, posting and checking surface as
    // EkvoNFSeImpressaoException, while the parameter errors above keep their own type.
    try {
        const std::string pagina = rtl::Trim(JoinTrimmedLines(ObterPaginaRest(engine, link)));
        const std::string formulario = MontarFormularioImpressaoGeisWeb20(
            AjustarImagensGeisWeb20(pagina, portal, nameSpace), Parametros().LoadParam("ParametrosApiPrinter", false, ""));
        // The service's answer is saved straight to arquivo, so the size and content checks read
        // the saved file, and the path becomes the response after both pass.
        PostarESalvarRest(engine, endereco, formulario, arquivo);
        CheckPdfSize(arquivo, engine.Cidade(), engine.ArquivoLocais(), engine.Ambiente());
        ChecarConteudoPdf(arquivo);
    } catch (const std::exception& e) {
        throw EkvoNFSeImpressaoException(rtl::ExceptionMessage(e));
    }
    SetResponse(arquivo);
}

std::string TkvoGerarRegisterXmlNFSeGeisWeb20::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor,
                                                                       const std::string& Xml,
                                                                       const std::string& RpsLogEnvio) {
    std::string xml = Xml;
    // A query answer is reshaped into a send answer so that one selection path serves both:
    // ConsultaRpsResposta with Rps and IdentificacaoRps turns into EnviaLoteRpsResposta with Nfse
    // and IdentificacaoNfse.
    if (rtl::ContainsText(xml, "ConsultaRpsResposta")) {
        xml = rtl::StringReplace(xml, "ConsultaRpsResposta", "EnviaLoteRpsResposta", rtl::rfReplaceAll);
        xml = rtl::StringReplace(xml, "IdentificacaoRps", "IdentificacaoNfse", rtl::rfReplaceAll);
        // The angle brackets keep longer names that contain Rps, such as NumeroRps, out of this
        // change.
        xml = rtl::StringReplace(xml, "<Rps>", "<Nfse>", rtl::rfReplaceAll);
        xml = rtl::StringReplace(xml, "</Rps>", "</Nfse>", rtl::rfReplaceAll);
    }
    // XPath compares names with case, so the spelling with capital RPS is brought to the one
    // ComandoSelecaoNFSeChave looks for.
    xml = rtl::StringReplace(xml, "EnviaLoteRPSResposta", "EnviaLoteRpsResposta", rtl::rfReplaceAll);
    return TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoNfse(Visitor, xml, RpsLogEnvio);
}

std::string TkvoGerarRegisterXmlNFSeGeisWeb20::ComandoSelecaoRpsChave() const {
    // The two steps up lead from IdentificacaoRps past Rps to EnviaLoteRps: the batch element is
    // what gets selected, once however many Rps it holds.
    return R"(//*[local-name()="EnviaLoteRps"]/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/../..)";
}

std::string TkvoGerarRegisterXmlNFSeGeisWeb20::ComandoSelecaoNFSeChave() const {
    return R"(//*[local-name()="EnviaLoteRpsResposta"]/*[local-name()="Nfse"]/*[local-name()="IdentificacaoNfse"]/../..)";
}

}  // namespace kvo::kvoGeisWeb20Collection
