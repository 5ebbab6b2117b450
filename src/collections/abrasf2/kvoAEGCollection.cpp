/*
 * Builds the requests of a service that authenticates by login and password inside the XML, and
 * adapts the unified commands to it. A synchronous send starts in the unified command, which
 * prepares the batch and passes it with the Extras to the plain send command; that one reads the
 * credentials, inserts them before the closing tag and wraps the envelope. The two commands share
 * the "EnvioSincrono" parameter, which is switched on for the run and back off afterwards.
 * Cancellation and the query by RPS put the same credentials into their own templates, and the
 * print register strips repeated declarations from each note.
 */
#include "collections/abrasf2/kvoAEGCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoAEGCollection {

namespace {

// Each entry pairs a command name with the class that takes it over. Names that are not listed
// keep the inherited class.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSAEG>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeAEG>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsAEG>("ConsultarNFSePorRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAEG>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeAEG>("GerarRegisterXml"),
    Substitui<TkvoAssinarXMLAEG>("AssinarXML_ViaProxy"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeAEG>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoConsultarLote_ProxyNFSeAEG>("ConsultarLote_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAEG>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeAEG>("CancelarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAEG>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAEG>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeAEG>("ConsultarNFSePorRPS_ViaProxy"),
};

constexpr const char* kCredenciaisObrigatorias =
    "Parâmetros login e senha são obrigatórios, consulte a documentação do padrão AEG para maiores informações.";
// Searched as exact text when the credentials are inserted, so the batch must carry this closing
// tag without a namespace prefix.
constexpr const char* kFimLoteSincrono = "</EnviarLoteRpsSincronoEnvio>";
constexpr const char* kCabecalhoCancelamento =
    "<CancelarNota><Header><Cancelada>%s</Cancelada><Obs>%s</Obs></Header><Cancelamento>%s</Cancelamento>"
    "</CancelarNota>";

}  // namespace

void TkvoAEGCollection::RegisterItems() {
    // The inherited commands go in first because kTabela replaces entries of that table.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterAEGCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoAEGCollection>(kAEGCollectionName);
}

std::string InscricaoMunicipalAEG(const std::string& aInscricao) {
    std::string inscricao = RemoveMaskChars(aInscricao);
    // The hyphen goes at position 7, before the eighth character: "1.234.567-8" is reduced to
    // "12345678" and becomes "1234567-8". Any other length stays without separators, so "123.456"
    // gives "123456".
    if (inscricao.size() == 8) inscricao.insert(7, "-");
    return inscricao;
}

TkvoCredenciaisAEG LerCredenciaisAEG(const std::string& aExtras) {
    TkvoCredenciaisAEG credenciais;
    // Whatever goes wrong while reading either value is reported with the one message that names
    // both, so the caller gets the same error type for an absent and for a blank credential.
    try {
        credenciais.Login = rtl::Trim(GetExtraParam(aExtras, "Login", true));
        credenciais.Senha = rtl::Trim(GetExtraParam(aExtras, "Senha", true));
    } catch (const std::exception&) {
        throw EkvoNFSeCheckParams(kCredenciaisObrigatorias);
    }
    // A value of blanks only is no credential either.
    if (credenciais.Login.empty() || credenciais.Senha.empty()) throw EkvoNFSeCheckParams(kCredenciaisObrigatorias);
    return credenciais;
}

void TkvoAssinarXMLAEG::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root item and not the direct parent, so the parent's own execution, signing
    // included, does not run.
    TkvoCollectionItem::InternalExecute(Visitor);
    SetResponse(Parametros().LoadParam("XML", true, ""));
}

// ---- requests ------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSAEG::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    // MontarXMLEnvio takes the login and password from this parameter, so it is declared next to
    // the inherited ones.
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSAEG::RetornaNomeServico() const {
    // The unified synchronous command sets this switch to "true" before it runs this item. Letter
    // case is ignored, and any other value, an empty one included, gives an empty name.
    return rtl::SameText(Parametros().GetParametroByName("EnvioSincrono"), "true") ? "EnviarLoteRpsSincrono" : "";
}

