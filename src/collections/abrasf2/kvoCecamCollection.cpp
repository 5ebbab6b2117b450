#include "collections/abrasf2/kvoCecamCollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoCollectionUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoCecamCollection {

namespace {

constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSCecam>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeCecam>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeCecam>("CancelarNFSe"),
    Substitui<TkvoGerarRegisterXmlNFSeCecam>("GerarRegisterXml"),
    Substitui<TkvoExtractEscapedContentCecam>("ExtractEscapedContent"),
    Substitui<TkvoCorrigeCaracteresXmlCecam>("CorrigirCaracteresXml"),
    Substitui<TkvoRetornaStringQuebraDeLinhaCecam>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeCecam>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoAssinarXMLCecam>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeCecam>("Enviar_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeCecam>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeCecam>("CancelarNota_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeCecam>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeCecam>("ConsultarLote_ViaProxy"),
};

const rtl::ReplaceFlags kTodasSemCaixa = rtl::rfReplaceAll | rtl::rfIgnoreCase;

// The text is unwrapped first so the XPath also reaches elements that travel as escaped text
// inside the envelope. The outcome of the search is not checked: a missing element is no error
// here.
std::string TextoDe(const std::string& aXml, const char* aXPath) {
    std::string valor;
    TryGetXPathValue(UnwrapEmbeddedXml(aXml), aXPath, valor);
    return valor;
}

// aXml with the text of every element written between aAbre and aFecha (the password of a
// batch header) put in as its stand-in of aSegredos. aEscapes is how many times the text is
// escaped where it stands: once in XML, twice in XML that was escaped again.
std::string ChavesComoSegredos(std::string aXml, const std::string& aAbre, const std::string& aFecha, int aEscapes,
                               TkvoSegredosRequisicao& aSegredos) {
    std::size_t de = 0;
    // Handles every occurrence, left to right. An opening marker with no closing one ends the
    // search and leaves the rest of the text as it is.
    while ((de = aXml.find(aAbre, de)) != std::string::npos) {
        const std::size_t inicio = de + aAbre.size();
        const std::size_t fim = aXml.find(aFecha, inicio);
        if (fim == std::string::npos) break;
        // Revealed escaped once: the stand-in stands for the value escaped one time less.
        std::string valor = aXml.substr(inicio, fim - inicio);
        // Undoes all the escapes, then puts back all but one. For the password "a&b", one level
        // turns "a&amp;b" into "a&b", which is registered; two levels turn "a&amp;amp;b" into
        // "a&b" and then back into "a&amp;b".
        for (int i = 0; i < aEscapes; ++i) valor = XmlUnescape(valor);
        for (int i = 1; i < aEscapes; ++i) valor = XmlEscape(valor);
        // An empty password is not registered and stays empty.
        const std::string substituto = valor.empty() ? std::string() : aSegredos.Registrar(valor);
        aXml.replace(inicio, fim - inicio, substituto);
        de = inicio + substituto.size() + aFecha.size();
    }
    return aXml;
}

// Gives the generators' mapping back when the send is over, however it ends.
struct TRestauraMapping {
    // A reference, so the engine must outlive this guard.
    TkvoCustomNFSe& engine;
    ~TRestauraMapping() {
        // Destructors are noexcept by default: an exception leaving this one would end the
        // program, even without another error under way.
        try {
            RestaurarMappingEnvio(engine);
        } catch (...) {  // the send's own result or error is what the caller must get
        }
    }
};

}  // namespace

void TkvoCecamCollection::RegisterItems() {
    // The inherited commands are registered first and the table is applied over them; unlisted
    // names keep the inherited command.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterCecamCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoCecamCollection>(kCecamCollectionName);
}

std::string TkvoUtilsCecam::AdicionarChave(const std::string& Senha, const std::string& Xml) {
    // With the password "a&b", "</Header>" becomes "<Chave>a&amp;b</Chave></Header>". The match is
    // literal, so a prefixed or escaped closing tag is not found and the XML comes back without a
    // password.
    return rtl::StringReplace(Xml, "</Header>", "<Chave>" + XmlEscape(Senha) + "</Chave></Header>", rtl::rfReplaceAll);
}

// ---- send ----------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSCecam::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    // Filled by name by the unified send, which hands its own Extras on.
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSCecam::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    std::string xml = PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, ""));
    xml = TratarValorXml(xml, true);
    // The password the unified send put into the header never reaches the request log.
    xml = ChavesComoSegredos(xml, "<Chave>", "</Chave>", 1, Segredos());
    xml = ChavesComoSegredos(xml, "&lt;Chave&gt;", "&lt;/Chave&gt;", 2, Segredos());
    return EnvelopeXml(Visitor, xml);
}

std::string TkvoEnviarLoteRPSCecam::ObterIdentificadorEnvio(const std::string& Xml) {
    return TextoDe(Xml, R"(//*[local-name()="ID"])");
}

