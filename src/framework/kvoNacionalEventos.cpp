/*
 * Builds, signs and posts the event that cancels an NFS-e in the national layout, and looks up a
 * cancellation already registered. The cancel command picks one of two builders through
 * IsColecaoNacional: one writes the request in code, the other fills templates, and both sign it
 * before putting the XML declaration in front. EnviarSOAP then posts the signed text and repeats
 * the same test to choose the address and the reader of the answer. The unified command hands its
 * Extras to the cancel command before its base class runs. The lookup stands apart and turns its
 * failures into an empty result.
 */
#include "framework/kvoNacionalEventos.h"

#include <array>
#include <chrono>
#include <exception>
#include <utility>

#include "framework/kvoCollectionUtils.h"
#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoFusoHorario.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/baltrix/baltrix.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"
#include "platform/selvano/selvano.h"

namespace kvo {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kVerAplic = "0.1.0";
// Goes both into the Id of the request and into its nPedRegEvento element, so the two agree as
// long as both take it from here.
constexpr const char* kNPedRegEvento = "001";
// Held without the "v" that the setting may carry, because it is compared after that letter is
// removed and is also written as the versao attribute.
constexpr const char* kVersaoComNPed = "1.01";
constexpr const char* kDeclaracaoXml = R"(<?xml version="1.0" encoding="utf-8"?>)";

// One kind of event with its two codes. The first two kinds repeat the same code, so asking for
// the alternative changes nothing for them.
struct CodigoEvento {
    const char* normal;
    const char* alternativo;
};
// The position in the table is the Tipo that callers pass, so the order must stay:
// CodigoCancelamentoDoPedido relies on 0 and 1, and a new kind belongs at the end.
constexpr std::array<CodigoEvento, 5> kCodigosEvento{{
    {"101101", "101101"},
    {"101103", "101103"},
    {"202201", "202205"},
    {"203202", "203206"},
    {"204203", "204207"},
}};

// The settings of a cancellation that a city keeps for both environments: read from its own
// section, never from the ".HOMOLOGACAO" one.
std::string LerChaveCidade(TkvoCustomNFSe& aEngine, std::string_view aChave, std::string_view aPadrao) {
    return ReadCityIniString(aEngine.ArquivoLocais(), aEngine.Cidade(), aChave, aPadrao, akProducao);
}

bool LerBooleano(const std::string& aValor) { return rtl::StrToBool(rtl::Trim(aValor)); }

// The date and time now in the city's municipality, with its offset (or the host's).
std::string DataHoraEvento(TkvoCustomNFSe& aEngine) {
    return DataHoraMunicipio(aEngine.ObterCodigoIBGE(), std::chrono::system_clock::now(), aEngine.FusoHorario());
}

// A plain cancellation gives "101101", a request for analysis "101103".
std::string CodigoCancelamentoDoPedido(bool aSolicitacao) {
    return ObterCodigoEventoNacional(aSolicitacao ? 1 : 0, false);
}

// The id of an event request: the national schema builds it from the access key, the event
// type and nPedRegEvento whenever the request carries one.
std::string SufixoId(const std::string& aChave, const std::string& aCodigo, bool aComNPed) {
    // For a plain cancellation with a number the result is the key, then "101101", then "001". The
    // "PRE" prefix is not part of it; the signing calls add it themselves.
    return aChave + aCodigo + (aComNPed ? kNPedRegEvento : "");
}

// The comparison ignores case, and a type outside the list, an empty one for instance, only counts
// if the list holds it.
bool TipoCancelamento(const std::string& aTipo) {
    for (const char* tipo : kTiposEventoCancelamento)
        if (rtl::SameText(aTipo, tipo)) return true;
    return false;
}

// Runs the steps and turns whatever standard exception they raise into EkvoNFSeException, keeping
// only the message. A signature error raised inside therefore reaches the caller of a builder as
// EkvoNFSeException, not as EkvoNFSeSignatureException.
template <class F>
std::string ComoExcecaoNFSe(F&& aPassos) {
    try {
        return aPassos();
    } catch (const std::exception& e) {
        throw EkvoNFSeException(e.what());
    }
}

// Signs the element aElemento whose "Id" attribute is aId, using the certificate settings of the
// engine. The signer is created for each call, so no setting is carried from one signature to the
// next.
std::string Assinar(TkvoCustomNFSe& aEngine, const std::string& aXml, const std::string& aId,
                    const char* aElemento, bool aComSeguranca) {
    TkvoSelvano assinador;
    assinador.SetCertificateName(aEngine.NomeCertificado().Text());
    assinador.SetCertificatePath(aEngine.CaminhoCertificado());
    assinador.SetCertificatePassword(aEngine.SenhaCertificado());
    assinador.SetPinCode(aEngine.PinCode());
    assinador.UseHostStore(aEngine.GetGov().Http());
    assinador.SetIdAttribute("Id");
    assinador.SetElementName(aElemento);
    assinador.SetAdditionalData(selvano::kAdditionalDataNone);
    assinador.SetAllowedTransforms(3);
    // Without the flag the security type is left as the signer has it by default.
    if (aComSeguranca) assinador.SetSecurityType(selvano::kSecurityXmlExclusive);
    try {
        // An EkvoException leaves with its own type and message, while other standard exceptions
        // become EkvoNFSeSignatureException. The specific handler has to come first, since
        // handlers are tried in order.
        return assinador.SignXml(aXml, aId);
    } catch (const kvoNFSeException::EkvoException&) {
        throw;
    } catch (const std::exception& e) {
        throw EkvoNFSeSignatureException(e.what());
    }
}

}  // namespace