std::string TkvoEnviarLoteRPSAEG::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Read before the batch is prepared, so missing credentials stop the send before any XML work.
    const TkvoCredenciaisAEG credenciais = LerCredenciaisAEG(Parametros().LoadParam("Extras", false, ""));
    const std::string xml = JoinTrimmedLines(PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, "")));
    const std::string nome = "AutenticacaoPrefeitura.xml";
    const std::string autenticacao =
        PreencherTemplate(nome, TkvoCustomNFSe::CompressXML(Visitor.LoadTemplate(nome)),
                          {Segredos().Registrar(credenciais.Login), Segredos().Registrar(credenciais.Senha),
                           "EnviarLoteRpsSincronoEnvio"});
    // Replaces the closing tag with the block followed by that same tag, which makes the block the
    // last child. A batch without the tag passes through unchanged.
    const std::string comCredenciais =
        rtl::StringReplace(xml, kFimLoteSincrono, autenticacao + kFimLoteSincrono, rtl::rfReplaceAll);
    return TratarValorXml(EnvelopeXml(Visitor, comCredenciais), true);
}

std::string TkvoCancelarNFSeAEG::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string parametroMunicipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    // Credentials are checked outside the callback, so their error leaves this method before
    // MontarRequisicao starts.
    const TkvoCredenciaisAEG credenciais = LerCredenciaisAEG(extras);
    const std::string inscricao = InscricaoMunicipalAEG(Visitor.InscricaoMunicipal());
    return MontarRequisicao([&] {
        const std::string municipio = CodigoMunicipio(Visitor, parametroMunicipio, extras);
        // Blanks around the zero are ignored, so " 0 " also becomes "2", while "00" and an empty
        // code go out as given.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(inscricao), XmlEscape(municipio),
                       XmlEscape(codigo), Segredos().Registrar(credenciais.Login),
                       Segredos().Registrar(credenciais.Senha)});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

void TkvoConsultarNFSePorRpsAEG::RegisterParams() {
    TkvoConsultarNFSePorRpsAbrasf22::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSePorRpsAEG::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Escapes each value as it is read, so the RPS values go into the template below as they are;
    // a second escape would turn an ampersand's entity into visible text.
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string numero = parametro("NumeroRPS");
    const std::string serie = parametro("SerieRPS");
    const std::string tipo = parametro("TipoRPS");
    const TkvoCredenciaisAEG credenciais = LerCredenciaisAEG(Parametros().LoadParam("Extras", false, ""));
    const std::string inscricao = InscricaoMunicipalAEG(Visitor.InscricaoMunicipal());
    return MontarRequisicao([&] {
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {numero, serie, tipo, FragmentoCpfCnpj(Visitor), XmlEscape(inscricao),
                       Segredos().Registrar(credenciais.Login), Segredos().Registrar(credenciais.Senha)});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

// ---- print register ----------------------------------------------------------------------------

std::string TkvoGerarRegisterXmlNFSeAEG::ComandoSelecaoRpsChave() const {
    // Takes the CNPJ and then the RPS number. From Cnpj the four parent steps pass CpfCnpj,
    // Prestador and InfDeclaracaoPrestacaoServico and end at the element around it. The number and
    // series steps each return to the inner Rps, and the type step climbs one level more, so the
    // node selected is the declaration that holds that Rps. Adding or removing a level in one part
    // changes what the next part searches.
    return R"(//*[local-name()="InfDeclaracaoPrestacaoServico"]/*[local-name()="Prestador"]/*[local-name()="CpfCnpj"])"
           R"(//*[local-name()="Cnpj" and text()="%s"]/../../../..)"
           R"(//*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]//*[local-name()="Numero" and text()="%s"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Serie" and text()="1"]/../..)"
           R"(//*[local-name()="IdentificacaoRps"]//*[local-name()="Tipo" and text()="1"]/../../..)";
}

void TkvoGerarRegisterXmlNFSeAEG::IncluirNfseAoRegisterXml(TkvoXPath& XPath, int Indice) {
    const std::string n = std::to_string(Indice);
    const std::string declaracoes =
        "//*[local-name()=\"CompNfse\"][" + n +
        R"(]/*[local-name()="Nfse"]/*[local-name()="InfNfse"]/*[local-name()="DeclaracaoPrestacaoServico"])"
        R"(/*[local-name()="InfDeclaracaoPrestacaoServico"])";
    std::string numeroRps;
    if (XPath.SelectSingleNode(declaracoes + "[" + n +
                               R"(]/*[local-name()="Rps"]/*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])"))
        numeroRps = XPath.SelectedNode().Text();

    if (!XPath.SelectSingleNode(rtl::StringReplace(ComandoSelecaoNFSeChave(), "%d", n, rtl::rfReplaceAll)))
        throw EkvoNFSeImpressaoException("Não foi possível encontrar a NFSe nº %d na consulta", {Indice});
    // Opened after the note was found, so the exception above leaves no unclosed Nfse tag in the
    // register.
    AbrirTag("Nfse");
    // The declarations are later cut out by plain text search, so the note and each declaration
    // must go through the same namespace removal and compaction. A step changed on one side alone
    // would stop the match, and the declaration would stay in without any error.
    std::string nfse = CompactXmlText(GetRootElementXml(RemoveNamespaces(XPath.SelectedNode().Xml())));
    if (XPath.SelectNodes(declaracoes)) {
        const xml::NodeList nos = XPath.SelectedNodes();
        for (int i = 0; i < nos.Count(); ++i) {
            const std::string declaracao = GetRootElementXml(RemoveNamespaces(nos.Item(i).Xml()));
            // Declared inside the loop so that a declaration without a number compares as empty
            // instead of keeping the number of the one before.
            std::string numero;
            TryGetXPathValue(declaracao, R"(//*[local-name()="IdentificacaoRps"]/*[local-name()="Numero"])", numero);
            // rfNone removes the first occurrence, so each matching declaration takes out one copy
            // of its text.
            if (numero == numeroRps)
                nfse = rtl::StringReplace(nfse, CompactXmlText(declaracao), "", rtl::rfNone);
        }
    }
    AdicionarAoRegisterXml(nfse);
    FecharTag("Nfse");
}

