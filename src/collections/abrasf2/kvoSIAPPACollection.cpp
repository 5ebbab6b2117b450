/*
 * Maps the ABRASF 2.x command set onto the SIAPPA web services, where each send, query and
 * cancellation carries a token requested just before it. LoginSiappa is the shared entry: it
 * checks the login in Extras, calls ObterTokenSiappa and hands back values registered in the
 * command's TkvoSegredosRequisicao, which the builders put into the request in place of the raw
 * ones. The send fills markers in a document generated earlier, while the query and the
 * cancellation fill templates by position. The unified commands do no posting themselves: they
 * translate their parameters, run the plain command and interpret its answer.
 */
#include "collections/abrasf2/kvoSIAPPACollection.h"

#include <array>
#include <string>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoSIAPPACollection {

namespace {

// "ObterLinkImpressaoNfse" is the one name added here; the other entries replace a command.
constexpr std::array kTabela{
    Substitui<TkvoGerarXMLPorRQ4_Siappa>("GerarXMLPorRQ4"),
    Substitui<TkvoEnviarLoteRPSSiappa>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeSiappa>("ConsultarNFSe"),
    Substitui<TkvoCancelarNFSeSiappa>("CancelarNFSe"),
    Substitui<TkvoConsultarLoteRpsSiappa>("ConsultarLoteRPS"),
    Adiciona<TkvoObterLinkImpressaoSiappa>("ObterLinkImpressaoNfse"),
    Substitui<TkvoObterPDFExporta>("ObterPdfExporta"),
    Substitui<TkvoGerarRegisterXmlNFSeSiappa>("GerarRegisterXml"),
    Substitui<TkvoExtractEscapedContentSiappa>("ExtractEscapedContent"),
    Substitui<TkvoEnviar_ProxyNFSeSiappa>("Enviar_ViaProxy"),
    Substitui<TkvoAssinar_ProxyNFSeSiappa>("AssinarXML_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeSiappa>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeSiappa>("ConsultarNota_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeSiappa>("CancelarNota_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeSiappa>("EnviarSincrono_ViaProxy"),
};

// Used for a login that cannot be read and for one that is blank, so the caller sees the same text
// in both cases.
constexpr const char* kMensagemLogin =
    "Parâmetros login e senha são obrigatórios, (InscricaoSequencial e Senha). consulte a documentação do padrão "
    "Siappa para maiores informações.";

constexpr const char* kXPathCodigoValidacao = R"(//*[local-name()="ws_001_out_nfse_cod_validacao"])";
// Success and failure of a cancellation are both read from this one element; the value decides,
// not its presence.
constexpr const char* kXPathCodigoRetornoCancelamento = R"(//*[local-name()="ws_002_out_codigo_retorno"])";

// The placeholders of the generated send document that the login fills.
constexpr const char* kMarcaSenha = "<ws_001_in_prest_ws_senha>?</ws_001_in_prest_ws_senha>";
// The markers are searched as literal text, "?" included. An attribute or a space inside the
// generated element would keep it from being filled.
constexpr const char* kMarcaInscricao = "<ws_001_in_prest_insc_seq>?</ws_001_in_prest_insc_seq>";
constexpr const char* kMarcaToken = "<ws_001_in_prest_ws_token>?</ws_001_in_prest_ws_token>";

// aValor goes in as it comes, without escaping.
std::string Elemento(const std::string& aTag, const std::string& aValor) {
    return "<" + aTag + ">" + aValor + "</" + aTag + ">";
}

}  // namespace

void TkvoSIAPPACollection::RegisterItems() {
    // The base goes first: kTabela replaces entries that must already be registered.
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSIAPPACollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSIAPPACollection>(kSIAPPACollectionName);
}

// ---- token and login -------------------------------------------------------------------------

std::string OpcaoExecucaoSiappa(TkvoCustomNFSe& aEngine) { return aEngine.Ambiente() == akProducao ? "D" : "T"; }

std::string ObterTokenSiappa(TkvoCustomNFSe& aEngine, const std::string& aInscricaoSequencial,
                             const std::string& aSenha, const std::string& aCnpj) {
    // The values fill the template by position: inscrição sequencial, CNPJ, password, execution
    // option. The first three are escaped because they are free text, and a password such as "a&b"
    // would otherwise break the document.
    const std::string pedido =
        PreencherModelo(aEngine, "GerarToken.xml",
                        {XmlEscape(aInscricaoSequencial), XmlEscape(aCnpj), XmlEscape(aSenha), OpcaoExecucaoSiappa(aEngine)});
    // The default namespace declaration is taken out of the answer before the token is looked up.
    // The match is literal, leading space included.
    const std::string resposta = rtl::StringReplace(
        aEngine.SendBySOAP(aEngine, ssnOther, pedido, "NFSeObterToken", "", ""), " xmlns=\"issqnwebev3v2\"", "",
        rtl::rfReplaceAll);
    return TokenDaResposta(resposta, "Ws_000_out_token");
}

TkvoLoginSiappa LoginSiappa(TkvoCustomNFSe& aEngine, const std::string& aExtras, const std::string& aCnpj,
                            TkvoSegredosRequisicao& aSegredos) {
    std::string senha;
    std::string inscricao;
    // Whatever GetExtraParam raises is turned into the login message, so the caller gets one
    // exception type for a bad login.
    try {
        senha = rtl::Trim(GetExtraParam(aExtras, "Senha", true));
        inscricao = rtl::Trim(GetExtraParam(aExtras, "InscricaoSequencial", true));
    } catch (const std::exception&) {
        throw EkvoNFSeCheckParams(kMensagemLogin);
    }
    // Blank values count as missing: a "Senha" of three spaces is trimmed to an empty text and
    // refused here, before anything is posted.
    if (senha.empty() || inscricao.empty()) throw EkvoNFSeCheckParams(kMensagemLogin);
    // A token request that fails raises its own cause: the login was given, so the login
    // message would send the caller looking in the wrong place.
    const std::string token = ObterTokenSiappa(aEngine, inscricao, senha, aCnpj);
    // The raw values were needed for the token request only; from here on the builders work with
    // what Registrar returned. The order must follow the fields of TkvoLoginSiappa: all three are
    // strings, so a swap would compile and send the password as the login.
    return {aSegredos.Registrar(inscricao), aSegredos.Registrar(senha), aSegredos.Registrar(token)};
}

// ---- generation and signing ------------------------------------------------------------------

void TkvoGerarXMLPorRQ4_Siappa::TratarXmlGerado(TkvoCustomNFSe* Visitor, std::string& Xml) {
    // Opening and closing tags are renamed apart because each search includes the angle brackets.
    // AntesEnvio later looks for the CNPJ under the renamed element, so a document that skips this
    // step is refused there.
    Xml = rtl::StringReplace(Xml, "<ws_gera_nfse_token>", "<ws_gera_nfse_token.Execute>", rtl::rfReplaceAll);
    Xml = rtl::StringReplace(Xml, "</ws_gera_nfse_token>", "</ws_gera_nfse_token.Execute>", rtl::rfReplaceAll);
    TkvoGerarXMLPorRQ4_Abrasf22::TratarXmlGerado(Visitor, Xml);
}

void TkvoAssinar_ProxyNFSeSiappa::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls TkvoCollectionItem directly, past the parent class, so none of the parent's own
    // execution runs.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    // The command belongs to the engine, so its "XML" has to be set before each run and its
    // response read right after it.
    TkvoCollectionItem& corrigir = engine.Comando("CorrigirXml");
    corrigir.Parametros().SetParametroByName("XML", Parametros().LoadParam("XML", true, ""));
    corrigir.Execute(&engine);
    SetResponse(TratarValorXml(CompactXmlText(corrigir.Response()), engine.RemoverAcentos()));
}

// ---- send ------------------------------------------------------------------------------------

void TkvoEnviarLoteRPSSiappa::RegisterParams() {
    TkvoEnviarLoteRPSAbrasf22::RegisterParams();
    // The login travels in this parameter; LoginSiappa cannot find it elsewhere.
    Parametros().Add("Extras");
}

std::string TkvoEnviarLoteRPSSiappa::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // Accents are removed whatever the engine's setting says; the cancellation, by contrast,
    // follows RemoverAcentos.
    std::string xml = TratarValorXml(Parametros().LoadParam("XML", false, ""), true);
    std::string cnpj;
    // The token is requested for the prestador named in the document, not for the engine's CNPJ as
    // in the query and the cancellation. If the element is absent, the CNPJ goes on empty.
    TryGetXPathValue(xml, R"(//*[local-name()="ws_001_in_prest_cnpj"])", cnpj);
    // The token's place is checked before a token is asked for: a send never goes out without it.
    if (xml.find(kMarcaToken) == std::string::npos)
        throw EkvoNFSeException(std::string("Não foi possível incluir o token na requisição: a tag ") +
                                "<ws_001_in_prest_ws_token> não foi encontrada.");
    const TkvoLoginSiappa login = LoginSiappa(Visitor, extras, cnpj, Segredos());
    // The whole element is searched and rewritten, not just the "?", so a question mark in a
    // service description is left alone.
    xml = rtl::StringReplace(xml, kMarcaSenha, Elemento("ws_001_in_prest_ws_senha", login.Senha), rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, kMarcaInscricao, Elemento("ws_001_in_prest_insc_seq", login.InscricaoSequencial),
                             rtl::rfReplaceAll);
    xml = rtl::StringReplace(xml, kMarcaToken, Elemento("ws_001_in_prest_ws_token", login.Token), rtl::rfReplaceAll);
    // Only production needs a change, from "T" to "D". In homologation the option stays as it was
    // generated.
    if (Visitor.Ambiente() == akProducao)
        xml = rtl::StringReplace(xml, "<ws_001_in_opcao_execucao>T</ws_001_in_opcao_execucao>",
                                 "<ws_001_in_opcao_execucao>D</ws_001_in_opcao_execucao>", rtl::rfReplaceAll);
    // Line breaks become spaces before the envelope is added, so only the document is flattened
    // and the envelope keeps its own layout.
    xml = rtl::StringReplace(PrepararXmlResposta(Visitor, xml), "\r\n", " ", rtl::rfReplaceAll);
    return EnvelopeXml(Visitor, xml);
}

