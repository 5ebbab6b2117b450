#include "collections/abrasf2/kvoSigCorp20Collection.h"

#include <array>
#include <exception>

#include <nlohmann/json.hpp>

#include "collections/toolkit/kvoProviderToolkit.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSigCorp20Collection {

using kvoNFSeException::EkvoNFSeCheckParams;
using kvoNFSeException::EkvoNFSeException;

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kRaiz = "XmlRetorno";
constexpr const char* kCabecalhoCnpj = "X-NFSe-Prestador-CNPJ";

constexpr std::array kTabela{
    Substitui<TkvoEnviarDpsSigCorp20>("EnviarLoteRPS"),
    Substitui<TkvoConsultarNFSeAbrasfNaoDisponivel>("ConsultarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsAbrasfNaoDisponivel>("ConsultarNFSePorRPS"),
    Substitui<TkvoConsultarLoteSigCorp20>("ConsultarLoteRPS"),
    Substitui<TkvoCancelarNFSeAbrasfNaoDisponivel>("CancelarNFSe"),
    Substitui<TkvoObterLinkImpressaoSigCorp20>("ObterLinkImpressaoNfse"),
};

std::string Membro(const Json& aNo, const char* aNome) { return TextoMembroJson(aNo, aNome); }

const Json* Filho(const Json& aNo, const char* aNome) {
    if (!aNo.is_object()) return nullptr;
    const auto it = aNo.find(aNome);
    return it == aNo.end() ? nullptr : &*it;
}

// The items of the array aLista whose aMensagem is not empty: the first non-empty aCodigo among
// them, and their texts joined by " | ", each "[label] message" or the message alone.
struct Itens {
    std::string codigo;
    std::string descricao;
    bool algum = false;
};
Itens LerItens(const Json* aLista, const char* aCodigo, const char* aRotulo, const char* aMensagem) {
    Itens itens;
    if (aLista == nullptr || !aLista->is_array()) return itens;
    for (const Json& item : *aLista) {
        const std::string mensagem = Membro(item, aMensagem);
        if (mensagem.empty()) continue;
        if (itens.codigo.empty()) itens.codigo = Membro(item, aCodigo);
        const std::string rotulo = Membro(item, aRotulo);
        if (itens.algum) itens.descricao += " | ";
        itens.descricao += rotulo.empty() ? mensagem : "[" + rotulo + "] " + mensagem;
        itens.algum = true;
    }
    return itens;
}

std::string MontarListaMensagemRetorno(const std::string& aCodigo, const std::string& aDescricao,
                                       const std::string* aProtocolo) {
    std::string mensagem =
        rtl::Format(kFmtMensagemRetorno, {XmlEscapeBasic(aCodigo), XmlEscapeBasic(LimparDescricaoMensagem(aDescricao))});
    if (aProtocolo != nullptr) mensagem += "<Protocolo>" + XmlEscapeBasic(*aProtocolo) + "</Protocolo>";
    return rtl::Format(kFmtListaMensagemRetorno, {kRaiz, mensagem, kRaiz});
}

std::string RespostaJson(const Json& aJson) {
    if (const Json* lista = Filho(aJson, "message")) {
        const Itens itens = LerItens(lista, "codigo_erro", "codigo_erro", "mensagem_erro");
        std::string codigo = itens.codigo;
        if (codigo.empty()) codigo = Membro(aJson, "statusCode");
        if (codigo.empty()) codigo = "ERRO_VALIDACAO";
        std::string descricao = itens.descricao;
        if (!itens.algum) {
            const std::string erro = Membro(aJson, "error");
            descricao = erro.empty() ? Membro(aJson, "message") : erro + " - " + Membro(aJson, "message");
        }
        return MontarListaMensagemRetorno(codigo, descricao, nullptr);
    }
    if (!Membro(aJson, "type").empty() && Filho(aJson, "errors") != nullptr) {
        std::string titulo = Membro(aJson, "title");
        if (titulo.empty())
            titulo = "XML malformado, Content-Type invalido ou cabecalho obrigatorio ausente/invalido (HTTP 400).";
        return MontarListaMensagemRetorno("ERRO_VALIDACAO", titulo, nullptr);
    }
    if (const Json* no = Filho(aJson, "erro") ? Filho(aJson, "erro") : Filho(aJson, "erros")) {
        std::string codigo = Membro(*no, "codigo");
        std::string descricao = Membro(*no, "descricao");
        if (codigo.empty() && descricao.empty()) {
            codigo = "E999";
            descricao = "Erro desconhecido retornado pelo webservice (HTTP 400).";
        }
        return MontarListaMensagemRetorno(codigo, descricao, nullptr);
    }

    const std::string status = rtl::LowerCase(rtl::Trim(Membro(aJson, "status")));
    const std::string protocolo = Membro(aJson, "protocolo");
    if (status == "aprovado") {
        const std::string nfse = Membro(aJson, "nfse");
        if (IsBlank(nfse))
            return MontarListaMensagemRetorno("RESPOSTA_NAO_RECONHECIDA",
                                              "O webservice retornou status \"aprovado\" sem o campo \"nfse\" com o XML "
                                              "da nota. Entre em contato com o suporte técnico",
                                              nullptr);
        const std::string dados = "<Status>" + XmlEscapeBasic(status) + "</Status><Protocolo>" +
                                  XmlEscapeBasic(protocolo) + "</Protocolo><LinkImpressao>" +
                                  XmlEscapeBasic(Membro(aJson, "linkImpressao")) + "</LinkImpressao>";
        return rtl::StringReplace(RemoverDeclaracaoXml(nfse), "</NFSe>", dados + "</NFSe>",
                                  rtl::rfReplaceAll | rtl::rfIgnoreCase);
    }
    if (status == "em_processamento" || (status.empty() && !IsBlank(protocolo)))
        return MontarListaMensagemRetorno(
            "EM_PROCESSAMENTO", IsBlank(protocolo) ? "" : "NFS-e aceita para processamento pela ADN.", &protocolo);
    if (status == "rejeitado") {
        const Itens itens = LerItens(Filho(aJson, "motivos"), "codigo", "campo", "mensagem");
        std::string descricao = itens.descricao;
        if (descricao.empty()) descricao = Membro(aJson, "motivo");
        if (descricao.empty()) descricao = "Nota rejeitada sem motivo no retorno.";
        return MontarListaMensagemRetorno(itens.codigo.empty() ? "REJEITADO" : itens.codigo, descricao, &protocolo);
    }
    if (status == "recusada") {
        const std::string motivo = Membro(aJson, "motivo");
        return MontarListaMensagemRetorno("RECUSADA", motivo.empty() ? "Nota recusada pelo Ambiente Nacional (ADN)" : motivo,
                                          &protocolo);
    }
    if (status == "erro_interno") {
        const std::string mensagem = Membro(aJson, "mensagem");
        return MontarListaMensagemRetorno(
            "ERRO_INTERNO",
            mensagem.empty() ? "Falha tecnica no processamento da nota pelo webservice SIGCORP20 (erro_interno)." : mensagem,
            &protocolo);
    }
    const Json* erro = Filho(aJson, "error");
    const Json* dados = erro != nullptr ? Filho(*erro, "data") : nullptr;
    if (dados != nullptr && rtl::UpperCase(Membro(*dados, "status")) == "CANCELADO")
        return MontarListaMensagemRetorno("NFSE_CANCELADA", "NFS-e cancelada.", nullptr);
    return MontarListaMensagemRetorno(
        "RESPOSTA_NAO_RECONHECIDA",
        rtl::Format("O webservice do SIGCORP20 devolveu o status \"%s\", nao documentado no manual.", {status}), nullptr);
}

}  // namespace

