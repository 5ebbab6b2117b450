/*
 * Registers and implements the commands of an ABRASF 2.x provider. The unified queries copy their
 * parameters into a plain command found by name, run it and answer with its response. The plain
 * commands fill templates from the smallest fragment outwards, escaping values as they go in.
 * Signing runs the correction command, writes Ids into the parsed document and only then signs,
 * because an Id is part of what is signed. Pointer keys and the print register go through
 * tcDeclaracaoPrestacaoServico, which stands between the outer Rps of the list and the inner Rps
 * that holds the identification.
 */
#include "collections/abrasf2/kvoTecnoSistemasCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoTecnoSistemasCollection {

namespace {

// Ties each command name to the class that serves it for this provider. The unified queries below
// look up "ConsultarLoteRPS" and "ConsultarNFSeServicoPrestado" by these names, so a change here
// must be made there too.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSTecnoSistemas>("EnviarLoteRPS"),
    Substitui<TkvoConsultarLoteRpsTecnoSistemas>("ConsultarLoteRPS"),
    Substitui<TkvoConsultarNFSeTecnoSistemas>("ConsultarNFSeServicoPrestado"),
    Substitui<TkvoCancelarNFSeTecnoSistemas>("CancelarNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeTecnoSistemas>("GerarRegisterXml"),
    Adiciona<TkvoConsultaSequenciaLoteTecnoSistemas>("ConsultaSequenciaLote"),
    Adiciona<TkvoObterLinkImpressaoTecnoSistemas>("ObterLinkImpressaoNfse"),
    Adiciona<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoAssinarXMLTecnoSistemas>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeTecnoSistemas>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeTecnoSistemas>("ConsultarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeTecnoSistemas>("EnviarSincrono_ViaProxy"),
};

constexpr const char* kMotivoPadrao = "NFSe cancelada a pedido do prestador.";

// The seven send documents whose RPSs get the provider's Ids.
constexpr const char* kRaizesEnvio[] = {"EnviarLoteRpsEnvio",       "GerarNfseEnvio",
                                        "EnviarLoteRpsSincronoEnvio", "SubstituirNfseEnvio",
                                        "RecepcionarLoteRps",       "RecepcionarLoteDpsSincronoEnvio",
                                        "RecepcionarLoteDpsEnvio"};

// Path to the n-th declaration of a batch. The position stands on the Rps directly under ListaRps,
// so the inner Rps of a declaration is not counted. AntesEnvio puts the number in by text
// replacement and appends the rest of the path; the second RPS gives Rps[2], as XPath counts from
// 1.
constexpr const char* kDeclaracaoDaLista =
    R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"][%d]/*[local-name()="tcDeclaracaoPrestacaoServico"])"
    R"(/*[local-name()="InfDeclaracaoPrestacaoServico"])";

// A path that finds nothing is not an error here: the result flag is dropped and the caller gets
// the text, which starts out empty.
std::string PrimeiroTexto(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    TryGetXPathValue(aXml, aXPath, valor);
    return valor;
}

// The document and the municipal registration come from the engine, only the company name from the
// Extras.
std::string Prestador(TkvoCustomNFSe& aVisitor, const std::string& aExtras) {
    return AplicarTemplatePrestadorRazaoSocial(aVisitor, aVisitor.CNPJ(), RazaoSocialExtras(aExtras),
                                               aVisitor.InscricaoMunicipal());
}

// Attribute name that carries the identifiers, as configured for the city, with "Id" when the
// setting is empty. It is returned by value because the fallback is a temporary.
std::string IdTag(TkvoCustomNFSe& aVisitor) {
    const std::string& idTag = aVisitor.ConfiguracoesWebService().IdTag();
    return idTag.empty() ? "Id" : idTag;
}

}  // namespace

void TkvoTecnoSistemasCollection::RegisterItems() {
    // The inherited items are registered first, so that the provider's table is applied over them
    // and has the last word.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterTecnoSistemasCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoTecnoSistemasCollection>(kTecnoSistemasCollectionName);
}

// ---- unit routines ---------------------------------------------------------------------------

void ValidarRazaoSocialExtras(const std::string& aExtras, const std::string& aMensagem) {
    // Only blankness matters here, so the ampersand entity is not undone first: a name cut at the
    // entity's semicolon still counts as given.
    if (rtl::Trim(GetExtraParam(aExtras, "RazaoSocial")).empty()) throw EkvoNFSeCollectionException(aMensagem);
}

std::string RazaoSocialExtras(const std::string& aExtras) {
    // The entity's ";" would end the Name=Value entry: it is undone before the Extras are read,
    // and the value is escaped whole as it goes into the request.
    const std::string extras = rtl::StringReplace(aExtras, "&amp;", "&", rtl::rfReplaceAll);
    // With "A &amp; B" in the Extras, the value read is "A & B" and the result is "A &amp; B"
    // again, escaped exactly once. Callers must not escape it a second time.
    return XmlEscape(rtl::Trim(GetExtraParam(extras, "RazaoSocial")));
}

std::string AplicarTemplatePrestadorRazaoSocial(TkvoCustomNFSe& aVisitor, const std::string& aCnpj,
                                                const std::string& aRazaoSocial, const std::string& aInscricao) {
    // Exactly 14 characters select the CNPJ fragment; every other length, an empty document
    // included, selects the CPF one. A CNPJ written with punctuation has 18 characters and would
    // therefore go out as a CPF.
    const std::string nome = aCnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
    const std::string documento = PreencherTemplate(nome, aVisitor.LoadTemplate(nome), {XmlEscape(aCnpj)});
    // The company name is inserted as received, while the registration is escaped here. Escaping
    // the name again would turn "&amp;" into "&amp;amp;".
    return PreencherModelo(aVisitor, "Prestador.xml", {documento, aRazaoSocial, XmlEscape(aInscricao)});
}

std::string ObterAnoDataEmissao(const std::string& aXml) {
    // Keeps the first four characters, so a date such as 2024-05-10 gives 2024. Without a
    // DataEmissao the result is empty, since substr from position 0 is valid on an empty string.
    return ExtractTagValue("DataEmissao", aXml).substr(0, 4);
}

std::string ObterNumeroLote(const std::string& aXml) { return ExtractTagValue("NumeroLote", aXml); }

std::string ObterNumeroRps(int aIndice, const std::string& aXml) {
    const xml::Document documento(aXml);
    // In XPath the position counts Rps siblings under the same parent, not all Rps of the
    // document. Index 1 becomes [2] and finds the second Rps of the list, because the Rps nested
    // in a declaration has no Rps sibling and cannot match a position above 1.
    const xml::Node rps =
        documento.SelectSingleNode(R"(//*[local-name()="Rps"][)" + std::to_string(aIndice + 1) + "]");
    // The search runs on the text of that one Rps, so a number from another RPS cannot be picked
    // up.
    return rps ? ExtractTagValue("Numero", rps.Xml()) : std::string();
}

std::string PreencherZerosEsquerda(const std::string& aTexto, std::size_t aLargura) {
    // The length test comes first because the subtraction is unsigned and would wrap round for a
    // longer text. "123" with width 16 gets 13 zeros in front.
    return aTexto.size() >= aLargura ? aTexto : std::string(aLargura - aTexto.size(), '0') + aTexto;
}

// ---- send ----------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSTecnoSistemas::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    TkvoXPath documento;
    documento.SetXml(XmlEnvio);
    // Without an Rps directly under ListaRps the message is not a batch of this shape, and the
    // inherited key reading takes over with Lista untouched.
    if (!documento.SelectNodes(R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])")) {
        TkvoEnviarLoteRPSAbrasf22::AntesEnvio(XmlEnvio, Lista);
        return;
    }
    Lista.Clear();
    // The count is taken before the loop, since the lookups inside it make new selections on the
    // same object.
    const int quantos = documento.SelectedNodes().Count();
    for (int i = 1; i <= quantos; ++i) {
        const std::string declaracao = rtl::StringReplace(kDeclaracaoDaLista, "%d", std::to_string(i), rtl::rfNone);
        // The "%s" at the end of the path is left open on purpose for ObterCpfCnpjPrestadorRps,
        // which tells Cpf from Cnpj by the element name.
        const std::string cpfCnpj =
            ObterCpfCnpjPrestadorRps(documento, declaracao + R"(/*[local-name()="Prestador"]/*[local-name()="CpfCnpj"])"
                                                             R"(/*[local-name()="%s"])");
        // Reads one key of the current RPS from the inner Rps of its declaration. An absent
        // element raises an error that names the key; an element that is present but empty passes
        // as empty text.
        const auto identificacao = [&](const char* campo) {
            const std::string caminho = declaracao + R"(/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"])" +
                                        R"(/*[local-name()=")" + campo + "\"]";
            if (!documento.SelectSingleNode(caminho))
                throw EkvoNFSeException(
                    std::string("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"") + campo +
                    "\"");
            return documento.SelectedNode().Text();
        };
        const std::string numero = identificacao("Numero");
        const std::string serie = identificacao("Serie");
        const std::string tipo = identificacao("Tipo");
        // One file name per RPS, in batch order. An error at a later RPS leaves the loop with the
        // earlier names already in Lista.
        Lista.Add(NomeArquivoPonteiroImpressao(cpfCnpj, numero, serie, tipo));
    }
}