// ---- signing ---------------------------------------------------------------------------------------

void TkvoAssinarXMLCecam::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    // The XML is returned as received; this command adds no signature.
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

// ---- NFS-e query -----------------------------------------------------------------------------------

void TkvoConsultarNFSeCecam::RegisterParams() {
    TkvoConsultarNFSeAbrasf::RegisterParams();
    // Carries the "Senha" entry the request needs.
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSeCecam::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
        const std::string extras = Parametros().LoadParam("Extras", true, "");
        const std::string senha = GetExtraParam(extras, "Senha", true);
        const std::string cnpj = XmlEscape(Visitor.CNPJ());
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {cnpj, cnpj, Segredos().Registrar(senha), XmlEscape(numero), XmlEscape(numero)});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSeCecam::ObterIdentificadorEnvio(const std::string& Xml) {
    // Reads the first of the two numbers; they are equal in requests built above.
    return TextoDe(Xml, R"(//*[local-name()="NumeroNFInicial"])");
}

// ---- cancellation ------------------------------------------------------------------------------------

void TkvoCancelarNFSeCecam::RegisterParams() {
    TkvoCancelarNFSeAbrasf22::RegisterParams();
    // The note's validation key, required by the request in addition to its number.
    Parametros().Add("ChaveValidacao");
}

std::string TkvoCancelarNFSeCecam::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string chave = Parametros().LoadParam("ChaveValidacao", true, "");
    const std::string senha = rtl::Trim(GetExtraParam(extras, "Senha", true));
    std::string motivo = rtl::Trim(GetExtraParam(extras, "MotivoCancelamento", false));
    // A motive that is missing or only spaces is replaced, so the template never receives an empty
    // one.
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    return MontarRequisicao([&] {
        const std::string cnpj = XmlEscape(Visitor.CNPJ());
        const std::string pedido = PreencherModelo(
            Visitor, RetornaNomeTemplate(),
            {cnpj, cnpj, Segredos().Registrar(senha), XmlEscape(numero), XmlEscape(chave), XmlEscape(motivo)});
        return EnvelopeXml(Visitor, pedido);
    });
}

std::string TkvoCancelarNFSeCecam::ObterIdentificadorEnvio(const std::string& Xml) {
    // The name is compared whole, so "NumeroNFInicial" of a query does not match.
    return TextoDe(Xml, R"(//*[local-name()="NumeroNF"])");
}

// ---- print register ----------------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeCecam::ComandoSelecaoRpsChave() const {
    // The "%s" is the place for the prestador's document, compared as exact text. From the
    // matching CNPJCPFPrestador the two parent steps climb to Header and then to NFEEletronica, so
    // the whole batch is selected rather than the field.
    return R"(//*[local-name()="NFEEletronica"]/*[local-name()="Header"])"
           R"(/*[local-name()="CNPJCPFPrestador" and text()="%s"]/../..)";
}

void TkvoGerarRegisterXmlNFSeCecam::IncluirRpsAoRegisterXml(TkvoCustomNFSe& Visitor, TkvoXPath& XPath,
                                                           const std::string& RpsLogEnvio, int /*Indice*/) {
    // The Rps element is opened and closed even when no batch is found in the logs, which leaves
    // it empty in the register.
    AbrirTag("Rps");
    std::string cnpj;
    if (XPath.SelectSingleNode(R"(//*[local-name()="CNPJCPFPrestador"])")) cnpj = XPath.SelectedNode().Text();
    // The provider's batch has no RPS identification: the prestador's batch stands for it.
    const std::string rps = ExtrairRpsDosArquivosDeLog(cnpj, "1", "1", "1", Visitor, RpsLogEnvio);
    // Taking the root element alone drops any XML declaration, which could not stand in the middle
    // of the register.
    if (!rps.empty()) AdicionarAoRegisterXml(GetRootElementXml(RemoveNamespaces(rps)));
    FecharTag("Rps");
}

std::string TkvoGerarRegisterXmlNFSeCecam::CompletarEstruturaNfse(const std::string& Xml) {
    std::string xml;
    // The note must arrive escaped twice, as "&amp;lt;DadosNotaFiscal&amp;gt;". One level is
    // removed here, giving "&lt;DadosNotaFiscal&gt;", and the unwrapping then yields real tags.
    // Any other input leaves xml empty and ends in the exception below.
    if (rtl::ContainsText(Xml, "&amp;lt;")) {
        xml = rtl::StringReplace(Xml, "&amp;lt;", "&lt;", kTodasSemCaixa);
        xml = rtl::StringReplace(xml, "&amp;gt;", "&gt;", kTodasSemCaixa);
        xml = UnwrapEmbeddedXml(xml);
        // Removes a "|" only directly after a ">"; one inside a text value stays.
        xml = rtl::StringReplace(xml, ">|", ">", rtl::rfReplaceAll);
        xml = rtl::StringReplace(xml, "<?xml version=\"1.0\"?>", "", rtl::rfReplaceAll);
    }
    if (!rtl::ContainsText(xml, "<DadosNotaFiscal>"))
        throw EkvoNFSeImpressaoException(
            "Para esse padrão utilize um XML de retorno de uma consulta de NFSe para realizar a impressão de uma "
            "nota.");
    return xml;
}