std::string TkvoEnviarLoteRPSSiappa::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string codigo;
    TryGetXPathValue(RemoveCData(Xml), kXPathCodigoValidacao, codigo);
    return codigo;
}

void TkvoEnviarLoteRPSSiappa::ProcessarRetornoEnvio(const std::string& XmlEnvio, const std::string& Resposta) {
    // The pointers are recorded only if this test holds, and it needs a validation code that is
    // neither empty nor "0". The carriage return reference is removed first: "0&#xD;" could
    // otherwise differ from "0" and pass for an accepted send.
    GravarPonteirosSeAceito(XmlEnvio, [&] {
        std::string codigo;
        TryGetXPathValue(rtl::StringReplace(Resposta, "&#xD;", "", rtl::rfReplaceAll), kXPathCodigoValidacao, codigo);
        return !codigo.empty() && codigo != "0";
    });
}

// Leaves exactly one entry in the list, the prestador's CNPJ. The path requires the CNPJ directly
// inside the Sdt element of the renamed operation, and a document without it raises an exception
// instead of going on with an empty list.
void TkvoEnviarLoteRPSSiappa::AntesEnvio(const std::string& XmlEnvio, rtl::TStringList& Lista) {
    Lista.Clear();
    std::string cnpj;
    if (!TryGetXPathValue(XmlEnvio,
                          R"(//*[local-name()="ws_gera_nfse_token.Execute"]/*[local-name()="Sdt_ws_001_in_gera_nfse_token"])"
                          R"(/*[local-name()="ws_001_in_prest_cnpj"])",
                          cnpj))
        throw EkvoNFSeException(
            "Erro ao processar o retorno do envio: não foi possível encontrar o CNPJ do prestador no XML de envio");
    Lista.Add(cnpj);
}

