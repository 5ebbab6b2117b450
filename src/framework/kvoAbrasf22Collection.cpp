/*
 * Builds, sends, queries and cancels service invoices (NFS-e) through municipal web services, as
 * one collection of commands found by alias. Request commands fill the city's XML templates with
 * fragments and escaped values, then prepare and envelope the result. The unified query commands
 * look up the plain command by alias, copy their own parameters into it, run it and take its
 * response. Two pieces of state outlive a single command: the engine's mapping file name, which
 * the generators may switch and the unified sends give back, and the EnvioSincrono parameter of
 * the send command. After an accepted send, the pointer-file names are read from the batch, by
 * streaming first and from a tree otherwise.
 */
#include "framework/kvoAbrasf22Collection.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "engine/kvoNFSeAbrasf.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework/kvoTemplateUtils.h"
#include "framework/kvoXMLNodeSigner.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_stream.h"

namespace kvo {

namespace {

// Matching by local name finds the element under any prefix or default namespace. XPath compares
// names with case, hence the two spellings.
constexpr const char* kXPathProtocolo = R"(//*[local-name()="Protocolo" or local-name()="protocolo"])";
constexpr const char* kXPathListaRps = R"(//*[local-name()="ListaRps"]/*[local-name()="Rps"])";
// Selects the inner Rps, the one inside the declaration, for a message that carries a single RPS
// without a ListaRps. Its parent is the declaration that the key fields are read from.
constexpr const char* kXPathRpsUnico = R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Rps"])";
// The aliases RestaurarMappingEnvio looks up to undo a mapping switch. A generator able to switch
// the mapping under another alias has to be added here, or its switch outlives the send.
constexpr const char* kGeradores[] = {"GerarXMLPorRQ4", "GerarXMLPorRQ4_ViaProxy"};

// The city's template aNome, compacted, with its "%s" filled by aValores.
std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    // aValores follow the order of the template's places. Callers escape plain text with XmlEscape
    // and pass ready fragments as they are, since escaping a fragment would turn its tags into
    // text.
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

// "Cnpj.xml" for exactly 14 characters, else "Cpf.xml": the prestador's own document as the
// engine holds it (no mask removal).
std::string FragmentoDocumentoPrestador(TkvoCustomNFSe& aVisitor, const std::string& aDocumento) {
    return Preencher(aVisitor, aDocumento.size() == 14 ? "Cnpj.xml" : "Cpf.xml", {XmlEscape(aDocumento)});
}

// The shared last step of the request builders: the filled XML is prepared first and enveloped
// second, both by the command that sends it.
std::string Corpo(TkvoSOAPItem& aItem, TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    return aItem.EnvelopeXml(aVisitor, aItem.PrepararXmlResposta(aVisitor, aXml));
}

// Looks in the text as given and, only when that finds nothing, in the XML embedded inside it.
// Callers take an empty result as not found.
std::string PrimeiroValor(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    if (!TryGetXPathValue(aXml, aXPath, valor)) TryGetXPathValue(UnwrapEmbeddedXml(aXml), aXPath, valor);
    return valor;
}

// Recorded in the exception log, which every exception of the family writes when created:
// the municipality has accepted the batch by then, so the answer still stands.
void RegistrarFalhaPosEnvio(const std::string& aMensagem) {
    const EkvoNFSeException registro(aMensagem);
    static_cast<void>(registro);
}

}  // namespace

// ---- collection ----------------------------------------------------------------------------

void TkvoAbrasf22Collection::RegisterItems() {
    // The aliases are a contract: commands below ask the engine for "EnviarLoteRPS",
    // "ConsultarLoteRPS" and "ConsultarNFSeServicoPrestado" by this text, and the mapping restore
    // searches for both generator aliases. Renaming one here means renaming it there too.
    TkvoNFSeCollection::RegisterItems();
    AddItem<TkvoGerarXMLPorRQ4_Abrasf22>("GerarXMLPorRQ4");
    AddItem<TkvoCorrigeXmlAbrasf22>("CorrigirXml");
    AddItem<TkvoEnviarLoteRPSAbrasf22>("EnviarLoteRPS");
    AddItem<TkvoConsultarLoteRpsAbrasf22>("ConsultarLoteRPS");
    AddItem<TkvoConsultarNFSeAbrasf22>("ConsultarNFSeServicoPrestado");
    AddItem<TkvoConsultarNFSePorRpsAbrasf22>("ConsultarNFSePorRPS");
    AddItem<TkvoConsultarNFSeServicoTomado>("ConsultarNfseServicoTomado");
    AddItem<TkvoCancelarNFSeAbrasf22>("CancelarNFSe");
    AddItem<TkvoGerarRegisterXmlNFSeAbrasf22>("GerarRegisterXml");
    AddItem<TkvoRetornaChaveAbrasf>("RetornaChave");
    AddItem<TkvoRetornaCampoComumAbrasf>("RetornaCampoComum");
    AddItem<TkvoRetornaStringQuebraDeLinhaAbrasf22>("RetornaStringQuebraDeLinha");
    AddItem<TkvoExtractEscapedContentAbrasf>("ExtractEscapedContent");
    AddItem<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml");
    AddItem<TkvoConsultarNotasTomadasAbrasf>("ConsultarNotasTomadas");
    AddItem<TkvoAtualizarAquivosNFSe>("AtualizarArquivosNFSe");
    AddItem<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22>("GerarXMLPorRQ4_ViaProxy");
    AddItem<TkvoAssinarXMLAbrasf22>("AssinarXML_ViaProxy");
    AddItem<TkvoEnviar_ProxyNFSeAbrasf22>("Enviar_ViaProxy");
    AddItem<TkvoEnviarSincrono_ProxyNFSeAbrasf22>("EnviarSincrono_ViaProxy");
    AddItem<TkvoConsultarLote_ProxyNFSeAbrasf22>("ConsultarLote_ViaProxy");
    AddItem<TkvoConsultarNota_ProxyNFSeAbrasf22>("ConsultarNota_ViaProxy");
    AddItem<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf>("ConsultarNFSePorRPS_ViaProxy");
    AddItem<TkvoCancelarNota_ProxyNFSeAbrasf22>("CancelarNota_ViaProxy");
    AddItem<TkvoConsultarNotasTomadas_ProxyNFSeAbrasf>("ConsultarNotasTomadas_ViaProxy");
}

void RegisterAbrasf22Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAbrasf22Collection>(kAbrasf22CollectionName);
}