// ---- unit routines -------------------------------------------------------------------------

std::string ObterCodigoEventoNacional(int Tipo, bool Alternativo) {
    // Both ends are tested before the cast, because a negative Tipo would turn into a huge index.
    // Tipo 5 gives an empty string; Tipo 2 gives "202201", or "202205" with Alternativo.
    if (Tipo < 0 || Tipo >= static_cast<int>(kCodigosEvento.size())) return {};
    const CodigoEvento& codigo = kCodigosEvento[static_cast<size_t>(Tipo)];
    return Alternativo ? codigo.alternativo : codigo.normal;
}

std::string MontarPedidoRegistroEvento(const std::string& Versao, const std::string& IdSufixo,
                                       const std::string& TpAmb, const std::string& VerAplic,
                                       const std::string& DhEvento, const std::string& TagAutor,
                                       const std::string& DocumentoAutor, const std::string& ChNFSe,
                                       const std::string& NPedRegEvento, const std::string& Evento,
                                       bool ComNPedRegEvento) {
    const std::string ns = kNamespaceNacional;
    // TagAutor and Evento are inserted as they come, so the caller must pass a plain element name
    // and finished XML. infPedReg repeats the namespace of its parent and so carries it on the
    // element that is signed.
    std::string xml = "<pedRegEvento xmlns=\"" + ns + "\" versao=\"" + XmlEscape(Versao) +
                      "\"><infPedReg xmlns=\"" + ns + "\" Id=\"PRE" + XmlEscape(IdSufixo) + "\">" +
                      "<tpAmb>" + XmlEscape(TpAmb) + "</tpAmb><verAplic>" + XmlEscape(VerAplic) +
                      "</verAplic><dhEvento>" + XmlEscape(DhEvento) + "</dhEvento><" + TagAutor + ">" +
                      XmlEscape(DocumentoAutor) + "</" + TagAutor + "><chNFSe>" + XmlEscape(ChNFSe) +
                      "</chNFSe>";
    // The number stands between chNFSe and the event element. When the flag is false,
    // NPedRegEvento is ignored whatever it holds.
    if (ComNPedRegEvento) xml += "<nPedRegEvento>" + XmlEscape(NPedRegEvento) + "</nPedRegEvento>";
    return xml + Evento + "</infPedReg></pedRegEvento>";
}

std::string AssinarPedidoRegistroEvento(TkvoCustomNFSe& Engine, const std::string& Xml,
                                        const std::string& Id, bool ComSeguranca) {
    // Id is the whole attribute value, "PRE" included, and not the suffix that
    // MontarPedidoRegistroEvento takes.
    return Assinar(Engine, Xml, Id, "infPedReg", ComSeguranca);
}

std::string AssinarEventoNacional(TkvoCustomNFSe& Engine, const std::string& Xml, const std::string& Id) {
    return Assinar(Engine, Xml, Id, "infEvento", false);
}