void TkvoSigCorp20Collection::RegisterItems() {
    TkvoNacionalCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSigCorp20Collection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSigCorp20Collection>(kSigCorp20CollectionName);
}

// ---- answers and credentials ---------------------------------------------------------------

std::string LimparDescricaoMensagem(const std::string& Texto) {
    std::string texto = Texto;
    for (const auto& [de, para] : {std::pair{"</", " "}, std::pair{"<", " "}, std::pair{">", " "}, std::pair{"&", "e"}})
        texto = rtl::StringReplace(texto, de, para, rtl::rfReplaceAll);
    while (texto.find("  ") != std::string::npos) texto = rtl::StringReplace(texto, "  ", " ", rtl::rfReplaceAll);
    for (const auto& [de, para] : {std::pair{"( ", "("}, std::pair{" )", ")"}, std::pair{" ,", ","}, std::pair{" .", "."}})
        texto = rtl::StringReplace(texto, de, para, rtl::rfReplaceAll);
    return rtl::Trim(texto);
}

TkvoSigCorp20Item& TkvoSigCorp20Item::Instancia() {
    static TkvoSigCorp20Item item;
    return item;
}

std::string TkvoSigCorp20Item::MontarAuthorizationBasic(TkvoCustomNFSe& Visitor, const std::string& Extras) {
    std::string usuario = Visitor.InscricaoMunicipal();
    if (LerChaveNacional(Visitor, "SemMascaraIM", "") == "1") usuario = RemoveSpecialChars(usuario);
    const std::string senha = GetExtraParam(Extras, "Senha", true);
    return "Basic " + ObterGovUtils().EncodeBase64(rtl::Trim(usuario) + ":" + rtl::Trim(senha));
}