// ---- queries and cancellation -----------------------------------------------------------------

void TkvoConsultarLoteRpsTecnoSistemas::RegisterParams() {
    // The inherited parameters stay, and the Extras are added because the request needs the
    // company name they carry.
    TkvoConsultarLoteRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarLoteRpsTecnoSistemas::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // The check runs before MontarRequisicao, so a missing company name is reported before any
    // template is filled.
    ValidarRazaoSocialExtras(extras, "Parâmetros Extras para Consulta: RazaoSocial=Razao Social Prestador");
    return MontarRequisicao([&] {
        const std::string xml = PreencherModelo(Visitor, RetornaNomeTemplate(), {Prestador(Visitor, extras),
                                                                                XmlEscape(protocolo)});
        // The order matters: the filled query is prepared first and the envelope is put around the
        // finished text.
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    });
}

void TkvoConsultarNFSeTecnoSistemas::RegisterParams() {
    // The inherited RegisterParams is not called, so this command has just these two parameters.
    Parametros().Add("NumeroNFSe");
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSeTecnoSistemas::AplicarTemplateNumeroNfse(TkvoCustomNFSe& Visitor,
                                                                      const std::string& NumeroNFSe) {
    return PreencherModelo(Visitor, "NumeroNfse.xml", {XmlEscape(NumeroNFSe), XmlEscape(NumeroNFSe)});
}

std::string TkvoConsultarNFSeTecnoSistemas::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string numero = Parametros().LoadParam("NumeroNFSe", false, "");
        const std::string extras = Parametros().LoadParam("Extras", false, "");
        // Both filters are optional. Without a document in the engine the prestador fragment is
        // left out, and without a number the range is left out; an empty string then fills the
        // template's place. The company name is not checked here, unlike in the batch query.
        const std::string prestador = Visitor.CNPJ().empty() ? std::string() : Prestador(Visitor, extras);
        const std::string faixa = numero.empty() ? std::string() : AplicarTemplateNumeroNfse(Visitor, numero);
        const std::string xml = PreencherModelo(Visitor, RetornaNomeTemplate(), {prestador, faixa, "0"});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, xml));
    });
}