std::string MontarCancelaNacional(TkvoCustomNFSe& Engine, const std::string& Chave,
                                  const std::string& CodigoCancelamento,
                                  const std::string& MotivoCancelamento) {
    // The settings are read inside the wrapper too, so a bad value is reported with the same
    // exception type as a failed signature.
    return ComoExcecaoNFSe([&] {
        const bool solicitacao = LerBooleano(LerChaveCidade(Engine, "SolicitacaoCancelamento", "0"));
        // The default "v1.01" becomes "1.01", the form that kVersaoComNPed has.
        std::string versao = rtl::StringReplace(
            rtl::Trim(LerChaveCidade(Engine, "Nacional_VersaoEventos", "v1.01")), "v", "", rtl::rfReplaceAll);
        bool comNPed = versao == kVersaoComNPed;
        // This setting wins over the configured version. With its default "1", a city set to
        // "v1.00" still sends versao 1.01 with the number; only when it is off does "v1.00" stay
        // "1.00", with neither the element nor "001" in the Id.
        if (LerBooleano(LerChaveNacional(Engine, "PossuiRegistroEvento", "1"))) {
            versao = kVersaoComNPed;
            comNPed = true;
        }
        const std::string codigo = CodigoCancelamentoDoPedido(solicitacao);
        // Computed once, after comNPed is final, because the Id in the request and the Id given to
        // the signer are both made from it.
        const std::string sufixo = SufixoId(Chave, codigo, comNPed);

        // The version tested here is the one after the override above. The last text already holds
        // character references, so it must not go through XmlEscape, which would escape their
        // ampersands.
        const std::string descricao =
            !solicitacao ? "Cancelamento de NFS-e"
            : versao == kVersaoComNPed
                ? "Solicitacao de Analise Fiscal para Cancelamento de NFS-e"
                : "Solicita&#231;&#227;o de An&#225;lise Fiscal para Cancelamento de NFS-e";
        // The event code also names the element: a plain cancellation is written as e101101. Code
        // and reason come from parameters and are escaped.
        const std::string evento = TkvoCustomNFSe::CompressXML(
            "<e" + codigo + "><xDesc>" + descricao + "</xDesc><cMotivo>" + XmlEscape(CodigoCancelamento) +
            "</cMotivo><xMotivo>" + XmlEscape(MotivoCancelamento) + "</xMotivo></e" + codigo + ">");

        // Eleven characters select CPFAutor; any other length, an empty document included, selects
        // CNPJAutor. The length is taken as stored, so punctuation in the value would count.
        const std::string documento = rtl::UpperCase(Engine.CNPJ());
        const std::string autor = documento.size() == 11 ? "CPFAutor" : "CNPJAutor";
        const std::string pedido = MontarPedidoRegistroEvento(
            versao, sufixo, AmbienteParaTpAmb(Engine.Ambiente()), kVerAplic, DataHoraEvento(Engine), autor,
            documento, Chave, comNPed ? kNPedRegEvento : "", evento, comNPed);
        // The declaration is added after signing, so the signer gets only the request element. The
        // Id must be "PRE" plus the same suffix the builder wrote, or the signer would be given an
        // Id that is not in the document.
        return kDeclaracaoXml + AssinarPedidoRegistroEvento(Engine, pedido, "PRE" + sufixo, false);
    });
}

std::string MontarCancela(TkvoCustomNFSe& Engine, const std::string& Chave,
                          const std::string& CodigoCancelamento,
                          const std::string& MotivoCancelamento) {
    return ComoExcecaoNFSe([&] {
        // Here the setting is read through LerChaveNacional, whereas MontarCancelaNacional reads
        // the same key with LerChaveCidade, from the city's own section.
        const bool solicitacao = LerBooleano(LerChaveNacional(Engine, "SolicitacaoCancelamento", "0"));
        const bool comNPed = LerBooleano(LerChaveNacional(Engine, "PossuiRegistroEvento", "1"));
        // The template and the event code in the suffix both follow solicitacao, so they have to
        // change together.
        const std::string nomeEvento = solicitacao ? "PedidoCancelamento.xml" : "CancelarNfse.xml";

        std::string evento = PreencherTemplate(
            nomeEvento, TkvoCustomNFSe::CompressXML(Engine.LoadTemplate(nomeEvento)),
            {XmlEscape(CodigoCancelamento), XmlEscape(MotivoCancelamento)});
        // The number is put in front of the event because both share the last value handed to
        // PedRegEvento.xml; that template gets no separate value for it.
        if (comNPed) evento = std::string("<nPedRegEvento>") + kNPedRegEvento + "</nPedRegEvento>" + evento;

        const std::string sufixo = SufixoId(Chave, CodigoCancelamentoDoPedido(solicitacao), comNPed);
        // The values go in by position, so their order must follow the template. The event comes
        // last and unescaped, being XML already. The signing below looks for "PRE" plus the first
        // value.
        const std::string pedido = PreencherTemplate(
            "PedRegEvento.xml", TkvoCustomNFSe::CompressXML(Engine.LoadTemplate("PedRegEvento.xml")),
            {XmlEscape(sufixo), AmbienteParaTpAmb(Engine.Ambiente()), kVerAplic, DataHoraEvento(Engine),
             XmlEscape(rtl::UpperCase(Engine.CNPJ())), XmlEscape(Chave), evento});
        return kDeclaracaoXml + AssinarPedidoRegistroEvento(Engine, pedido, "PRE" + sufixo, false);
    });
}