// ---- query and cancellation -----------------------------------------------------------------

void TkvoConsultarNFSeSiappa::RegisterParams() {
    TkvoConsultarNFSeAbrasf::RegisterParams();
    Parametros().Add("Extras");
}

std::string TkvoConsultarNFSeSiappa::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        const std::string extras = Parametros().LoadParam("Extras", false, "");
        const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
        const std::string cnpj = Visitor.CNPJ();
        const TkvoLoginSiappa login = LoginSiappa(Visitor, extras, cnpj, Segredos());
        // Trims and escapes at once, so the values read through it go into the template as they
        // are; escaping them again would turn "&amp;" into "&amp;amp;".
        const auto extra = [&](const char* aChave) { return XmlEscape(rtl::Trim(GetExtraParam(extras, aChave, true))); };
        const std::string preNota = extra("CodigoPreNota");
        const std::string email = extra("EnvioEmail");
        const std::string atividade = extra("CodigoAtividade");
        const std::string mes = extra("MesNFSe");
        const std::string ano = extra("AnoNFSe");
        // The template is filled by position, and here the year comes before the month, while
        // "CancelarNfse.xml" takes the month first. The number and the CNPJ are still raw at this
        // point and are escaped in the list; the login values are passed as LoginSiappa returned
        // them.
        return PrepararXmlResposta(
            Visitor, PreencherModelo(Visitor, RetornaNomeTemplate(),
                                     {login.InscricaoSequencial, XmlEscape(cnpj), login.Senha, login.Token, ano, mes,
                                      XmlEscape(numero), "10", atividade, preNota, email, OpcaoExecucaoSiappa(Visitor)}));
    });
}