std::string TkvoConsultarNFSeTecnoSistemas::ObterIdentificadorEnvio(const std::string& Xml) {
    // The request is unwrapped first so that the path can see inside the envelope. First and last
    // number are the same, so the first identifies the query; a query without a number gives an
    // empty identifier.
    return PrimeiroTexto(UnwrapEmbeddedXml(Xml), R"(//*[local-name()="NumeroNfseInicial"])");
}

std::string TkvoCancelarNFSeTecnoSistemas::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    const std::string municipio = Visitor.ObterCodigoIBGE();
    std::string motivo = GetExtraParam(extras, "MotivoCancelamento");
    // A fallback is tried only while the reason is still empty: MotivoCancelamento wins over
    // Motivo, and the default text is used when both are missing. The result is never empty.
    if (motivo.empty()) motivo = GetExtraParam(extras, "Motivo");
    if (motivo.empty()) motivo = kMotivoPadrao;
    return MontarRequisicao([&] {
        // A code of "0", blanks around it ignored, stands for the default code. Any other value
        // goes into the order as the caller gave it.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        const std::string pedido =
            PreencherModelo(Visitor, "CancelarNfseEnvio.xml",
                            {"C1", XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(Visitor.InscricaoMunicipal()),
                             XmlEscape(municipio), XmlEscape(codigo), XmlEscape(motivo)});
        // The order is signed only once all its values are in place, as a later change to the
        // signed content would invalidate the signature.
        const std::string assinado = AssinarCancelamento(Visitor, pedido);
        // CompressXML is applied to the template before the signed order goes in, which keeps it
        // away from the signed text. Only the root element of the order is inserted, since an XML
        // declaration is not allowed in the middle of a document.
        const std::string nome = RetornaNomeTemplate();
        // The template holds the whole request, envelope included.
        return PrepararXmlResposta(Visitor, FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                                                 GetRootElementXml(assinado)));
    });
}