// ---- unit routines ---------------------------------------------------------------------------

std::string AplicarTemplatePrestador(TkvoCustomNFSe& Visitor, const std::string& Documento,
                                     const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "Prestador.xml",
                     {FragmentoDocumentoPrestador(Visitor, Documento), XmlEscape(InscricaoMunicipal)});
}

// The document comes from a parameter here, not from the engine, so the command's own
// AplicarTemplateCpfCnpj builds the fragment instead of FragmentoDocumentoPrestador.
std::string AplicarTemplateConsulente(TkvoXMLItem& Comando, TkvoCustomNFSe& Visitor,
                                      const std::string& Documento, const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "Consulente.xml",
                     {Comando.AplicarTemplateCpfCnpj(Visitor, Documento), XmlEscape(InscricaoMunicipal)});
}

// A value in Extras wins over the engine's code. One made only of blanks counts as absent, because
// it is trimmed before the test.
std::string CodigoMunicipioDaCidade(TkvoCustomNFSe& Visitor, const std::string& Extras) {
    const std::string codigo = rtl::Trim(GetExtraParam(Extras, "CodigoMunicipio"));
    return codigo.empty() ? Visitor.ObterCodigoIBGE() : codigo;
}

std::string AplicarTemplatePeriodoCompetencia(TkvoCustomNFSe& Visitor, const std::string& DataInicial,
                                              const std::string& DataFinal) {
    return Preencher(Visitor, "PeriodoCompetencia.xml", {XmlEscape(DataInicial), XmlEscape(DataFinal)});
}

// Caminho is a path with one %s, which takes the element name: Cnpj is tried first and Cpf only
// when no such node exists. With neither, it raises instead of returning an empty document.
std::string ObterCpfCnpjPrestadorRps(TkvoXPath& Documento, const std::string& Caminho) {
    for (const char* campo : {"Cnpj", "Cpf"})
        if (Documento.SelectSingleNode(rtl::Format(Caminho, {campo}))) return Documento.SelectedNode().Text();
    throw EkvoNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
}

namespace {

// The first element, in document order, reached from aNo through child elements of these local
// names in turn: what the relative path "*[local-name()='A']/*[local-name()='B']…" selects
// first, read from the tree without compiling and running a path for every RPS of a batch.
xml::Node PrimeiroPorNomes(const xml::Node& aNo, std::initializer_list<const char*> aNomes,
                           size_t aPasso = 0) {
    // Ends the recursion: with every name used up, aNo is the answer. A null node passes through
    // as null, so callers may hand over the result of an earlier search without testing it.
    if (!aNo || aPasso == aNomes.size()) return aNo;
    const char* nome = aNomes.begin()[aPasso];
    // A child with the right name but without the rest of the path does not end the search. For A
    // then B, with a first A that has no B, the second A is tried, as the XPath would do.
    for (xml::Node filho = aNo.FirstChild(); filho; filho = filho.NextSibling())
        if (filho.NodeType() == xml::NodeKind::Element && filho.LocalName() == nome)
            if (xml::Node achado = PrimeiroPorNomes(filho, aNomes, aPasso + 1)) return achado;
    return {};
}

// The text of the first element named aNome (local name) of the document aXml, when the
// document reads and that text is not empty; else nothing, and the caller asks by path.
std::optional<std::string> PrimeiroTextoPorNome(const std::string& aXml, const char* aNome) {
    // A batch of thousands of RPS is not parsed for a number near its top when its text tells.
    if (std::optional<std::string> lido = TextoDoPrimeiroElementoSemParse(aXml, aNome)) {
        // An element found but empty needs no parse: the tree's reading below would end in no
        // value as well.
        if (lido->empty()) return std::nullopt;
        return lido;
    }
    // The document is built inside the try but used after it, so the optional lets it outlive that
    // block.
    std::optional<xml::Document> documento;
    try {
        documento.emplace(aXml);
    } catch (const xml::EXmlParseError&) {
        return std::nullopt;
    }
    std::string texto;
    // Returning true stops the walk at the first element of that name, even if its text is empty;
    // later ones of the same name are not considered.
    PercorrerElementos(documento->DocumentElement(), [&](const xml::Node& aNo) {
        if (aNo.LocalName() != aNome) return false;
        texto = aNo.Text();
        return true;
    });
    if (texto.empty()) return std::nullopt;
    return texto;
}

}  // namespace

// The provider's CPF or CNPJ of the RPS whose InfDeclaracaoPrestacaoServico is aDeclaracao.
std::string ObterCpfCnpjPrestadorRps(const xml::Node& aDeclaracao) {
    // The test is on the node, not on its text: a Cnpj element that is present but empty is
    // returned as an empty string, and Cpf is not tried.
    for (const char* campo : {"Cnpj", "Cpf"}) {
        const xml::Node no = PrimeiroPorNomes(aDeclaracao, {"Prestador", "CpfCnpj", campo});
        if (no) return no.Text();
    }
    throw EkvoNFSeException(
        "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
}

// One field of the identification of the RPS whose InfDeclaracaoPrestacaoServico is aDeclaracao.
std::string ObterValorIdentificacaoRps(const xml::Node& aDeclaracao, const std::string& Nome) {
    // Starts at the declaration, so the Rps in this path is the inner one that holds
    // IdentificacaoRps, not the outer Rps of a ListaRps.
    const xml::Node no = PrimeiroPorNomes(aDeclaracao, {"Rps", "IdentificacaoRps", Nome.c_str()});
    if (!no)
        throw EkvoNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                {Nome});
    return no.Text();
}

