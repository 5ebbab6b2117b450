/*
 * Serves an ABRASF 2.x provider whose print link and PDF depend on settings of the city. The link
 * command reads the invoice's values, falls back to a tag search and the engine's data, and fills
 * the city's link pattern. The PDF command starts from that link: it wraps it as an image or
 * downloads the page and reworks it, posts the HTML to the print service and checks the saved
 * file. Both read "FormatoLinkImpressao" with the same default, "1", and must agree on its
 * meaning.
 */
#include "collections/abrasf2/kvoWebIss20Collection.h"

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
#include "platform/rtl/strings.h"

namespace kvo::kvoWebIss20Collection {

namespace {

// Ties the command names to the classes used for this provider; a name not listed here keeps its
// inherited class.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSWebIss20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeWebIss20>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsWebIss20>("ConsultarNFSePorRPS"),
    Substitui<TkvoCancelarNFSeWebIss20>("CancelarNFSe"),
    Substitui<TkvoRetornaStringQuebraDeLinhaWebIss20>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoConsultarNFSeServicoPrestado>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoGerarRegisterXmlNFSeWebIss20>("GerarRegisterXml"),
    Substitui<TkvoObterLinkImpressaoWebIss20>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFImpressaoWebIss20>("ObterPdfExporta"),
    Substitui<TkvoAssinarXMLWebIss20>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeWebIss20>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasf>("ConsultarNota_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeWebIss20>("ConsultarLote_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeWebIss20>("EnviarSincrono_ViaProxy"),
};

constexpr const char* kErroLink = "Erro ao obter o link da nfse. Verifique o parâmetro Xml.";

// The invoice values the print link is made of, each at any depth.
constexpr const char* kXPathNumero = R"(//*[local-name()="InfNfse"]//*[local-name()="Numero"])";
constexpr const char* kXPathCodigo = R"(//*[local-name()="InfNfse"]//*[local-name()="CodigoVerificacao"])";
// One path accepts either document, since an invoice identifies its prestador by Cpf or by Cnpj.
constexpr const char* kXPathDocumento =
    R"(//*[local-name()="IdentificacaoPrestador"]//*[local-name()="Cpf" or local-name()="Cnpj"])";
constexpr const char* kXPathInscricao =
    R"(//*[local-name()="IdentificacaoPrestador"]//*[local-name()="InscricaoMunicipal"])";

// The page the print service receives: the head, then the invoice part of the provider's page.
constexpr const char* kModeloPagina =
    R"(<!DOCTYPE html><html><head>%s</head><body class=""><div id="nota-eletronica-html" )"
    R"(style="position:relative;">%s</div></div></div></div></body></html>)";
constexpr const char* kModeloImagem = R"(<html><head\><body><img src="%s" style="%s"></body></html>)";

// Reads a setting of the current city for the engine's environment; the default applies when the
// city does not set it.
std::string LerCidade(TkvoCustomNFSe& aEngine, const char* aChave, const char* aPadrao) {
    return ReadCityIniString(aEngine.ArquivoLocais(), aEngine.Cidade(), aChave, aPadrao, aEngine.Ambiente());
}

// Gives an empty text when the path finds nothing, which the link command uses as its sign to fall
// back.
std::string Valor(const std::string& aXml, const char* aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

// Without flags the replacement stops after the first occurrence; the page steps below count on
// that.
std::string SubstituirPrimeiro(const std::string& aTexto, const std::string& aDe, const std::string& aPara) {
    return rtl::StringReplace(aTexto, aDe, aPara, rtl::rfNone);
}

}  // namespace

void TkvoWebIss20Collection::RegisterItems() {
    // The inherited items come first, so that the provider's table is applied over them.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterWebIss20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoWebIss20Collection>(kWebIss20CollectionName);
}

// ---- send and queries ----------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSWebIss20::RetornaNomeServico() const {
    // The parameter is read each time the name is asked for, so it must be set before the send.
    // Case is ignored, and any value other than "true", an empty one included, keeps the inherited
    // service.
    if (rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true")) return "RecepcionarLoteRpsSincrono";
    return TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico();
}

std::string TkvoConsultarNFSeWebIss20::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = XmlEscape(Parametros().LoadParam("NumeroNFSe", true, ""));
    return MontarRequisicao([&] {
        const std::string inscricao = ObterInscricaoMunicipal(Visitor);
        // The registration is left out when the city's setting is "0" or when there is none to
        // send. The element is built here with its tags, so leaving it out removes it entirely
        // instead of sending it empty.
        const bool semInscricao = LerCidade(Visitor, "InscricaoMunicipalConsultaNfse", "") == "0" || inscricao.empty();
        const std::string elementoInscricao =
            semInscricao ? std::string() : "<InscricaoMunicipal>" + XmlEscape(inscricao) + "</InscricaoMunicipal>";
        // The number fills both ends of the range, so number 57 asks for 57 to 57.
        const std::string xml = PreencherModelo(Visitor, RetornaNomeTemplate(),
                                                {FragmentoCpfCnpj(Visitor), elementoInscricao, numero, numero});
        return EnvelopeXml(Visitor, xml);
    });
}

// The result for Niterói is the four characters \s\n and not a line break, as the backslashes are
// escaped in the literal. Without a visitor the city is unknown and the inherited text is used.
std::string TkvoRetornaStringQuebraDeLinhaWebIss20::ObterStringQuebraDeLinha() {
    // The engine takes city keys as name + state only: Niterói is "NiteroiRJ".
    if (Visitor() != nullptr &&
        (rtl::SameText(Visitor()->Cidade(), "Niteroi") || rtl::SameText(Visitor()->Cidade(), "NiteroiRJ")))
        return "\\s\\n";
    return kvoEmbrasCollection::TkvoRetornaStringQuebraDeLinhaEmbras::ObterStringQuebraDeLinha();
}

// ---- print register --------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeWebIss20::ComandoSelecaoRpsChave() const {
    // The places stand in the order Cnpj, Numero, Serie, Tipo. The last three are tested on one
    // and the same IdentificacaoRps. The match is the outer Rps, because it must have
    // InfDeclaracaoPrestacaoServico as a child, which the inner Rps lacks.
    return R"(//*[local-name()="Rps"][*[local-name()="InfDeclaracaoPrestacaoServico"])"
           R"([*[local-name()="Prestador"]//*[local-name()="Cnpj" and text()="%s"]])"
           R"([.//*[local-name()="IdentificacaoRps"][*[local-name()="Numero" and text()="%s"]])"
           R"([*[local-name()="Serie" and text()="%s"]][*[local-name()="Tipo" and text()="%s"]]]])";
}