std::string TkvoSigCorp20Item::MontarRespostaSigCorp20(TkvoCustomNFSe& /*Visitor*/, const std::string& Resposta) {
    if (IsBlank(Resposta))
        return MontarListaMensagemRetorno(
            "RESPOSTA_VAZIA",
            "O webservice retornou uma resposta vazia -- normalmente indica falha de autenticacao HTTP Basic "
            "(Login/Senha) ou IM do cabecalho divergente do IM do prestador informado na DPS (HTTP 401/403).",
            nullptr);
    if (!rtl::StartsStr("{", rtl::Trim(Resposta))) return Resposta;
    Json json;
    try {
        json = Json::parse(Resposta);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro inesperado ao obter o XML de Resposta. %s", {rtl::ExceptionMessage(e)});
    }
    return RespostaJson(json);
}

// ---- commands ------------------------------------------------------------------------------

std::string TkvoEnviarDpsSigCorp20::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string autorizacao = TkvoSigCorp20Item::MontarAuthorizationBasic(Visitor, ExtrasNacional());
    const std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "");
    std::string numero;
    TryGetXPathValue(Xml, R"(//*[local-name()="infDPS"]/*[local-name()="nDPS"])", numero);
    const std::string resposta = Nacional().SendByRest(
        Visitor, "POST", url, "application/xml", Xml, "Senha=" + autorizacao, {}, {},
        {{kCabecalhoCnpj, NormalizeCnpj(Visitor.CNPJ())}, {"X-NFSe-nNFSe", numero}});
    return TkvoSigCorp20Item::MontarRespostaSigCorp20(Visitor, resposta);
}

void TkvoConsultarLoteSigCorp20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    try {
        const std::string autorizacao = TkvoSigCorp20Item::MontarAuthorizationBasic(*Visitor, ExtrasNacional());
        const std::string protocolo = Parametros().LoadParam("PROTOCOLO", true, "");
        const std::string url =
            Visitor->GetEnviarAddress(ssnConsultarLoteRps, "") + "/" + kvo::SegmentoUrl("Protocolo", protocolo);
        Visitor->Log(url, RetornaPrefixoLog() + "envio", protocolo, "");
        const std::string resposta = Nacional().SendByRest(*Visitor, "GET", url, "application/xml", "",
                                                           "Senha=" + autorizacao, {}, {},
                                                           {{kCabecalhoCnpj, NormalizeCnpj(Visitor->CNPJ())}});
        const std::string unificada = TkvoSigCorp20Item::MontarRespostaSigCorp20(*Visitor, resposta);
        Visitor->Log(unificada, RetornaPrefixoLog() + "resposta", protocolo, "");
        SetResponse(unificada);
    } catch (const std::exception& e) {
        throw EkvoNFSeException("Ocorreu um erro ao consultar o protocolo: " + rtl::ExceptionMessage(e));
    }
}

void TkvoObterLinkImpressaoSigCorp20::InternalExecute(TkvoCustomNFSe* Visitor) {
    TkvoCollectionItem::InternalExecute(Visitor);
    const std::string xml = RemoverDeclaracaoXml(Parametros().LoadParam("XML", true, ""));
    std::string link;
    if (IsWellFormedXml(xml)) {
        const xml::Document doc(xml);
        if (const xml::Node no = doc.SelectSingleNode(ComandoLink())) link = no.Text();
    }
    if (IsBlank(link)) throw EkvoNFSeCheckParams("Erro ao obter o link de impressao.");
    SetResponse(link);
}

}  // namespace kvo::kvoSigCorp20Collection