namespace {

// The fields of an RPS its pointer file is named after, relative to the Rps of a ListaRps, in
// the order PonteirosPorLeitura reads them.
const std::vector<xml::FieldPath> kCamposPonteiro = {
    {"InfDeclaracaoPrestacaoServico", "Prestador", "CpfCnpj", "Cnpj"},
    {"InfDeclaracaoPrestacaoServico", "Prestador", "CpfCnpj", "Cpf"},
    {"InfDeclaracaoPrestacaoServico", "Rps", "IdentificacaoRps", "Numero"},
    {"InfDeclaracaoPrestacaoServico", "Rps", "IdentificacaoRps", "Serie"},
    {"InfDeclaracaoPrestacaoServico", "Rps", "IdentificacaoRps", "Tipo"},
};
// Runs parallel to the last three entries of kCamposPonteiro: name i belongs to value 2 + i, so i
// = 1 pairs Serie with aValores[3]. Both lists must change together. The names also go into the
// error message.
constexpr const char* kChavesPonteiro[] = {"Numero", "Serie", "Tipo"};

// Adds to aLista the pointer-file name of every RPS of every ListaRps of aXml, in document
// order, read in one streamed pass: a batch of thousands of RPS is never built as a tree just
// to read five values of each. False, with nothing added, when the text declares a document
// type, has no RPS in a ListaRps or does not read: the tree decides then (and reports the
// error as it does). A missing value raises what the tree's reading raises, once the whole
// text has been found well-formed.
bool PonteirosPorLeitura(const std::string& aXml, rtl::TStringList& aLista) {
    // Names are gathered apart from aLista, because a text that fails halfway must leave the list
    // untouched for the tree's reading.
    std::vector<std::string> nomes;
    std::optional<std::string> faltando;  // the first value missing: "" for the CNPJ/CPF
    const auto visitar = [&](const xml::FieldValues& aValores) {
        // After the first missing value the remaining RPS are skipped but the stream still runs to
        // its end, so a malformed text further on gives false and not this error.
        if (faltando) return;
        // Cnpj wins over Cpf when both are there, in the same order as the tree's reading.
        const std::optional<std::string>& cpfCnpj = aValores[0] ? aValores[0] : aValores[1];
        if (!cpfCnpj) {
            // Engages the optional with an empty string, which stands for the missing document.
            // That differs from a disengaged optional, which means nothing is missing.
            faltando.emplace();
            return;
        }
        for (size_t i = 0; i < std::size(kChavesPonteiro); ++i) {
            if (!aValores[2 + i]) {
                faltando = kChavesPonteiro[i];
                return;
            }
        }
        // The dereferences hold because the document and the three values at 2, 3 and 4 were
        // checked just above.
        nomes.push_back(NomeArquivoPonteiroImpressao(*cpfCnpj, *aValores[2], *aValores[3], *aValores[4]));
    };
    try {
        if (!xml::ReadFieldsStreamed(aXml, "Rps", "ListaRps", kCamposPonteiro, visitar)) return false;
    } catch (const xml::EXmlParseError&) {
        return false;
    }
    // An empty list alone is not enough to fall back: when the first RPS lacks a value, nomes is
    // empty too, yet the error below has to be raised.
    if (nomes.empty() && !faltando) return false;
    // The names of the RPS before the incomplete one are added before the error is raised, which
    // leaves the list as the one-by-one reading of the tree would.
    for (const std::string& nome : nomes) aLista.Add(nome);
    if (faltando && faltando->empty())
        throw EkvoNFSeException(
            "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do Prestador no XML de envio");
    if (faltando)
        throw EkvoNFSeException("Erro ao gerar arquivos-ponteiros: não foi possível encontrar valor chave \"%s\"",
                                {*faltando});
    return true;
}

}  // namespace

// The message name may stand anywhere in the text, so an envelope around it does not matter. A
// text without it goes to the batch operation.
std::string OperacaoEnvioSincrono(std::string_view Xml) {
    return rtl::ContainsText(Xml, "GerarNfseEnvio") ? "GerarNfse" : "RecepcionarLoteRpsSincrono";
}

std::string OperacaoEnvioSincrono(const TkvoParams& aParametros) {
    // The send asks this several times of its multi-MB batch: no copy of it for each.
    const std::string_view xml = aParametros.ValorArmazenado("XML");
    // The stored view is used only when it already holds XML text; otherwise the value
    // GetParametroByName gives decides. That temporary lives until the end of this full
    // expression, long enough for the view made from it.
    return IsXmlText(xml) ? OperacaoEnvioSincrono(xml) : OperacaoEnvioSincrono(aParametros.GetParametroByName("XML"));
}

// ---- XML generation and the synchronous mapping ----------------------------------------------

void TkvoSeletorMappingAbrasf22::SelecionarMapping(TkvoCustomNFSe& Visitor, const std::string& Extras) {
    // Only "true", in any case and with blanks around it, switches the mapping. Any other value
    // leaves the one in force as it is and does not undo an earlier switch.
    if (!rtl::SameText(rtl::Trim(GetExtraParam(Extras, "EnvioSincrono")), "true")) return;
    // Saves the name on the first switch only. If two generations run before a send, the second
    // would otherwise record the synchronous mapping as the previous one, and the original name
    // would be lost.
    if (!FTrocado) {
        FMappingAnterior = Visitor.MappingFileName();
        FTrocado = true;
    }
    // The city says which published synchronous operation it takes.
    Visitor.SetMappingFileName(MappingEnvioSincronoDaCidade(Visitor.ArquivoLocais(), Visitor.Cidade(), Visitor.Ambiente()));
}

