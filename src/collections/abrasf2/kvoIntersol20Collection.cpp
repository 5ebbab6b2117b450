/*
 * Connects the INTERSOL20 provider to the national NFS-e commands. The sending, querying and
 * cancelling commands build an address, hand the request to the shared TkvoRestIntersol20 instance
 * and pass the body that comes back to one of the static readers of TkvoIntersol20Item. Each
 * reader works in the same order: blank or non-JSON text first, then parsing, then the provider's
 * error object, and only then the fields of a normal answer. Whatever the outcome, the caller
 * receives text in the unified XML layout or an exception. Cancellation also signs its JSON body
 * and sends the signature in a header.
 */
#include "collections/abrasf2/kvoIntersol20Collection.h"

#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "framework/kvoCollectionUtils.h"
#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "engine/kvoSignerX.h"
#include "platform/baltrix/baltrix.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoIntersol20Collection {

using kvoNFSeException::EkvoNFSeException;
using kvoNFSeException::EkvoNFSeOperacaoIndisponivelException;

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kEmProcessamento = "NFS-e ainda em processamento na ADN, aguarde novo retorno.";
constexpr const char* kEventoRejeitado =
    "O evento de cancelamento foi rejeitado ou retornou erro na ADN. Consulte a NFS-e para mais detalhes.";
constexpr const char* kRespostaVazia =
    "O webservice do Intersol retornou uma resposta vazia (sem JSON e sem XML). Isso normalmente indica um erro "
    "HTTP sem corpo (ex.: chave de acesso inexistente, falha de autenticação/assinatura) -- o status HTTP não fica "
    "disponível aqui para diferenciar os casos. Confira diretamente com o Intersol o resultado da operação antes de "
    "tentar novamente. Ver docs/superpowers/specs/2026-08-17-intersol20-design.md, Addendum 2026-08-19b, achado I5.";

// Pairs a command name with the class that serves it. Both signing names lead to the same signer,
// so a change to its settings reaches direct and proxy signing alike.
constexpr std::array kTabela{
    Substitui<TkvoAssinar_Intersol20_SignerX>("AssinarXML"),
    Substitui<TkvoAssinar_Intersol20_SignerX>("AssinarXML_ViaProxy"),
    Substitui<TkvoEnviarDpsIntersol20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeIntersol20>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsIntersol20>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarLoteRpsIntersol20>("ConsultarLoteRPS"),
    Substitui<TkvoCancelarNFSeIntersol20>("CancelarNFSe"),
};

// CompressXML runs on the template before it is filled, so it does not touch the values. Values go
// in by position; plain text must be escaped by the caller, because some values are XML fragments
// that have to stay as markup.
std::string Preencher(TkvoCustomNFSe& aVisitor, const std::string& aNome, const std::vector<std::string>& aValores) {
    return PreencherTemplate(aNome, TkvoCustomNFSe::CompressXML(aVisitor.LoadTemplate(aNome)), aValores);
}

// All member reads go through here, so a literal "null" counts as absent and the empty() and
// IsBlank() fallbacks further down take over.
std::string Membro(const Json& aNo, const char* aNome) {
    return TkvoIntersol20Item::NuloParaVazio(TextoMembroJson(aNo, aNome));
}

// Gives null when aNo is no object, the member is absent or it holds another type. The pointer
// refers into aNo, so it is valid only while that document lives.
const Json* Objeto(const Json& aNo, const char* aNome) {
    if (!aNo.is_object()) return nullptr;
    const auto it = aNo.find(aNome);
    return it != aNo.end() && it->is_object() ? &*it : nullptr;
}

std::string MensagemRetorno(TkvoCustomNFSe& aVisitor, const std::string& aCodigo, const std::string& aMensagem) {
    return Preencher(aVisitor, "MensagemRetorno.xml", {XmlEscapeBasic(aCodigo), XmlEscapeBasic(aMensagem)});
}

// Two templates nested: the message is escaped inside MensagemRetorno and then inserted as
// finished XML. Escaping it again here would turn its tags into text.
std::string TextoErro(TkvoCustomNFSe& aVisitor, const std::string& aCodigo, const std::string& aMensagem) {
    return Preencher(aVisitor, "RetornoErro.xml", {MensagemRetorno(aVisitor, aCodigo, aMensagem)});
}