// Inside the body, Json names the parameter and hides the alias declared at the top.
std::string ExtrairEventoCancelamento(const Json& Json) {
    if (!Json.is_object()) return {};
    const auto eventos = Json.find("eventos");
    if (eventos == Json.end() || !eventos->is_array()) return {};
    // The first match in the order of the array wins, and later cancellations are not looked at.
    // Entries that are no objects are skipped rather than treated as an error.
    for (const auto& evento : *eventos) {
        if (!evento.is_object()) continue;
        const std::string tipo = TextoMembroJson(evento, "tipoEvento");
        if (!TipoCancelamento(tipo)) continue;
        // NumeroEvento is taken from the number of the registration request, and DataHoraEvento
        // from the time of receipt.
        return "<EventoCancelamento><TipoEvento>" + XmlEscape(tipo) + "</TipoEvento><NumeroEvento>" +
               XmlEscape(TextoMembroJson(evento, "numeroPedidoRegistroEvento")) +
               "</NumeroEvento><DataHoraEvento>" + XmlEscape(TextoMembroJson(evento, "dataHoraRecebimento")) +
               "</DataHoraEvento></EventoCancelamento>";
    }
    return {};
}

std::string ConsultarEventosNacional(TkvoCustomNFSe& Engine, const std::string& Chave) {
    // Uses the shared default item; the other overload lets a caller pass its own REST side.
    return ConsultarEventosNacional(Engine, TkvoNFSeNacionalItem::Padrao(), Chave);
}

std::string ConsultarEventosNacional(TkvoCustomNFSe& Engine, TkvoNFSeNacionalItem& Nacional,
                                     const std::string& Chave) {
    try {
        // Only the exact text "1" keeps the lookup on; other values, even "true", end it before a
        // request is made.
        if (LerChaveNacional(Engine, "Nacional_ConsultarEventos", "1") != "1") return {};
        // The address asks for event type 101101 alone, so cancellations registered under other
        // codes are not requested here.
        const std::string url = Engine.GetEnviarAddress(ssnConsultarNfse, "") + "/" +
                                SegmentoUrl("Chave", Chave) + "/eventos/101101/1";
        const std::string resposta = Nacional.SendByRest(Engine, "GET", url, "application/json", "", "");
        // Parsing raises on text that is not JSON, an empty answer or an HTML page for example,
        // and so ends in the log below.
        const Json json = Json::parse(resposta);
        return json.is_object() ? ExtrairEventoCancelamento(json) : std::string();
    } catch (const std::exception& e) {
        try {
            Engine.Log("<Erro>Erro ao obter evento da NFSe Nacional: " + XmlEscape(e.what()) + "</Erro>",
                       "consultar_evento_nfse_erro", Chave, "");
        } catch (const std::exception&) {
            // The lookup only adds to an answer; a log that cannot be written changes nothing.
        }
        // The caller gets the same empty text as for an NFS-e without a cancellation; only the log
        // tells a failure apart.
        return {};
    }
}

// ---- TkvoNFSeNacionalItem: the cancellation requests -----------------------------------------

std::string TkvoNFSeNacionalItem::MontarCancela(TkvoCustomNFSe& Engine, const std::string& Chave,
                                                const std::string& CodigoCancelamento,
                                                const std::string& MotivoCancelamento) {
    // The kvo:: prefix is needed: without it the name would find this member itself and the call
    // would recurse without end.
    return kvo::MontarCancela(Engine, Chave, CodigoCancelamento, MotivoCancelamento);
}