void TkvoSeletorMappingAbrasf22::RestaurarMapping(TkvoCustomNFSe& Visitor) {
    // Without a switch there is no saved name to give back, so repeated calls do nothing. Clearing
    // the flag afterwards lets the next selection save the name afresh.
    if (!FTrocado) return;
    Visitor.SetMappingFileName(FMappingAnterior);
    FTrocado = false;
}

void RestaurarMappingEnvio(TkvoCustomNFSe& Visitor) {
    // Only an engine of this type exposes the active collection searched below; for another one
    // there is nothing to undo.
    auto* motor = dynamic_cast<TkvoNFSeAbrasf*>(&Visitor);
    if (motor == nullptr) return;
    // Both generators are visited because each keeps its own saved name. The cast gives null both
    // for an alias that was not found and for a command that does not switch mappings.
    for (const char* alias : kGeradores)
        if (auto* seletor = dynamic_cast<TkvoSeletorMappingAbrasf22*>(motor->ColecaoAtiva().Items().Find(alias)))
            seletor->RestaurarMapping(Visitor);
}

void TkvoGerarXMLPorRQ4_Abrasf22::RegisterParams() {
    TkvoGerarXMLPorRQ4_Abrasf::RegisterParams();
    Parametros().Add("Extras");
}

void TkvoGerarXMLPorRQ4_Abrasf22::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    TkvoGerarXMLPorRQ4_Abrasf::TratarXmlGerado(Visitor, Xml);
    // Comes after the base has treated the generated XML, so that treatment runs under the earlier
    // mapping. The switch then stays in force for the send that follows, until
    // RestaurarMappingEnvio.
    SelecionarMapping(EngineDoComando(Visitor), Parametros().GetParametroByName("Extras"));
}

void TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Here the switch comes first, so the whole base command already runs under the selected
    // mapping.
    SelecionarMapping(EngineDoComando(Visitor), Parametros().GetParametroByName("Extras"));
    TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

// ---- small commands ----------------------------------------------------------------------------

void TkvoCorrigeXmlAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCorrigeXmlAbrasf::InternalExecute(Visitor);
    // Reads the response the base command has just stored, so this test cannot move above that
    // call. A text carrying GerarNfseEnvio turns off the signature setting of the engine's web
    // service configuration.
    if (rtl::ContainsText(RespostaArmazenada(), "GerarNfseEnvio"))
        EngineDoComando(Visitor).ConfiguracoesWebService().SetGerarAssinaturaXml(false);
}

void TkvoExtractEscapedContentAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The response is the XML parameter as loaded; no step here changes it.
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

std::string TkvoRetornaStringQuebraDeLinhaAbrasf22::ObterStringQuebraDeLinha() {
    const std::string quebra = TkvoRetornaStringQuebraDeLinhaAbrasf::ObterStringQuebraDeLinha();
    // Falls back to a carriage return and line feed when the base has no line break to give, so
    // the caller gets a usable text.
    return quebra.empty() ? "\r\n" : quebra;
}

// ---- send ----------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSAbrasf22::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf::RegisterParams();
    Parametros().Add("EnvioSincrono");
}

bool TkvoEnviarLoteRPSAbrasf22::Sincrono() const {
    // Anything but "true" means an asynchronous send. The unified synchronous command sets this to
    // "true" for one run and to "false" afterwards.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true");
}

// Service name and SOAP action both come from here and so cannot disagree: a batch with
// GerarNfseEnvio gives GerarNfse for both.
std::string TkvoEnviarLoteRPSAbrasf22::OperacaoSincrona() const {
    return OperacaoEnvioSincrono(Parametros());
}

std::string TkvoEnviarLoteRPSAbrasf22::RetornaNomeServico() const {
    return Sincrono() ? OperacaoSincrona() : TkvoEnviarLoteRPSAbrasf::RetornaNomeServico();
}

std::string TkvoEnviarLoteRPSAbrasf22::RetornaSoapActionName() const {
    return Sincrono() ? OperacaoSincrona() : TkvoEnviarLoteRPSAbrasf::RetornaSoapActionName();
}

TkvoServicoNfse TkvoEnviarLoteRPSAbrasf22::RetornaTipoServico() const {
    // The synchronous operation is reported as ssnOther, leaving its name and SOAP action, taken
    // from the batch, to tell it apart.
    return Sincrono() ? ssnOther : TkvoEnviarLoteRPSAbrasf::RetornaTipoServico();
}

std::string TkvoEnviarLoteRPSAbrasf22::ComandoNumeroNfse() const {
    // Each step is a direct child, so the Numero of an RPS nested deeper in the invoice is not
    // taken for the invoice number.
    return R"(//*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="Numero"])";
}

std::string TkvoEnviarLoteRPSAbrasf22::ObterIdentificadorEnvio(const std::string& Xml) {
    // CDATA is removed first so that a batch wrapped in it can be searched. Then come the quick
    // reading of NumeroLote, the path search that also opens embedded XML, and last the first
    // Numero of the document when there is no batch number.
    const std::string xml = RemoveCData(Xml);
    if (std::optional<std::string> numeroLote = PrimeiroTextoPorNome(xml, "NumeroLote")) return *numeroLote;
    const std::string lote = PrimeiroValor(xml, R"(//*[local-name()="NumeroLote"])");
    return lote.empty() ? PrimeiroValor(xml, R"(//*[local-name()="Numero"])") : lote;
}