std::string TkvoConsultarNFSeSiappa::ObterIdentificadorEnvio(const std::string& Xml) {
    // The request may sit in the envelope as CDATA or as escaped text, so both layers are undone
    // before the tag is searched.
    return ExtractTagValue("ws_003_in_nfse_numero", UnwrapEmbeddedXml(RemoveCData(Xml)));
}

void TkvoCancelarNFSeSiappa::RegisterParams() {
    // Goes straight to TkvoSOAPItem, past the ABRASF cancellation, so that class's own parameters
    // are not registered; the names below are what this request uses.
    TkvoSOAPItem::RegisterParams();
    for (const char* nome : {"NumeroNFSe", "CodigoNota", "CodigoAtividade", "Mes", "Ano", "Extras"})
        Parametros().Add(nome);
}

std::string TkvoCancelarNFSeSiappa::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string extras = Parametros().LoadParam("Extras", false, "");
    // The values come out already escaped, so the template list below must not escape them a
    // second time.
    const auto parametro = [&](const char* aNome) { return XmlEscape(Parametros().LoadParam(aNome, true, "")); };
    const std::string numero = parametro("NumeroNFSe");
    const std::string nota = parametro("CodigoNota");
    const std::string atividade = parametro("CodigoAtividade");
    const std::string mes = parametro("Mes");
    const std::string ano = parametro("Ano");
    const std::string cnpj = Visitor.CNPJ();
    // The parameters are read before this call, so an exception from one of them comes before any
    // token is requested. Unlike in the query, the login is made outside the MontarRequisicao
    // block.
    const TkvoLoginSiappa login = LoginSiappa(Visitor, extras, cnpj, Segredos());
    return MontarRequisicao([&] {
        // Filled by position: activity, note code, month, year. The last two are in the opposite
        // order to the query.
        const std::string xml = PreencherModelo(Visitor, "CancelarNfse.xml",
                                                {login.InscricaoSequencial, XmlEscape(cnpj), login.Senha, login.Token,
                                                 numero, "10", atividade, nota, mes, ano, OpcaoExecucaoSiappa(Visitor)});
        return TratarValorXml(PrepararXmlResposta(Visitor, xml), Visitor.RemoverAcentos());
    });
}

std::string TkvoCancelarNFSeSiappa::ComandoIdentificadorCancelamento() const {
    return R"(//*[local-name()="ws_002_in_nfse_numero"])";
}

// ---- print -------------------------------------------------------------------------------------

std::string TkvoObterLinkImpressaoSiappa::ExtrairLink(const std::string& Xml) {
    // Renaming the send's link element to the query's lets ComandoLink and NomeTagLink name a
    // single tag and still serve both answers. The bare name is replaced, so opening and closing
    // tags change together.
    return TkvoObterLinkImpressao::ExtrairLink(rtl::StringReplace(
        UnwrapEmbeddedXml(Xml), "ws_001_out_nfse_url_emissao", "ws_003_out_nfse_url_emissao", rtl::rfReplaceAll));
}

std::string TkvoGerarRegisterXmlNFSeSiappa::GerarRegisterXmlModoNfse(TkvoCustomNFSe& Visitor, const std::string& Xml,
                                                                      const std::string& RpsLogEnvio) {
    // A send answer is recognised by its response element, which can arrive as escaped text and is
    // unwrapped for this test only; the base class receives Xml as it came.
    if (ExisteNoXml(UnwrapEmbeddedXml(Xml), R"(//*[local-name()="ws_gera_nfse_token.ExecuteResponse"])"))
        throw EkvoNFSeImpressaoException(
            "Não é possível imprimir uma NFSe utilizando o xml de retorno do envio, utilize o xml da consulta de NFSe "
            "por RPS");
    return TkvoGerarRegisterXmlNFSeAbrasf::GerarRegisterXmlModoNfse(Visitor, Xml, RpsLogEnvio);
}