// ---- print link and PDF ------------------------------------------------------------------------

void TkvoObterLinkImpressaoWebIss20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The XML may arrive escaped, so it is unescaped before anything is searched. The declaration
    // is then removed wherever it occurs, because one left in the middle of the text would make
    // the document ill-formed.
    std::string xml = XmlUnescape(Parametros().LoadParam("XML", true, ""));
    xml = RemoveCData(rtl::StringReplace(xml, R"(<?xml version="1.0" encoding="utf-8"?>)", "", rtl::rfReplaceAll));
    const std::string padrao = LerCidade(engine, "LinkImpressao", "");
    if (padrao.empty()) throw EkvoNFSeCheckParams(kErroLink);
    // When the text cannot be parsed, the answer is the city's link pattern as configured, with no
    // invoice values filled in.
    if (!IsWellFormedXml(xml)) {
        SetResponse(padrao);
        return;
    }
    std::string documento = Valor(xml, kXPathDocumento);
    std::string numero = Valor(xml, kXPathNumero);
    std::string codigo = Valor(xml, kXPathCodigo);
    // Fallback by plain tag search. It replaces number and code together, even if one of them had
    // been found by its path.
    const auto doTexto = [&] {
        numero = ExtractTagValue("Numero", xml);
        codigo = ExtractTagValue("CodigoVerificacao", xml);
    };
    // In format "2" the city's setting is itself the pattern and needs three places, in the order
    // registration, number, code. One missing value is enough to take the registration from the
    // engine and the other two by tag.
    if (LerCidade(engine, "FormatoLinkImpressao", "1") == "2") {
        std::string inscricao = Valor(xml, kXPathInscricao);
        if (inscricao.empty() || numero.empty() || codigo.empty()) {
            inscricao = RemoveSpecialChars(engine.InscricaoMunicipal());
            doTexto();
        }
        SetResponse(FillTemplateFile("LinkImpressao", padrao, {UrlEncode(inscricao), UrlEncode(numero), UrlEncode(codigo)}));
        return;
    }
    if (numero.empty() || codigo.empty() || documento.empty()) {
        doTexto();
        documento = RemoveSpecialChars(engine.CNPJ());
    }
    // Here the setting is only the beginning of the link and must bring its own final slash:
    // document, code and number are appended as path segments. Code ABCD and number 57 end the
    // link in "/ABCD/57". Encoding each value keeps a slash inside it from adding a segment.
    SetResponse(FillTemplateFile("LinkImpressao", padrao + "%s/%s/%s",
                                 {UrlEncode(documento), UrlEncode(codigo), UrlEncode(numero)}));
}