// Turns the parser's exception into the module's own type, so callers see one kind of failure for
// malformed JSON.
Json LerJson(const std::string& aResposta) {
    try {
        return Json::parse(aResposta);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro inesperado ao obter o XML de Resposta. %s", {rtl::ExceptionMessage(e)});
    }
}

}  // namespace

void TkvoIntersol20Collection::RegisterItems() {
    // The national items go in first and the table after them, so that the names in kTabela end up
    // with the Intersol20 classes.
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterIntersol20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoIntersol20Collection>(kIntersol20CollectionName);
}

TkvoRestIntersol20& TkvoRestIntersol20::Instancia() {
    // Built on the first call and shared by every command whose Nacional() returns it, so state
    // added to this class would be shared between them too.
    static TkvoRestIntersol20 item;
    return item;
}

// ---- answers -------------------------------------------------------------------------------

std::string TkvoIntersol20Item::NuloParaVazio(const std::string& Texto) {
    // The comparison ignores case and outer blanks, so " NULL " gives an empty string, while other
    // text keeps its blanks.
    return rtl::SameText(rtl::Trim(Texto), "null") ? std::string() : Texto;
}

std::string TkvoIntersol20Item::RemoverDeclaracaoXml(const std::string& Texto) {
    const std::string texto = rtl::Trim(Texto);
    // For <?xml version="1.0"?> <NFSe/> the cut starts two characters after the position of "?>"
    // and the trim leaves <NFSe/>. A declaration that is never closed stays in the text.
    const size_t fim = texto.find("?>");
    if (rtl::StartsText("<?xml", texto) && fim != std::string::npos) return rtl::Trim(texto.substr(fim + 2));
    return texto;
}

bool TkvoIntersol20Item::TratarRespostaSemJson(TkvoCustomNFSe& Visitor, const std::string& Resposta,
                                               std::string& Texto) {
    // The trimmed copy serves only the tests; text that is passed on goes out as it was received.
    const std::string resposta = rtl::Trim(Resposta);
    if (resposta.empty()) {
        Texto = TextoErro(Visitor, "RESPOSTA_VAZIA", kRespostaVazia);
        return true;
    }
    // Only an opening brace counts as JSON. XML, HTML or a JSON array is handed back as the final
    // text, and this also ensures that the documents parsed afterwards are objects.
    if (!rtl::StartsStr("{", resposta)) {
        Texto = Resposta;
        return true;
    }
    return false;
}

bool TkvoIntersol20Item::TratarErroJson(TkvoCustomNFSe& Visitor, const Json& Json, std::string& Texto) {
    // The presence of codigo_erro alone marks an error object; without it the caller goes on
    // reading the answer as a normal one.
    const std::string codigo = Membro(Json, "codigo_erro");
    if (codigo.empty()) return false;
    std::string mensagem = Membro(Json, "mensagem");
    const std::string detalhes = Membro(Json, "detalhes");
    // The details are appended only when they add something: "Falha" with details "falha" stays
    // "Falha", with details "CNPJ" it becomes "Falha - CNPJ".
    if (!detalhes.empty() && !rtl::SameText(detalhes, mensagem)) mensagem += " - " + detalhes;
    const auto erros = Json.find("erros");
    // A filled list takes precedence: each entry becomes its own message inside one RetornoErro,
    // and the top-level code and message are then not used. An absent, empty or non-array list
    // falls back to that single pair.
    if (erros != Json.end() && erros->is_array() && !erros->empty()) {
        std::string lista;
        for (const auto& item : *erros) lista += MensagemRetorno(Visitor, Membro(item, "codigo"), Membro(item, "mensagem"));
        Texto = Preencher(Visitor, "RetornoErro.xml", {lista});
    } else {
        Texto = TextoErro(Visitor, codigo, mensagem);
    }
    return true;
}

std::string TkvoIntersol20Item::MontarRespostaEnvioIntersol20(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    std::string texto;
    if (TratarRespostaSemJson(Visitor, Resposta, texto)) return texto;
    const Json json = LerJson(Resposta);
    if (TratarErroJson(Visitor, json, texto)) return texto;
    const std::string protocolo = Membro(json, "numero_protocolo");
    // The note's XML is considered only when there is no protocol number. With a protocol the
    // answer is reported as still in processing, and the caller has to query later.
    if (protocolo.empty()) {
        const std::string xml = RemoverDeclaracaoXml(Membro(json, "xml_nota"));
        if (!xml.empty()) return xml;
    }
    return Preencher(Visitor, "EnviarLoteRpsResposta.xml",
                     {XmlEscapeBasic(protocolo), XmlEscapeBasic(Membro(json, "numero_nota")),
                      XmlEscapeBasic(Membro(json, "chave_acesso")), kEmProcessamento});
}