void TkvoEnviarLoteRPSAbrasf22::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // The acceptance test is passed as a function so that it runs inside the guard of
    // GravarPonteirosSeAceito. An unreadable response is then logged instead of replacing the
    // answer of the send.
    GravarPonteirosSeAceito(XmlEnvio, [&] {
        const std::string resposta = rtl::StringReplace(Resposta, "&#xD;", "", rtl::rfReplaceAll);
        std::string protocolo;
        TryGetXPathValue(resposta, ComandoProtocolo(), protocolo);
        // A protocol of "0" counts as none. With protocol "0" the send is taken as accepted only
        // if the response holds an invoice number, as a synchronous answer may.
        return (!protocolo.empty() && protocolo != "0") || ExisteNoXml(resposta, ComandoNumeroNfse());
    });
}

void TkvoEnviarLoteRPSAbrasf22::GravarPonteirosSeAceito(const std::string& XmlEnvio,
                                                        const std::function<bool()>& aAceito) {
    try {
        if (!aAceito()) return;
        GravarPonteiros(XmlEnvio);
    } catch (const std::exception& e) {
        RegistrarFalhaPosEnvio("Os arquivos-ponteiros de impressão do envio aceito não foram gravados: " +
                               rtl::ExceptionMessage(e));
    }
}

void TkvoEnviarLoteRPSAbrasf22::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    // Cleared first, since both readings below only add: names from an earlier batch would
    // otherwise stay in the list.
    Lista.Clear();
    if (PonteirosPorLeitura(XmlEnvio, Lista)) return;
    TkvoXPath documento;
    documento.SetXml(XmlEnvio);
    // Each RPS is read from its own node: a path from the document per RPS would walk the whole
    // batch once for every RPS.
    const auto chave = [&](const xml::Node& declaracao) {
        // Separate variables fix the order of reading, which C++ leaves open among the arguments
        // of one call. An RPS without Serie and Tipo thus reports Serie, just as
        // PonteirosPorLeitura does.
        const std::string cpfCnpj = ObterCpfCnpjPrestadorRps(declaracao);
        const std::string numero = ObterValorIdentificacaoRps(declaracao, "Numero");
        const std::string serie = ObterValorIdentificacaoRps(declaracao, "Serie");
        const std::string tipo = ObterValorIdentificacaoRps(declaracao, "Tipo");
        Lista.Add(NomeArquivoPonteiroImpressao(cpfCnpj, numero, serie, tipo));
    };
    // The RPS of every ListaRps in document order, as kXPathListaRps selects them.
    std::vector<xml::Node> lista;
    PercorrerElementos(documento.XmlDocument().DocumentElement(), [&](const xml::Node& aNo) {
        if (aNo.LocalName() != "Rps") return false;
        const xml::Node pai = aNo.ParentNode();
        // The parent test keeps out the inner Rps of each declaration, which bears the same name
        // and would count every RPS twice.
        if (pai && pai.NodeType() == xml::NodeKind::Element && pai.LocalName() == "ListaRps") lista.push_back(aNo);
        // False after a match too, because the walk has to go on and collect every RPS.
        return false;
    });
    if (!lista.empty()) {
        // For an Rps without a declaration the search gives a null node, and chave then raises the
        // error of the missing provider document instead of skipping that RPS.
        for (const xml::Node& rps : lista) chave(PrimeiroPorNomes(rps, {"InfDeclaracaoPrestacaoServico"}));
    } else if (documento.SelectSingleNode(kXPathRpsUnico)) {
        // The path selects the inner Rps while chave expects the declaration, hence the step up to
        // its parent. If this path finds nothing either, the list stays empty and no error is
        // raised.
        chave(documento.SelectedNode().ParentNode());
    }
}

// ---- queries and cancellation -----------------------------------------------------------------

std::string TkvoConsultarLoteRpsAbrasf22::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
    const std::string prestador = AplicarTemplatePrestador(Visitor, Visitor.CNPJ(), ObterInscricaoMunicipal(Visitor));
    // The template takes the provider block first and the protocol second. The block is ready XML,
    // so only the protocol is escaped.
    return Corpo(*this, Visitor, Preencher(Visitor, RetornaNomeTemplate(), {prestador, XmlEscape(protocolo)}));
}

std::string TkvoConsultarLoteRpsAbrasf22::ObterIdentificadorEnvio(const std::string& Xml) {
    return PrimeiroValor(RemoveCData(Xml), kXPathProtocolo);
}

std::string TkvoConsultarNFSePorRpsAbrasf22::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Escapes at the source, so the values go straight into the template below, which takes
    // number, series, type, document fragment and municipal registration in that order.
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string cnpj = Visitor.CNPJ();
    return Corpo(*this, Visitor,
                 Preencher(Visitor, RetornaNomeTemplate(),
                           {parametro("NumeroRPS"), parametro("SerieRPS"), parametro("TipoRPS"),
                            FragmentoDocumentoPrestador(Visitor, cnpj), XmlEscape(ObterInscricaoMunicipal(Visitor))}));
}

std::string TkvoConsultarNFSePorRpsAbrasf22::ObterIdentificadorEnvio(const std::string& Xml) {
    const auto parte = [&](const char* campo) {
        return PrimeiroValor(Xml, std::string(R"(//*[local-name()=")") + campo + "\"]");
    };
    const std::string numero = parte("Numero");
    // Number 15, series A and type 1 give "15-A-1", and an absent series gives "15--1". Without a
    // number there is no identifier at all, rather than a string of hyphens.
    return numero.empty() ? std::string() : numero + "-" + parte("Serie") + "-" + parte("Tipo");
}

void TkvoConsultarNFSeAbrasf22::RegisterParams() {
    TkvoConsultarNFSeAbrasf::RegisterParams();
    for (const char* nome : {"CompetenciaDataInicial", "CompetenciaDataFinal", "Pagina"}) Parametros().Add(nome);
}

// Start of the period sent when the caller leaves out either date. Together with DataFinalPadrao
// it keeps the query from being narrowed by emission date.
std::string TkvoConsultarNFSeAbrasf22::DataInicialPadrao() const { return "2003-01-01"; }