std::string TkvoNFSeNacionalItem::MontarCancelaNacional(TkvoCustomNFSe& Engine, const std::string& Chave,
                                                        const std::string& CodigoCancelamento,
                                                        const std::string& MotivoCancelamento) {
    return kvo::MontarCancelaNacional(Engine, Chave, CodigoCancelamento, MotivoCancelamento);
}

// ---- TkvoCancelarNFSeNacional ----------------------------------------------------------------

TkvoNFSeNacionalItem& TkvoCancelarNFSeNacional::Nacional() const { return TkvoNFSeNacionalItem::Padrao(); }

void TkvoCancelarNFSeNacional::RegisterParams() {
    TkvoCancelarNFSeAbrasfItem::RegisterParams();
    // The base class registers its parameters first, and a name it already has is not added a
    // second time.
    for (const char* nome : {"Extras", "MotivoCancelamento"})
        if (!Parametros().ParametroExiste(nome)) Parametros().Add(nome);
}

std::string TkvoCancelarNFSeNacional::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // In this command NumeroNFSe carries the access key, not the number of the document.
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    // An empty reason is replaced here, before either builder runs, so both get the same default
    // text.
    if (motivo.empty()) motivo = kMotivoCancelamentoPadrao;
    TkvoNFSeNacionalItem& rest = Nacional();
    return IsColecaoNacional(Visitor) ? rest.MontarCancelaNacional(Visitor, chave, codigo, motivo)
                                      : rest.MontarCancela(Visitor, chave, codigo, motivo);
}

std::string TkvoCancelarNFSeNacional::EnviarSOAP(TkvoCustomNFSe& Visitor, const std::string& Xml) {
    const std::string extras = Extras();
    const std::string chave = Parametros().LoadParam("NumeroNFSe", true, "");
    const bool nacional = IsColecaoNacional(Visitor);
    std::string url = Visitor.GetEnviarAddress(RetornaTipoServico(), "");
    // With base address B and key K, the collection "Nacional" posts to B/K/eventos and the others
    // to B/K. The setting at "1" drops the key, which leaves B/eventos or B.
    if (LerChaveNacional(Visitor, "CancelamentoSemChaveNaUrl", "0") != "1")
        url += "/" + SegmentoUrl("NumeroNFSe", chave);
    if (nacional) url += "/eventos";

    TkvoNFSeNacionalItem& rest = Nacional();
    // An XML payload is sent exactly as it was signed; otherwise MontarEnvio first wraps the same
    // text for a JSON body.
    const std::string resposta =
        FormatoPayloadXml(Visitor)
            ? rest.SendByRest(Visitor, "POST", url, "application/xml", Xml, extras)
            : rest.SendByRest(Visitor, "POST", url, "application/json", rest.MontarEnvio(Visitor, Xml, "EVENTO"),
                              extras);
    // The reader must match the builder chosen in MontarXMLEnvio, which is why both depend on
    // IsColecaoNacional.
    return nacional ? rest.MontarRespostaNacional(Visitor, resposta, "EVENTO")
                    : rest.MontarResposta(Visitor, resposta, "EVENTO");
}

// ---- TkvoCancelarNota_ProxyNFSeNFSeNacional --------------------------------------------------

std::string TkvoCancelarNota_ProxyNFSeNFSeNacional::ObterCodigoCancelamento() {
    // A code made only of spaces is trimmed to nothing and so also gives "1".
    const std::string codigo =
        rtl::Trim(GetExtraParam(Parametros().LoadParam("Extras", false, ""), "CodigoCancelamento"));
    return codigo.empty() ? "1" : codigo;
}

void TkvoCancelarNota_ProxyNFSeNFSeNacional::InternalExecute(TkvoCustomNFSe* Visitor) {
    // The Extras must be copied before the base class executes, or the cancel command would not
    // have them in time. The copy replaces what that command held, even with an empty text, and is
    // left out when the command has no such parameter.
    TkvoCollectionItem& cancelar = Visitor->Comando(NomeComandoCancelamento());
    if (cancelar.Parametros().ParametroExiste("Extras"))
        cancelar.Parametros().SetParametroByName("Extras", Parametros().LoadParam("Extras", false, ""));
    TkvoCancelarNota_ProxyNFSeAbrasf::InternalExecute(Visitor);
}

}  // namespace kvo