// ---- unified commands ----------------------------------------------------------------------------

std::string TkvoGerarXMLPorRQ4_ProxyNFSeAEG::RealizarDelimitacaoLoteRps(const std::string& Xml) {
    // The delimiter is optional in the Extras; the last argument keeps its absence from being an
    // error.
    return DelimitarListaRps(Xml, GetExtraParam(Parametros().GetParametroByName("Extras"), "Delimitador", false));
}

bool TkvoCancelarNota_ProxyNFSeAEG::CancelamentoPorCodigoRetorno(const std::string& Xml) {
    std::string codigo;
    // The comparison is exact, so "ca1" does not count, and an answer without a return code gives
    // false.
    return TryGetXPathValue(Xml, R"(//*[local-name()="MensagemRetorno"]/*[local-name()="Codigo"])", codigo) &&
           codigo == "CA1";
}

std::string TkvoCancelarNota_ProxyNFSeAEG::ChecarParametroCabecalho(TkvoCustomNFSe& Visitor,
                                                                     const std::string& Resposta) {
    // A caller that did not ask for the header gets the answer exactly as it came.
    if (!PedeCabecalho(*this)) return Resposta;
    const std::string xml = ExtrairXmlCancelamento(Resposta);
    const char* cancelada = "undefined";
    std::string obs;
    // Success is tested first, so an answer with code "CA1" counts as cancelled even if the
    // failure test would also accept it. An answer that matches neither test keeps "undefined" and
    // an empty reason.
    if (CancelamentoSucesso(xml) || CancelamentoPorCodigoRetorno(xml)) {
        cancelada = "true";
    } else if (CancelamentoFalha(xml)) {
        cancelada = "false";
        obs = XmlEscape(ObterMotivoFalhaCancelamento(Visitor, xml));
    }
    // The reason was escaped because it is free text, while the cancellation XML goes in as it is,
    // since it has to remain markup inside its element.
    return PreencherTemplate("CancelarNota", kCabecalhoCancelamento, {cancelada, obs, xml});
}

void TkvoEnviarSincrono_ProxyNFSeAEG::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The inherited send is bypassed: the root item runs first, and the steps below take the place
    // of the parent's.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    const std::string xml = PrepararXmlParaEnvio(engine, Parametros().LoadParam("XML", false, ""));
    TkvoCollectionItem& comando = ObterComandoEnvio(engine);
    TkvoParams& parametros = comando.Parametros();
    parametros.SetParametroByName("XML", xml);
    parametros.SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    // The plain send takes the synchronous operation and its address only when told so; it
    // keeps the switch between runs, so it is set back even when the send fails.
    struct TRestauraAssincrono {
        TkvoParams& parametros;
        ~TRestauraAssincrono() { parametros.SetParametroByName("EnvioSincrono", "false"); }
    };
    parametros.SetParametroByName("EnvioSincrono", "true");
    // Destroyed at the end of the method, after the answer has been prepared, so
    // PrepararXmlResposta still finds the command with the switch at "true".
    const TRestauraAssincrono restaura{parametros};
    comando.Execute(&engine);
    SetResponse(PrepararXmlResposta(engine, comando.Response(), comando));
}

void TkvoConsultarNFSePorRPS_ProxyNFSeAEG::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // Passes this item's own parameters on, because the query command behind it raises an error
    // when the Extras bring no login and password.
    SetResponse(ConsultarPorRpsComExtras(engine, Parametros()));
}

}  // namespace kvo::kvoAEGCollection