// ---- answer clean-up -------------------------------------------------------------------------------

void TkvoExtractEscapedContentCecam::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    std::string xml = TkvoCustomNFSe::ExtractEscapedContent(Parametros().LoadParam("XML", true, ""));
    // A description the extraction left with a bare "<", ">" or "&" would break the answer; its
    // entities stay as they are, so text already escaped is not escaped twice.
    const std::string texto = ExtractTagValue("TextoItem", xml);
    // For the description "A & B <5>" the protected text is "A &amp; B &lt;5&gt;". A description
    // that needs no protection comes out equal, and the replacements then change nothing.
    if (!texto.empty()) {
        std::string protegido = EscaparEComercialAvulso(texto);
        protegido = rtl::StringReplace(protegido, "<", "&lt;", rtl::rfReplaceAll);
        protegido = rtl::StringReplace(protegido, ">", "&gt;", rtl::rfReplaceAll);
        // The surrounding ">" and "<" are part of the match, so the description is replaced where
        // it fills the space between them and not where it is a piece of a longer text. The marker
        // holds the place until the protected text goes in.
        xml = rtl::StringReplace(xml, ">" + texto + "<", ">##DISCRIMINACAO##<", rtl::rfReplaceAll);
        xml = rtl::StringReplace(xml, ">##DISCRIMINACAO##<", ">" + protegido + "<", rtl::rfReplaceAll);
    }
    SetResponse(xml);
}

void TkvoCorrigeCaracteresXmlCecam::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoXMLItem::InternalExecute(Visitor);
    // Only the CDATA is handled; no other character is altered by this command.
    SetResponse(RemoveCData(Parametros().LoadParam("XML", true, "")));
}

// ---- unified commands --------------------------------------------------------------------------------

std::string TkvoEnviarSincrono_ProxyNFSeCecam::AplicarTemplateWSDL(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string nome = NomeTemplateWSDL();
    // The CNPJ first, then the batch as the operation's document.
    const std::string modelo = PreencherModelo(Visitor, nome, {XmlEscape(Visitor.CNPJ()), "%s"});
    // Filled in two passes: the first puts in the CNPJ and writes "%s" back as the second value,
    // keeping a place open for the batch. The batch itself therefore never passes through
    // PreencherModelo.
    return FillDocumentTemplate(nome, modelo, Xml);
}

void TkvoEnviarSincrono_ProxyNFSeCecam::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Created before the parameters are read, so the mapping is also restored when the password is
    // missing or the send fails.
    const TRestauraMapping restaura{engine};
    const std::string xml = Parametros().LoadParam("XML", false, "");
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string senha = rtl::Trim(GetExtraParam(extras, "Senha", true));
    TkvoCollectionItem& envio = engine.Comando("EnviarLoteRPS");
    // The password is added before the XML is prepared, because AdicionarChave needs the literal
    // "</Header>" and would miss an escaped one.
    envio.Parametros().SetParametroByName("XML", PrepararXmlParaEnvio(engine, TkvoUtilsCecam::AdicionarChave(senha, xml)));
    envio.Parametros().SetParametroByName("Extras", extras);
    envio.Execute(&engine);
    // The answer is read from the same command object right after it ran, as the engine's commands
    // keep their parameters and response between uses.
    SetResponse(PrepararXmlResposta(engine, envio.Response(), envio));
}

void TkvoConsultarNota_ProxyNFSeCecam::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consulta = engine.Comando("ConsultarNFSe");
    // The Extras are optional here but required by "ConsultarNFSe", which takes the password from
    // them, so it is there that their absence is noticed.
    consulta.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    consulta.Parametros().SetParametroByName("NumeroNFSe", Parametros().LoadParam("NumeroNota", true, ""));
    consulta.Execute(&engine);
    SetResponse(consulta.Response());
}

void TkvoCancelarNota_ProxyNFSeCecam::ObterParametros(TkvoCustomNFSe& Visitor) {
    TkvoCollectionItem& cancelar = Visitor.Comando(NomeComandoCancelamento());
    // The Extras bring the password and the motive to the cancellation command.
    RepassarExtras(*this, cancelar);
    cancelar.Parametros().SetParametroByName("NumeroNFSe", ObterNumeroNFSe());
    // The access key of the unified command becomes the "ChaveValidacao" that MontarXMLEnvio
    // requires; both values must be set before the cancellation runs.
    cancelar.Parametros().SetParametroByName("ChaveValidacao", ObterChaveAcesso());
}

}  // namespace kvo::kvoCecamCollection