std::string TkvoConsultarNFSeAbrasf22::DataFinalPadrao() const {
    // Tomorrow by the local clock, so the whole of the current day falls inside the period. IncDay
    // also carries the change of month or year.
    return rtl::FormatDateTime("yyyy'-'mm'-'dd", rtl::IncDay(rtl::Now(), 1));
}

std::string TkvoConsultarNFSeAbrasf22::AplicarTemplateTomador(TkvoCustomNFSe& Visitor, const std::string& CpfCnpj,
                                                              const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "Tomador.xml", {AplicarTemplateCpfCnpj(Visitor, CpfCnpj), XmlEscape(InscricaoMunicipal)});
}

// The name of the company is received but not used: this template has places only for the document
// and the municipal registration.
std::string TkvoConsultarNFSeAbrasf22::AplicarTemplateIntermediario(TkvoCustomNFSe& Visitor,
                                                                    const std::string& /*RazaoSocial*/,
                                                                    const std::string& CpfCnpj,
                                                                    const std::string& InscricaoMunicipal) {
    return Preencher(Visitor, "IntermediarioServico.xml",
                     {AplicarTemplateCpfCnpj(Visitor, CpfCnpj), XmlEscape(InscricaoMunicipal)});
}

// A SOAP action configured for the city wins; the fixed one is set only when that key is empty. A
// command with another service type is left alone.
std::string TkvoConsultarNFSeAbrasf22::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // Set right before the post: every command lookup reads the city settings again.
    if (RetornaTipoServico() == ssnConsultarNfse &&
        ReadCityIniString(Visitor.ArquivoLocais(), Visitor.Cidade(), "SoapActionConsultarNfse", "", Visitor.Ambiente())
            .empty())
        Visitor.ConfiguracoesWebService().SetSoapActionConsultarNfse("ConsultarNfseServicoPrestado");
    return TkvoConsultarNFSeAbrasf::EnviarSOAP(Visitor, Xml);
}

std::string TkvoConsultarNFSeAbrasf22::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Values stay raw here, unlike in the query by RPS: the fragment builders escape the
    // registrations and the page is escaped at the end, so escaping here as well would do it
    // twice.
    const auto parametro = [&](const char* nome) { return Parametros().LoadParam(nome, false, ""); };
    const std::string cnpj = Visitor.CNPJ();
    const std::string numero = parametro("NumeroNFSe");
    const std::string dataInicial = parametro("DataInicial");
    const std::string dataFinal = parametro("DataFinal");
    const std::string competenciaInicial = parametro("CompetenciaDataInicial");
    const std::string competenciaFinal = parametro("CompetenciaDataFinal");
    const std::string tomador = parametro("TomadorCPFCNPJ");
    const std::string intermediario = parametro("IntermediarioCPFCNPJ");
    std::string pagina = parametro("Pagina");
    // The template has a place for the page in both layouts, so an omitted page becomes the first
    // one instead of an empty value.
    if (pagina.empty()) pagina = "1";

    // Asks whether the command has this parameter at all, not whether it is filled.
    // TkvoConsultarNFSeServicoTomado registers it and thereby gets the layout with the consulting
    // party.
    const bool temConsulente = Parametros().ParametroExiste("ConsulenteCPFCNPJ");
    std::string consulente;
    if (temConsulente) {
        const std::string documento = parametro("ConsulenteCPFCNPJ");
        if (!documento.empty()) consulente = AplicarTemplateConsulente(*this, Visitor, documento, parametro("ConsulenteIM"));
    }
    const std::string prestador =
        cnpj.empty() ? std::string() : AplicarTemplatePrestador(Visitor, cnpj, ObterInscricaoMunicipal(Visitor));
    const std::string numeroFrag = numero.empty() ? std::string() : AplicarTemplateNumeroNfse(Visitor, numero);
    // Needs both dates. With only DataInicial given, that date is dropped and the period runs from
    // 2003-01-01 to tomorrow. Some emission period is sent in every query.
    const std::string periodo =
        dataInicial.empty() || dataFinal.empty()
            ? AplicarTemplatePeriodoEmissao(Visitor, DataInicialPadrao(), DataFinalPadrao())
            : AplicarTemplatePeriodoEmissao(Visitor, dataInicial, dataFinal);
    // Also needs both ends, but has no default: with one of them missing, the competence filter is
    // left out altogether.
    const std::string competencia = competenciaInicial.empty() || competenciaFinal.empty()
                                        ? std::string()
                                        : AplicarTemplatePeriodoCompetencia(Visitor, competenciaInicial, competenciaFinal);
    const std::string tomadorFrag = tomador.empty() ? std::string()
                                                    : AplicarTemplateTomador(Visitor, tomador, parametro("TomadorIM"));
    const std::string intermediarioFrag =
        intermediario.empty() ? std::string()
                              : AplicarTemplateIntermediario(Visitor, parametro("IntermediarioRazaoSocial"), intermediario,
                                                             parametro("IntermediarioIM"));
    // The services-taken template always has the consulting party's place (the layout
    // requires the party), so a query without one leaves it empty rather than shifting values.
    const std::vector<std::string> valores =
        temConsulente ? std::vector<std::string>{consulente, numeroFrag, periodo, competencia, prestador, tomadorFrag,
                                                 intermediarioFrag, XmlEscape(pagina)}
                      : std::vector<std::string>{prestador, numeroFrag, periodo, competencia, tomadorFrag,
                                                 intermediarioFrag, XmlEscape(pagina)};
    // The order in valores has to match the places of the template. With a consulting party there
    // are eight values and the provider is the fifth; without one there are seven and the provider
    // is the first. Absent filters stay as empty strings so that later values keep their places.
    return Corpo(*this, Visitor, Preencher(Visitor, RetornaNomeTemplate(), valores));
}

std::string TkvoConsultarNFSeAbrasf22::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return TkvoCustomNFSe::DesenveloparSOAP(Xml);
}