std::string TkvoConsultaSequenciaLoteTecnoSistemas::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // This query takes no parameters: document and registration both come from the engine. The
    // 14-character rule for the document is the same as in AplicarTemplatePrestadorRazaoSocial.
    const std::string cnpj = Visitor.CNPJ();
    const std::string nome = cnpj.size() == 14 ? "Cnpj.xml" : "Cpf.xml";
    const std::string documento = PreencherTemplate(nome, Visitor.LoadTemplate(nome), {XmlEscape(cnpj)});
    return PreencherModelo(Visitor, "ConsultaSequenciaLote.xml", {documento, XmlEscape(Visitor.InscricaoMunicipal())});
}

std::string TkvoConsultaSequenciaLoteTecnoSistemas::ObterIdentificadorEnvio(const std::string& Xml) {
    // The CDATA markers go first, because XPath sees a CDATA section as plain text and would find
    // no element in it. The Cnpj is tried before the Cpf, as the request holds one or the other.
    const std::string xml = RemoveCData(Xml);
    const std::string cnpj = PrimeiroTexto(xml, R"(//*[local-name()="Cnpj"])");
    return cnpj.empty() ? PrimeiroTexto(xml, R"(//*[local-name()="Cpf"])") : cnpj;
}

// ---- print register ----------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeTecnoSistemas::ComandoNodeRps() const {
    // Steps from the declaration up to its parent, the outer Rps of the list. Selecting by the
    // name Rps would also return the inner one.
    return R"(//*[local-name()="tcDeclaracaoPrestacaoServico"]/..)";
}

std::string TkvoGerarRegisterXmlNFSeTecnoSistemas::ComandoSelecaoRpsChave() const {
    // The four places stand in the order Cnpj, Numero, Serie, Tipo, and every bracket must match
    // the same declaration. Comparison is by exact text, so number "1" does not match "01". The
    // final step returns the parent of InfDeclaracaoPrestacaoServico, not the information element
    // itself.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])"
           R"([*[local-name()="Prestador"]/*[local-name()="CpfCnpj"]/*[local-name()="Cnpj" and text()="%s"]])"
           R"([*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Numero" and text()="%s"]])"
           R"([*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Serie" and text()="%s"]])"
           R"([*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Tipo" and text()="%s"]]/..)";
}

void TkvoGerarRegisterXmlNFSeTecnoSistemas::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                                    const std::string& RpsLogEnvio, int Indice) {
    // The Rps element is opened and closed even when no sent RPS is found, so such an invoice gets
    // an empty Rps. The content goes in without namespaces and as its root element only.
    AbrirTag("Rps");
    const std::string cnpj = ObterValorNfsePorPai(XPath, "CpfCnpj", "Cnpj", Indice);
    const std::string rps = RpsEnviadoDaNfse(Visitor, XPath, RpsLogEnvio, Indice, cnpj);
    if (!rps.empty()) AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    FecharTag("Rps");
}

// ---- signing ---------------------------------------------------------------------------------------

std::string TkvoAssinarXMLTecnoSistemas::AssinarXmlEnvioLoteRps(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The correction runs before anything else, and the document that gets Ids and signatures is
    // its response, not the XML passed in.
    TkvoCollectionItem& corrigir = Visitor.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Xml);
    corrigir.Execute(&Visitor);
    // A CPF of 11 digits gets three leading zeros, which keeps the Ids below at a fixed length.
    const std::string cnpj = PreencherZerosEsquerda(Visitor.CNPJ(), 14);
    const std::string idTag = IdTag(Visitor);

    xml::Document documento(corrigir.Response());
    // The batch Id has 35 characters when the numbers fit: "1", four of the year, 14 of the
    // document and 16 of the batch number. Batch 57 ends in "0000000000000057". A document without
    // a LoteRps is left as it is.
    if (!rtl::ContainsText(documento.Xml(), "<LoteRps Id="))
        if (xml::Node lote = documento.SelectSingleNode(R"(//*[local-name()="LoteRps"])"))
            lote.SetAttribute(idTag, "1" + ObterAnoDataEmissao(documento.Xml()) + cnpj +
                                         PreencherZerosEsquerda(ObterNumeroLote(documento.Xml()), 16));
    // When the city does not sign RPSs the work ends here, with the batch Id already set but no
    // signature.
    if (!Visitor.ConfiguracoesWebService().GerarAssinaturaRps()) return documento.Xml();

    // A document without a root gives an empty name, which matches no send document. The
    // comparison below ignores case.
    const std::string raiz = documento.DocumentElement() ? documento.DocumentElement().LocalName() : std::string();
    bool envio = false;
    for (const char* r : kRaizesEnvio) envio = envio || rtl::SameText(raiz, r);
    const std::string elemento = ElementoAssinaturaRps();
    const std::string xpath = R"(//*[local-name()=")" + elemento + "\"]";
    // Only send documents get new Ids, which replace those already there; for other roots the
    // existing Ids are used. The n-th signed element is paired with the n-th Rps of the list, so
    // the two must come in the same order, one for one. RPS 123 gives "1", the 14-digit document
    // and "0000000000000123". The text is taken once, as the numbers do not change while Ids are
    // written.
    if (envio) {
        const std::string texto = documento.Xml();
        int posicao = 0;
        for (xml::Node no : documento.SelectNodes(xpath))
            no.SetAttribute(idTag, "1" + cnpj + PreencherZerosEsquerda(ObterNumeroRps(posicao++, texto), 16));
    }
    // A second pass collects the Ids as they now stand, whether written above or already present.
    // With no element to sign the command fails instead of returning an unsigned document.
    std::vector<std::string> ids;
    for (const xml::Node& no : documento.SelectNodes(xpath)) ids.push_back(no.GetAttribute(idTag));
    if (ids.empty()) throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    AssinarCada(Visitor, documento, elemento, ids);
    return documento.Xml();
}