std::string TkvoIntersol20Item::MontarRespostaConsultaIntersol20(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // Each return of this reader passes through this wrapper, errors included, so callers can
    // expect the same root for success and failure.
    auto envolver = [&](const std::string& aConteudo) { return Preencher(Visitor, "ConsultarLoteDps.xml", {aConteudo}); };
    std::string texto;
    if (TratarRespostaSemJson(Visitor, Resposta, texto)) return envolver(texto);
    const Json json = LerJson(Resposta);
    if (TratarErroJson(Visitor, json, texto)) return envolver(texto);

    const Json* nota = Objeto(json, "nota");
    const Json* protocolo = Objeto(json, "protocolo");
    std::string xml = Membro(json, "xml_nota");
    // The XML may come at the top level or inside "nota"; the top level wins and the nested one is
    // read only when the first is blank.
    if (IsBlank(xml) && nota != nullptr) xml = Membro(*nota, "xml_nota");
    // The note is embedded in the wrapper below, and an XML declaration is allowed only at the
    // very start of a document.
    xml = RemoverDeclaracaoXml(xml);
    if (nota == nullptr && xml.empty()) return envolver(TextoErro(Visitor, "EM_PROCESSAMENTO", kEmProcessamento));

    // Empty object used for an absent note or protocol, so the reads below need no null checks. It
    // is static and const, which lets n and p be plain references without copying.
    static const Json kVazio = Json::object();
    const Json& n = nota != nullptr ? *nota : kVazio;
    const Json& p = protocolo != nullptr ? *protocolo : kVazio;
    std::string chave = Membro(n, "chave_acesso");
    if (IsBlank(chave)) chave = Membro(json, "chave_acesso");
    const std::string statusProtocolo = Membro(p, "status");
    // A rejected protocol counts only while there is no XML; a note that was delivered is returned
    // even then. The status itself becomes the error code, so "rejeitado" is reported as
    // REJEITADO.
    if (xml.empty() && rtl::SameText(statusProtocolo, "rejeitado")) {
        std::string mensagem = Membro(p, "mensagem_retorno");
        if (mensagem.empty()) mensagem = "A DPS foi rejeitada pela ADN. Consulte o protocolo para mais detalhes.";
        return envolver(TextoErro(Visitor, rtl::UpperCase(statusProtocolo), mensagem));
    }
    // The order of these names is the order of the values given to DadosConsulta.xml: the key,
    // nine note fields and four protocol fields, 14 in all. Counting from zero, the note's status
    // is value 4 and the protocol's is value 11. Inserting a name shifts all later ones, so the
    // template must change with it.
    std::vector<std::string> dados{chave};
    for (const char* nome : {"numero", "serie_dps", "numero_dps", "status", "codigo_situacao_nfse", "data_emissao",
                             "data_cancelamento", "prestador_cpf_cnpj", "prestador_inscricao_municipal"})
        dados.push_back(Membro(n, nome));
    for (const char* nome : {"numero_protocolo", "status", "mensagem_retorno", "data_protocolo"})
        dados.push_back(Membro(p, nome));
    // Escapes the fields in one pass; the note's XML is kept out of this list because it must stay
    // markup.
    for (std::string& valor : dados) valor = XmlEscapeBasic(valor);
    return envolver(xml + Preencher(Visitor, "DadosConsulta.xml", dados));
}