// ---- unified commands ------------------------------------------------------------------------

void TkvoConsultarNota_ProxyNFSeSiappa::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The parent's query flow is bypassed; the work is done by "ConsultarNFSe" below.
    TkvoCollectionItem::InternalExecute(Visitor);
    TkvoCustomNFSe& engine = EngineDoComando(Visitor);
    TkvoCollectionItem& consultar = engine.Comando("ConsultarNFSe");
    // Must come before Execute: the Extras hold the login and the other keys that the query reads.
    RepassarExtras(*this, consultar);
    consultar.Parametros().SetParametroByName("NumeroNFSe", Parametros().LoadParam("NumeroNota", true, ""));
    consultar.Execute(&engine);
    std::string resposta = consultar.Response();
    // The provider writes the detailed description unescaped; an empty one has nothing to escape.
    const std::string descricao = ExtractTagValue("ws_003_out_nfse_desc_detalhada", resposta);
    // The replacement goes by text, not by element: "Pintura & reforma" becomes "Pintura &amp;
    // reforma" wherever it appears in the answer. A description without special characters is
    // replaced by itself.
    if (!descricao.empty())
        resposta = rtl::StringReplace(resposta, descricao, XmlEscape(descricao), rtl::rfReplaceAll);
    SetResponse(resposta);
}

void TkvoCancelarNota_ProxyNFSeSiappa::ObterParametros(TkvoCustomNFSe& Visitor) {
    TkvoCollectionItem& cancelar = Visitor.Comando(NomeComandoCancelamento());
    TkvoParams& parametros = cancelar.Parametros();
    RepassarExtras(*this, cancelar);
    // The key parts are taken by position, and the activity comes before the note code. With
    // "123_45_678_03_2024" the number is 123, the activity 45 (index 1), the note code 678 (index
    // 2), the month 03 and the year 2024.
    parametros.SetParametroByName("NumeroNFSe", ObterValorChave(0));
    parametros.SetParametroByName("CodigoNota", ObterValorChave(2));
    parametros.SetParametroByName("CodigoAtividade", ObterValorChave(1));
    parametros.SetParametroByName("Mes", ObterValorChave(3));
    parametros.SetParametroByName("Ano", ObterValorChave(4));
}

std::string TkvoCancelarNota_ProxyNFSeSiappa::XmlSelectCancelamentoSucesso() const {
    return kXPathCodigoRetornoCancelamento;
}

std::string TkvoCancelarNota_ProxyNFSeSiappa::XmlSelectCancelamentoFalha() const {
    return kXPathCodigoRetornoCancelamento;
}

std::string TkvoCancelarNota_ProxyNFSeSiappa::XmlSelectMotivoFalhaCancelamento() const {
    return R"(//*[local-name()="ws_002_out_msg_retorno"])";
}

// Together with CancelamentoFalha this gives three outcomes: "0" is a success, another code such
// as "5" is a failure, and an answer without the element is neither, since both methods return
// false.
bool TkvoCancelarNota_ProxyNFSeSiappa::CancelamentoSucesso(const std::string& Xml) {
    std::string codigo;
    return TryGetXPathValue(Xml, XmlSelectCancelamentoSucesso(), codigo) && codigo == "0";
}

bool TkvoCancelarNota_ProxyNFSeSiappa::CancelamentoFalha(const std::string& Xml) {
    std::string codigo;
    return TryGetXPathValue(Xml, XmlSelectCancelamentoFalha(), codigo) && codigo != "0";
}

std::string TkvoEnviarSincrono_ProxyNFSeSiappa::ComandoListaErroEnvio() const {
    // The comparison is between texts, so only an exact "0" is left out. Without the condition,
    // the return code of a successful send would be listed as an error.
    return R"(//*[local-name()="Sdt_ws_001_out_gera_nfse_token"]/*[local-name()="ws_001_out_codigo_retorno"][.!="0"])";
}

std::string TkvoEnviarSincrono_ProxyNFSeSiappa::ComandoLoteNotas() const {
    // The number "0" of a send that issued nothing is filtered out here, so it is not taken for an
    // NFS-e.
    return R"(//*[local-name()="Sdt_ws_001_out_gera_nfse_token"]/*[local-name()="ws_001_out_nfse_numero"][.!="0"])";
}

}  // namespace kvo::kvoSIAPPACollection