void TkvoAssinarXMLTecnoSistemas::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Loading the parameter is inside the wrapper too, so a missing XML goes through the same
    // error handling as a failure of the signing itself.
    ComoFalhaDeAssinatura([&] {
        TkvoCustomNFSe& engine = EngineDoComando(Visitor);
        SetResponse(AssinarXmlEnvioLoteRps(engine, Parametros().LoadParam("XML", true, "")));
    });
}

// ---- print link ------------------------------------------------------------------------------------

std::string TkvoObterLinkImpressaoTecnoSistemas::ExtrairLink(const std::string& Xml) {
    std::string link;
    if (IsWellFormedXml(Xml)) {
        // The link is first sought as a real element. If that gives nothing, the answer may hold
        // it as escaped text, so the message is unwrapped and only the LinkNota tags are turned
        // back into markup before a plain tag search.
        if (!TryGetXPathValue(Xml, ComandoLink(), link) || link.empty()) {
            std::string texto = rtl::StringReplace(UnwrapEmbeddedXml(Xml), "&lt;LinkNota&gt;", "<LinkNota>",
                                                   rtl::rfReplaceAll);
            texto = rtl::StringReplace(texto, "&lt;/LinkNota&gt;", "</LinkNota>", rtl::rfReplaceAll);
            link = rtl::StringReplace(ExtractTagValue(NomeTagLink(), texto), "&amp;", "&", rtl::rfReplaceAll);
        }
    } else {
        // A text that cannot be parsed is searched by tag alone.
        link = ExtractTagValue(NomeTagLink(), Xml);
    }
    link = rtl::StringReplace(link, "\\delimiter", "", rtl::rfReplaceAll);
    link = rtl::StringReplace(link, "&amp;", "&", rtl::rfReplaceAll);
    // The form without a semicolon must come last: run first, it would turn "a&amp;b" into "a&;b".
    // Repeating the replacement also handles a link escaped twice, where "&amp;amp;" becomes
    // "&amp;" above and "&" here.
    link = rtl::StringReplace(link, "&amp", "&", rtl::rfReplaceAll);
    if (link.empty()) throw EkvoNFSeCheckParams("Erro ao obter o link da nfse. Verifique o parâmetro Xml.");
    return link;
}

// ---- unified commands ----------------------------------------------------------------------------

void TkvoConsultarLote_ProxyNFSeTecnoSistemas::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root command's step directly, bypassing the inherited unified query, whose work is
    // replaced by the lines below.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarLoteRPS");
    // Both values are optional at this point, because the plain command makes the checks: it
    // requires the protocol and refuses a blank company name. They are written even when empty, so
    // no earlier value stays in the command.
    consulta.Parametros().SetParametroByName("Protocolo", Parametros().LoadParam("Protocolo", false, ""));
    consulta.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    consulta.Execute(&engine);
    SetResponse(ChecarParametroCabecalho(engine, consulta.Response()));
}

void TkvoConsultarNota_ProxyNFSeTecnoSistemas::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSeServicoPrestado");
    consulta.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    // The unified name "NumeroNota" becomes "NumeroNFSe" in the plain command. Without a number
    // the query goes out with no range.
    consulta.Parametros().SetParametroByName("NumeroNFSe", Parametros().LoadParam("NumeroNota", false, ""));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

}  // namespace kvo::kvoTecnoSistemasCollection