std::string TkvoObterPDFImpressaoWebIss20::MontarPaginaImpressao(const std::string& aPagina, const std::string& aSite) {
    // The site must come without a final slash, since the paths added to it begin with one.
    const std::string cabeca = R"(<link rel="stylesheet" type="text/css" href=")" + aSite +
                               R"(/Content/css/interno/nota-eletronica.css?v=5.0.16.142"/>)";
    // The cut starts inside the invoice's div and stops before the clearing one, so divs opened in
    // between stay open. The page model opens one div and closes four to make up for them.
    const std::string conteudo = TextBetween(R"(<div id="nota-eletronica-html" style="position:relative;">)",
                                             R"(<div style="clear:both;">)", aPagina);
    std::string pagina = FillTemplateFile("PaginaImpressao", kModeloPagina, {cabeca, conteudo});
    // A page whose UTF-8 was read one byte per character is repaired; a page read right stays.
    const std::string bytes = rtl::Utf8ToCp1252(pagina);
    // Example: "ç" is the bytes C3 A7; read one byte per character it shows as two characters, and
    // going back to CP1252 gives C3 A7, valid UTF-8, so the repair is taken. A correct "ç" becomes
    // the single byte E7, which is not valid UTF-8, and the page stays. Plain ASCII is equal on
    // both sides.
    if (bytes != pagina && rtl::IsValidUtf8(bytes)) pagina = bytes;

    // The QR code's images are completed before the general image step below. In the other order,
    // an address already completed there would get the site a second time.
    const std::string qrCode = TextBetween(R"(id="tdQrcode">)", "<h1>", pagina);
    if (!qrCode.empty())
        pagina = SubstituirPrimeiro(pagina, qrCode,
                                    rtl::StringReplace(qrCode, R"(src=")", R"(src=")" + aSite, rtl::rfReplaceAll));
    // Emptying the class names keeps the style sheet's rules for those classes from applying to
    // the printed page.
    pagina = SubstituirPrimeiro(pagina, R"(<div class="conteudo">)", R"(<div class="">)");
    pagina = SubstituirPrimeiro(pagina, R"(<div class="impressao">)", R"(<div class="">)");
    // Relative addresses need the site in front, because the print service receives bare HTML and
    // has no page address to resolve them against.
    pagina = SubstituirPrimeiro(pagina, R"(<img src="/)", R"(<img src=")" + aSite + "/");
    const std::string preview = R"(<img class="img-polaroid preview-image" src=")";
    return SubstituirPrimeiro(pagina, preview, preview + aSite);
}

void TkvoObterPDFImpressaoWebIss20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionUtils::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string arquivo = Parametros().LoadParam("CaminhoCompletoArquivo", true, "");
    // The value is not used here; loading it as required makes a missing XML fail before any
    // request goes out.
    Parametros().LoadParam("XML", true, "");

    // The invoice's page goes to the print service only where the host sent it, over https.
    const std::string servico = TkvoObterPDFImpressao::EnderecoServicoImpressao();
    // The address is checked before the link is built and the page fetched, so a bad configuration
    // costs no request.
    if (servico.empty()) throw EkvoNFSeCheckParams("Endereço do serviço de impressão de PDF não configurado.");
    if (!rtl::StartsText("https://", servico))
        throw EkvoNFSeCheckParams("O serviço de impressão de PDF deve ser acessado por https.");

    const std::string link = ObterLinkImpressao(engine);
    const std::string formato = LerCidade(engine, "FormatoLinkImpressao", "1");
    std::string opcoes = Parametros().LoadParam("ParametrosApiPrinter", false, "");
    std::string corpo;
    // In this format the link goes into the HTML as an image and no page is downloaded. Options
    // given by the caller replace the default margins as a whole; they follow the encoded HTML
    // directly, so they must begin with "&".
    if (formato == "2") {
        if (opcoes.empty()) opcoes = "&margin_top=5&margin_bottom=5&margin_left=5&margin_right=5";
        corpo = "html=" + UrlEncode(FillTemplateFile("PaginaImagem", kModeloImagem, {link, ""})) + opcoes;
    } else {
        if (formato == "1" && opcoes.empty())
            opcoes = "&zoom=1.00&encoding=UTF-8&margin_top=5&margin_left=5&margin_right=5";
        // Removing the viewing path from the city's link leaves the site without a final slash,
        // the form MontarPaginaImpressao expects.
        const std::string site = rtl::StringReplace(LerCidade(engine, "LinkImpressao", ""),
                                                    "/externo/nfse/visualizar/", "", rtl::rfReplaceAll);
        const std::string pagina = MontarPaginaImpressao(ObterPaginaRest(engine, link), site);
        if (formato == "1") corpo = "html=" + UrlEncode(pagina) + opcoes;
    }
    // The answer is saved first and then judged on disk, by size and by content. The path becomes
    // the response only after both checks have returned.
    PostarESalvarRest(engine, servico, corpo, arquivo);
    CheckPdfSize(arquivo, engine.Cidade(), engine.ArquivoLocais(), engine.Ambiente());
    ChecarConteudoPdf(arquivo);
    SetResponse(arquivo);
}

// ---- unified send ------------------------------------------------------------------------------

bool TkvoEnviarSincrono_ProxyNFSeWebIss20::PossuiErros(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    // An error list alone is not enough: if the answer also holds a CompNfse, the invoice was
    // issued and the send counts as successful.
    return ExisteNoXml(Xml, ComandoListaErroEnvio()) && !ExisteNoXml(Xml, R"(//*[local-name()="CompNfse"])");
}

}  // namespace kvo::kvoWebIss20Collection