std::string TkvoIntersol20Item::MontarRespostaCancelamentoIntersol20(TkvoCustomNFSe& Visitor,
                                                                    const std::string& Resposta) {
    std::string texto;
    if (TratarRespostaSemJson(Visitor, Resposta, texto)) return texto;
    const Json json = LerJson(Resposta);
    if (TratarErroJson(Visitor, json, texto)) return texto;
    const std::string status = Membro(json, "status");
    // Refusal of the request itself, tested before the state of the event, which is reported
    // separately in status_evento.
    if (rtl::SameText(status, "NOK")) {
        const std::string descricao = Membro(json, "descricao");
        return TextoErro(Visitor, rtl::UpperCase(status), descricao.empty() ? kEventoRejeitado : descricao);
    }
    const std::string statusEvento = Membro(json, "status_evento");
    // This list decides what counts as a failed event; a status outside it goes on to the event
    // template. The provider's code and message are preferred, and without them "erro" is reported
    // as code ERRO with the standard rejection text.
    for (const char* falha : {"rejeitado", "erro", "erro_reprocessamento"}) {
        if (!rtl::SameText(statusEvento, falha)) continue;
        const std::string codigo = Membro(json, "codigo_retorno");
        const std::string mensagem = Membro(json, "mensagem_retorno");
        return TextoErro(Visitor, codigo.empty() ? rtl::UpperCase(statusEvento) : codigo,
                         mensagem.empty() ? kEventoRejeitado : mensagem);
    }
    std::string data = Membro(json, "data_hora_processamento");
    // The processing time is preferred, and the event's own time fills in when it is blank.
    if (IsBlank(data)) data = Membro(json, "data_hora_evento");
    return Preencher(Visitor, "Evento.xml",
                     {XmlEscapeBasic(data), "Evento de cancelamento registrado com sucesso. Consulte a NFS-e para "
                                            "verificar o status do cancelamento."});
}

std::string TkvoIntersol20Item::MontarJsonCancelamento(const std::string& Codigo, const std::string& Motivo) {
    // The match is exact: "1" gives erro_na_emissao and "2" gives servico_nao_prestado, while
    // "01", an empty code or any other value gives outros.
    const char* palavra = Codigo == "1" ? "erro_na_emissao" : Codigo == "2" ? "servico_nao_prestado" : "outros";
    return rtl::Format(R"({"tipo_evento":"cancelamento","codigo_motivo_cancelamento":"%s","descricao_motivo_cancelamento":"%s"})",
                       {palavra, JsonEscape(Motivo)});
}

std::string TkvoIntersol20Item::MontarXmlCancelamento(const std::string& ChaveAcesso, const std::string& Codigo,
                                                      const std::string& Motivo) {
    // This XML is not what goes to the provider: TkvoCancelarNFSeIntersol20::EnviarSOAP reads the
    // three elements back by name to build the JSON, so renaming one here breaks that reading.
    return rtl::Format("<CancelarNfseEnvio><ChaveAcesso>%s</ChaveAcesso><CodigoCancelamento>%s</CodigoCancelamento>"
                       "<MotivoCancelamento>%s</MotivoCancelamento></CancelarNfseEnvio>",
                       {XmlEscape(ChaveAcesso), XmlEscape(Codigo), XmlEscape(Motivo)});
}

// ---- commands ------------------------------------------------------------------------------

void TkvoAssinar_Intersol20_SignerX::ConfigurarAssinador(TkvoSignerX& Signer, TkvoCustomNFSe& Visitor) {
    // The national settings are applied first so that the ones below replace them; calling the
    // base last could undo them.
    TkvoAssinar_NFSeNacional_SignerX::ConfigurarAssinador(Signer, Visitor);
    Signer.SetDadosAdicionais(daNenhum);
    Signer.SetElementName(R"(//*[local-name()="infDPS"])");
    Signer.SetSecurityType(stXMLExclSecurity);
    Signer.SetTransformacoesPermitidas(tpC14N);
    Signer.SetSignatureAlgorithm(saRSA_SHA256);
    Signer.SetDigestAlgorithm(daSHA256);
}

std::string TkvoEnviarDpsIntersol20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    // The signed XML is the request body as it stands, with no envelope around it.
    const std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "");
    return TkvoIntersol20Item::MontarRespostaEnvioIntersol20(
        Visitor, Nacional().SendByRest(Visitor, "POST", url, "application/xml", Xml, ExtrasNacional()));
}