void TkvoConsultarNFSeServicoTomado::RegisterParams() {
    // Registering these two parameters is what makes the inherited MontarXMLEnvio choose the
    // layout with the consulting party, even when they are left empty.
    TkvoConsultarNFSeAbrasf22::RegisterParams();
    Parametros().Add("ConsulenteCPFCNPJ");
    Parametros().Add("ConsulenteIM");
}

std::string TkvoConsultarNFSeAbrasf22Indisponivel::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    // Raised while the request is being built, so there is no XML to post. The exception has its
    // own type, which lets a caller tell an unsupported operation from a failed one.
    throw EkvoNFSeOperacaoIndisponivelException("Essa operação não é suportada para esta cidade.");
}

void TkvoCancelarNFSeAbrasf22::RegisterParams() {
    TkvoCancelarNFSeAbrasf::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoCancelarNFSeAbrasf22::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", true, "");
    // The explicit parameter wins, then CodigoMunicipio from Extras, and last the engine's own
    // IBGE code.
    if (municipio.empty()) municipio = CodigoMunicipioDaCidade(Visitor, extras);
    // A code of "0", with or without blanks around it, asks for the default reason. Other values
    // go out as they were given.
    if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();

    const std::string documento = FragmentoDocumentoPrestador(Visitor, Visitor.CNPJ());
    const std::string pedido =
        Preencher(Visitor, "CancelarNfseEnvio.xml",
                  {"C1", XmlEscape(numero), documento, XmlEscape(Visitor.InscricaoMunicipal()), XmlEscape(municipio),
                   XmlEscape(codigo)});
    // The request is completed and signed on its own before it enters the service's template.
    // Filling in a value after this point would change the signed content and break the signature.
    const std::string assinado = AssinarCancelamento(Visitor, pedido);
    const std::string nome = RetornaNomeTemplate();
    return Corpo(*this, Visitor,
                 FillDocumentTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                                      GetRootElementXml(assinado)));
}

std::string TkvoCancelarNFSeAbrasf22::AssinarCancelamento(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    TkvoXPath pedido;
    pedido.SetXml(Xml);
    // Checked before signing so that a template without this element fails with a clear message
    // instead of reaching the signer with no identifier.
    if (!pedido.SelectSingleNode(R"(//*[local-name()="InfPedidoCancelamento"])"))
        throw EkvoNFSeSignatureException("Não foi possível encontrar o nó XML a ser assinado");
    const std::string& idTag = Visitor.ConfiguracoesWebService().IdTag();
    // The identifier is read back from the filled request, so the reference in the signature
    // matches whatever the city's template wrote. The attribute's name comes from the city
    // settings, or is Id when none is set.
    const std::string id = pedido.SelectedNode().GetAttribute(idTag.empty() ? "Id" : idTag);
    const auto assinador = TkvoCollectionItem::Create<TkvoXMLNodeSigner>();
    return assinador->Assinar(Visitor, Xml, "InfPedidoCancelamento", id);
}

std::string TkvoCancelarNFSeAbrasf22::FormataXMLResponse(TkvoCustomNFSe& /*Visitor*/, const std::string& Xml) {
    return TkvoCustomNFSe::DesenveloparSOAP(Xml);
}

std::string TkvoGerarRegisterXmlNFSeAbrasf22::ComandoNodeRps() const {
    // Points at the declaration and not at Rps, since the outer and the inner element share that
    // name and would both match.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"])";
}

std::string TkvoGerarRegisterXmlNFSeAbrasf22::ComandoNodeNfse() const { return R"(//*[local-name()="Nfse"])"; }

std::string TkvoGerarRegisterXmlNFSeAbrasf22::ComandoSelecaoRpsChave() const {
    // Each condition goes down to a value and climbs back. From the document at
    // Prestador/CpfCnpj/Cnpj, three steps up reach the declaration; from Numero, two steps up
    // reach the inner Rps, where Serie and Tipo are tested in the same way. All must hold for the
    // same RPS. The three %s written here take number, series and type in that order.
    return R"(//*[local-name()="Rps"]/*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"]//*)" +
           std::string(kPredicadoDocumentoPrestador) + R"(/../../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="%s"]/../..)";
}

void IncluirRpsPelaChaveDoEnvio(TkvoGerarRegisterXmlNFSeAbrasf& aRegistro, TkvoCustomNFSe& aVisitor, TkvoXPath& aXPath,
                                const std::string& aRpsLogEnvio, int aIndice) {
    std::string documento;
    // Tried in this order, stopping at the first value that is not empty: a provider with a CNPJ
    // is never looked up by CPF, and IdentificacaoPrestador serves only when Prestador gave
    // nothing.
    for (const auto& [pai, filho] : {std::pair{"Prestador", "Cnpj"}, std::pair{"Prestador", "Cpf"},
                                     std::pair{"IdentificacaoPrestador", "Cnpj"}})
        if (documento.empty()) documento = aRegistro.ObterValorNfsePorPai(aXPath, pai, filho, aIndice);
    aRegistro.AbrirTag("Rps");
    const std::string rps = aRegistro.RpsEnviadoDaNfse(aVisitor, aXPath, aRpsLogEnvio, aIndice, documento);
    // Namespaces are stripped and only the root element is kept, so the sent RPS can be nested in
    // the register. When none is found, the Rps tag is still opened and closed, leaving an empty
    // element.
    if (!rps.empty()) aRegistro.AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    aRegistro.FecharTag("Rps");
}

void TkvoGerarRegisterXmlNFSeAbrasf22::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                              const std::string& RpsLogEnvio, int Indice) {
    IncluirRpsPelaChaveDoEnvio(*this, Visitor, XPath, RpsLogEnvio, Indice);
}

std::string TkvoGerarRegisterXmlNFSeAbrasf22::ComandoSelecaoNFSeChave() const {
    // The %d takes a position counted from 1, as XPath does, among the CompNfse of one parent. The
    // two steps up return from InfNfse to CompNfse, so an entry without an InfNfse selects
    // nothing.
    return R"(//*[local-name()="CompNfse"][%d]/*[local-name()="Nfse"]/*[local-name()="InfNfse"]/../..)";
}

// ---- unified commands ----------------------------------------------------------------------------

namespace {

// Schema check of the batch, when the city asks for it, against the schema that the mapping in
// force (the synchronous one included) names; the batch goes on unchanged.
std::string ValidarContraMapping(TkvoCustomNFSe& aVisitor, const std::string& aXml) {
    TkvoCollectionUtils::ValidarXmlEnvio(aVisitor, aXml);
    return aXml;
}

// Gives the generators' mapping back when the send is over, however it ends.
class TRestauraMapping {
public:
    explicit TRestauraMapping(TkvoCustomNFSe& aVisitor) : FVisitor(aVisitor) {}
    ~TRestauraMapping() {
        // A destructor is noexcept by default: an exception leaving it would end the program, even
        // when no other error is under way.
        try {
            RestaurarMappingEnvio(FVisitor);
        } catch (...) {  // the send's own result or error is what the caller must get
        }
    }
    // Copying is barred so that one send has one guard; a copy that ended early would give the
    // mapping back while the send was still running.
    TRestauraMapping(const TRestauraMapping&) = delete;
    TRestauraMapping& operator=(const TRestauraMapping&) = delete;

private:
    // Only a reference, so the engine has to outlive the guard. Both uses below keep the guard
    // local to a call on that same engine.
    TkvoCustomNFSe& FVisitor;
};

}  // namespace

std::string TkvoEnviar_ProxyNFSeAbrasf22::ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return ValidarContraMapping(Visitor, Xml);
}

void TkvoEnviar_ProxyNFSeAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Created before the base runs, so the mapping comes back on a normal return and on an
    // exception alike. The switch itself was made earlier, by the generator.
    const TRestauraMapping restaura(EngineDoComando(Visitor));
    TkvoEnviar_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

void TkvoEnviarSincrono_ProxyNFSeAbrasf22::RegisterParams() {
    TkvoEnviarSincrono_ProxyNFSeAbrasf::RegisterParams();
    Parametros().Add("EnvioSincrono");
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf22::NomeTemplateWSDL() const {
    // Uses the same test of the XML parameter as the send command, so the service template and the
    // operation agree for the same batch.
    return OperacaoEnvioSincrono(Parametros()) == "GerarNfse" ? "GerarNfse.xml"
                                                                                         : "RecepcionarRpsSincrono.xml";
}

std::string TkvoEnviarSincrono_ProxyNFSeAbrasf22::ValidarLoteEnvio(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    return ValidarContraMapping(Visitor, Xml);
}

void TkvoEnviarSincrono_ProxyNFSeAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const TRestauraMapping restaura(engine);
    // A reference to the parameters held by the send command itself, so what is set here is what
    // the base command's send will read.
    TkvoParams& envio = engine.Comando("EnviarLoteRPS").Parametros();
    // Kept by the command between runs: a later asynchronous send must not go out as GerarNfse.
    struct TRestauraAssincrono {
        TkvoParams& parametros;
        ~TRestauraAssincrono() { parametros.SetParametroByName("EnvioSincrono", "false"); }
    };
    envio.SetParametroByName("EnvioSincrono", "true");
    // Declared after the mapping guard and so destroyed before it: the parameter goes back to
    // "false" first, then the mapping is restored. It writes "false" whatever the value was before
    // this run.
    const TRestauraAssincrono restauraEnvio{envio};
    TkvoEnviarSincrono_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

std::string TkvoConsultarLote_ProxyNFSeAbrasf22::ComandoSituacaoLote(TkvoCustomNFSe& /*Visitor*/) {
    std::string situacao;
    // Works on the response kept by the last InternalExecute, so it has to follow that call. The
    // response is unwrapped first, as the batch answer may be embedded in another element.
    // Situacao counts only directly under the answer's root, and the result is empty when there is
    // none.
    TryGetXPathValue(UnwrapEmbeddedXml(FUltimaResposta),
                     R"(//*[local-name()="ConsultarLoteRpsResposta"]/*[local-name()="Situacao"])", situacao);
    return situacao;
}

void TkvoConsultarLote_ProxyNFSeAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarLoteRPS");
    consulta.Parametros().SetParametroByName("Protocolo", Parametros().LoadParam("Protocolo", false, ""));
    consulta.Execute(&engine);
    // Kept as received, before ChecarParametroCabecalho produces the caller's response, so that
    // ComandoSituacaoLote reads the original answer.
    FUltimaResposta = consulta.Response();
    SetResponse(ChecarParametroCabecalho(engine, FUltimaResposta));
}

void TkvoConsultarNota_ProxyNFSeAbrasf22::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSeServicoPrestado");
    TkvoParams& parametros = consulta.Parametros();
    // The parameter changes name on the way: NumeroNota of the unified command is NumeroNFSe of
    // the plain query.
    parametros.SetParametroByName("NumeroNFSe", Parametros().LoadParam("NumeroNota", false, ""));
    // All ten are written on each run, blank ones included: the query command keeps its parameters
    // between runs, and a filter from an earlier query would otherwise still apply. Blanks are
    // resolved in its MontarXMLEnvio, where an empty Pagina becomes 1 and missing dates become the
    // default period.
    for (const char* nome : {"DataInicial", "DataFinal", "CompetenciaDataInicial", "CompetenciaDataFinal",
                             "TomadorCPFCNPJ", "TomadorIM", "IntermediarioRazaoSocial", "IntermediarioCPFCNPJ",
                             "IntermediarioIM", "Pagina"})
        parametros.SetParametroByName(nome, rtl::Trim(GetExtraParam(extras, nome)));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

}  // namespace kvo