std::string TkvoConsultarNFSeIntersol20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& /*Xml*/) {
    // NumeroNFSe is mandatory and becomes the last segment of the address. The Xml argument is not
    // used, since the query is a GET with an empty body.
    const std::string chave = kvo::SegmentoUrl("NumeroNFSe", Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string url = Visitor.GetEnviarAddress(ssnConsultarNfse, "") + "/" + chave;
    return TkvoIntersol20Item::MontarRespostaConsultaIntersol20(
        Visitor, Nacional().SendByRest(Visitor, "GET", url, "application/json", "", ExtrasNacional()));
}

std::string TkvoConsultarNFSePorRpsIntersol20::EnviarSOAP(TkvoCustomNFSe& /*Visitor*/, const std::string& /*Xml*/) {
    throw EkvoNFSeOperacaoIndisponivelException("Consulta de NFS-e por RPS não disponível para o padrão Intersol20.");
}

void TkvoConsultarLoteRpsIntersol20::InternalExecute(TkvoCustomNFSe* Visitor) {
    // Calls the root item directly instead of the national batch query, because the whole cycle of
    // logging, request and response is done here. It stays outside the try, so its own failures
    // keep their type.
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        const std::string extras = ExtrasNacional();
        const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
        const std::string url =
            Visitor->GetEnviarAddress(ssnConsultarLoteRps, "") + "/" + kvo::SegmentoUrl("Protocolo", protocolo);
        // A GET has no body to record, so the protocol is logged as a small XML element. It is
        // written before the request, which leaves a trace even when the call fails.
        Visitor->Log(rtl::Format("<Protocolo>%s</Protocolo>", {XmlEscapeBasic(protocolo)}), "consultar_lote_rps_envio",
                     protocolo, "");
        const std::string unificada = TkvoIntersol20Item::MontarRespostaConsultaIntersol20(
            *Visitor, Nacional().SendByRest(*Visitor, "GET", url, "application/json", "", extras));
        Visitor->Log(unificada, "consultar_lote_rps_resposta", protocolo, "");
        SetResponse(unificada);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao consultar o lote (protocolo): " + rtl::ExceptionMessage(e));
    }
}

std::string TkvoCancelarNFSeIntersol20::MontarXMLEnvio(TkvoCustomNFSe& /*Visitor*/) {
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    // Only a fully empty motive gets the default. An empty cancellation code is let through and
    // later becomes "outros".
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    return TkvoIntersol20Item::MontarXmlCancelamento(Parametros().LoadParam("NumeroNFSe", true, ""),
                                                     Parametros().LoadParam("CodigoCancelamento", false, ""), motivo);
}

std::string TkvoCancelarNFSeIntersol20::ObterIdentificadorEnvio(const std::string& /*Xml*/) {
    return Parametros().LoadParam("NumeroNFSe", true, "");
}

std::string TkvoCancelarNFSeIntersol20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = Extras();
    std::string chave;
    std::string codigo;
    std::string motivo;
    TryGetXPathValue(Xml, R"(//*[local-name()="ChaveAcesso"])", chave);
    TryGetXPathValue(Xml, R"(//*[local-name()="CodigoCancelamento"])", codigo);
    TryGetXPathValue(Xml, R"(//*[local-name()="MotivoCancelamento"])", motivo);
    // NumeroNFSe is the source of the key in MontarXMLEnvio as well, so this fallback yields the
    // same value when the element is absent or empty.
    if (chave.empty()) chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string json = TkvoIntersol20Item::MontarJsonCancelamento(codigo, motivo);

    std::string assinatura;
    {
        // The signer lives only in this block, so it is destroyed before the request is sent.
        TkvoSignerX assinador;
        assinador.SetCaminhoCertificado(Visitor.CaminhoCertificado());
        assinador.SetSenhaCertificado(Visitor.SenhaCertificado());
        assinador.SetNomeCertificado(Visitor.NomeCertificado().Text());
        assinador.SetPinCodeCertificado(Visitor.PinCode());
        assinador.UsarLojaDoHost(Visitor.GetGov().Http());
        // The signature covers exactly these bytes, and the same string is posted below.
        // Reformatting or re-encoding json after this line would make the signature no longer
        // match the body.
        assinatura = assinador.AssinarCmsDetached(json);
    }
    // The key replaces a marker within the configured address, found in any letter case, instead
    // of being appended as in the queries.
    const std::string url = rtl::StringReplace(Visitor.GetEnviarAddress(ssnCancelarNfse, ""), ":chave_acesso",
                                               kvo::SegmentoUrl("ChaveAcesso", chave), rtl::rfIgnoreCase);
    return TkvoIntersol20Item::MontarRespostaCancelamentoIntersol20(
        Visitor, Nacional().SendByRest(Visitor, "POST", url, "application/json", json, extras, {}, {},
                                       {{"X-Evento-Assinatura", assinatura}}));
}

}  // namespace kvo::kvoIntersol20Collection
