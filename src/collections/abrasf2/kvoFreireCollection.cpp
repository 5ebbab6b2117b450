/*
 * Builds requests for, and cleans answers from, an ABRASF 2.x service whose replies need rewriting
 * before the shared code can read them. Requests are put together inside MontarRequisicao and
 * wrapped by EnvelopeXml. Sending and cancelling answers each have a list of replacements that
 * brings them to the common message layout, while TextoDaResposta tidies the text for sending and
 * for the query by RPS. Registration numbers go through the AEG collection's function, so a change
 * there reaches this provider too.
 */
#include "collections/abrasf2/kvoFreireCollection.h"

#include <array>
#include <exception>
#include <string>
#include <vector>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoTemplateUtils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/strings.h"

namespace kvo::kvoFreireCollection {

namespace {

// Six rows lead to classes of this collection and the others straight to framework ones; the four
// whose class ends in NaoDisponivel mark operations the provider does not offer.
constexpr std::array kTabela{
    Substitui<TkvoEnviarLoteRPSFreire>("EnviarLoteRPS"),
    Substitui<TkvoCancelarNFSeFreire>("CancelarNFSe"),
    Substitui<TkvoConsultarNFSePorRpsFreire>("ConsultarNFSePorRPS"),
    Substitui<TkvoRetornaStringQuebraDeLinhaAbrasf>("RetornaStringQuebraDeLinha"),
    Substitui<TkvoGerarRegisterXmlNFSeFreire>("GerarRegisterXml"),
    Substitui<TkvoConsultarSituacaoLoteRpsAbrasfNaoDisponivel>("ConsultarSituacaoLoteRPS"),
    Substitui<TkvoConsultarLoteRpsAbrasfNaoDisponivel>("ConsultarLoteRPS"),
    Substitui<TkvoGerarXMLPorRQ4_ProxyNFSeFreire>("GerarXMLPorRQ4_ViaProxy"),
    Substitui<TkvoCancelarNota_ProxyNFSeAbrasf22>("CancelarNota_ViaProxy"),
    Substitui<TkvoEnviar_ProxyNFSeAbrasfNaoDisponivel>("Enviar_ViaProxy"),
    Substitui<TkvoEnviarSincrono_ProxyNFSeAbrasf>("EnviarSincrono_ViaProxy"),
    Substitui<TkvoConsultarNFSePorRPS_ProxyNFSeFreire>("ConsultarNFSePorRPS_ViaProxy"),
    Substitui<TkvoConsultarNota_ProxyNFSeAbrasfNaoDisponivel>("ConsultarNota_ViaProxy"),
};

// These are matched as whole texts, so a declaration in another form, such as one with single
// quotes, would need its own row.
constexpr TkvoLimpeza kDeclaracoes[] = {
    {TkvoTipoLimpeza::Remover, R"(<?xml version="1.0" encoding="utf-8"?>)"},
    {TkvoTipoLimpeza::Remover, R"(<?xml version="1.0" encoding="iso-8859-1"?>)"},
};

// The provider's error layout in the ABRASF one.
constexpr TkvoLimpeza kLeiauteErros[] = {
    {TkvoTipoLimpeza::DesfazerEntidades},
    {TkvoTipoLimpeza::Substituir, "<ListaNfse>", "<ListaMensagemRetorno>"},
    {TkvoTipoLimpeza::Substituir, "</ListaNfse> ", "</ListaMensagemRetorno>"},
    {TkvoTipoLimpeza::Substituir, "<Erro>", "<MensagemRetorno>"},
    {TkvoTipoLimpeza::Substituir, "</Erro>", "</MensagemRetorno>"},
    {TkvoTipoLimpeza::Substituir, "ErroID", "Codigo"},
    {TkvoTipoLimpeza::Substituir, "ErroMensagem", "Mensagem"},
    {TkvoTipoLimpeza::Substituir, "ErroSolucao", "Correcao"},
};

// Expects a flat list: Codigo and Mensagem directly under ListaMensagemRetorno end up one level
// deeper, inside a single MensagemRetorno. A list that already has that level would get a second
// one around it.
constexpr TkvoLimpeza kListaMensagens[] = {
    {TkvoTipoLimpeza::DesfazerEntidades},
    {TkvoTipoLimpeza::Substituir, "<ListaMensagemRetorno>", "<ListaMensagemRetorno><MensagemRetorno>"},
    {TkvoTipoLimpeza::Substituir, "</ListaMensagemRetorno>", "</MensagemRetorno></ListaMensagemRetorno>"},
};

constexpr const char* kMotivoPadrao = "Nota fiscal cancelada a pedido do prestador";

// Lines joined, control characters and both declarations gone, every ampersand escaped once.
std::string TextoDaResposta(const std::string& aResposta) {
    // Unescaping runs first so that a declaration that came as escaped text is plain by the time
    // kDeclaracoes looks for it.
    const std::string texto = AplicarLimpezas(RemoveControlChars(JoinTrimmedLines(XmlUnescape(aResposta))), kDeclaracoes);
    // Depends on the unescaping above: "A &amp; B" is "A & B" by now and returns to "A &amp; B".
    // Without that step it would become "A &amp;amp; B".
    return rtl::StringReplace(texto, "&", "&amp;", rtl::rfReplaceAll);
}

}  // namespace

void TkvoFreireCollection::RegisterItems() {
    TkvoAbrasf22Collection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterFreireCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoFreireCollection>(kFreireCollectionName);
}

// ---- send ----------------------------------------------------------------------------------------

std::string TkvoEnviarLoteRPSFreire::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    return MontarRequisicao([&] {
        // Despite its name, PrepararXmlResposta works here on the outgoing batch. TratarValorXml
        // comes last and so covers the envelope as well as the batch.
        const std::string xml = JoinTrimmedLines(PrepararXmlResposta(Visitor, Parametros().LoadParam("XML", false, "")));
        return TratarValorXml(EnvelopeXml(Visitor, xml), true);
    });
}

std::string TkvoEnviarLoteRPSFreire::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // Tags may arrive as entities, so undoing them is the first entry of kLeiauteErros and the
    // rest match plain tags. ErroID is listed without brackets to catch the opening and closing
    // tags alike: an ErroID holding 12 becomes a Codigo holding 12.
    const std::string texto = AplicarLimpezas(TkvoEnviarLoteRPSAbrasf22::DecodificarResposta(Visitor, Resposta),
                                              kLeiauteErros);
    return NormalizeXml(AplicarLimpezas(texto, kDeclaracoes));
}

std::string TkvoEnviarLoteRPSFreire::TratarXmlResposta(const std::string& /*XmlEnvio*/, const std::string& Resposta) {
    return TextoDaResposta(Resposta);
}

// ---- cancellation --------------------------------------------------------------------------------

void TkvoCancelarNFSeFreire::RegisterParams() {
    TkvoCancelarNFSeAbrasf22::RegisterParams();
    Parametros().Add("MotivoCancelamento");
}

std::string TkvoCancelarNFSeFreire::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    const std::string numero = Parametros().LoadParam("NumeroNFSe", true, "");
    std::string municipio = Parametros().LoadParam("CodigoMunicipioIBGE", false, "");
    std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    const std::string motivo = Parametros().LoadParam("MotivoCancelamento", false, "");
    const std::string inscricao = kvoAEGCollection::InscricaoMunicipalAEG(Visitor.InscricaoMunicipal());
    return MontarRequisicao([&] {
        if (municipio.empty()) municipio = Visitor.ObterCodigoIBGE();
        // Only a zero is swapped, blanks around it ignored: " 0 " becomes "2", while "00" is sent
        // as it came.
        if (rtl::Trim(codigo) == "0") codigo = CodigoCancelamentoPadrao();
        // The reason is the taxpayer's text: it goes in as the element's text, escaped.
        const std::string elementoMotivo =
            "<MotivoCancelamento>" + XmlEscape(rtl::Trim(motivo).empty() ? kMotivoPadrao : motivo) +
            "</MotivoCancelamento>";
        // Values fill the template by position, so this order must match its places. Plain texts
        // are escaped; the document fragment and elementoMotivo are already XML, and escaping them
        // would turn their tags into text.
        const std::string pedido =
            PreencherModelo(Visitor, RetornaNomeTemplate(),
                            {XmlEscape(numero), FragmentoCpfCnpj(Visitor), XmlEscape(inscricao), XmlEscape(municipio),
                       XmlEscape(codigo), elementoMotivo});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoCancelarNFSeFreire::ObterIdentificadorEnvio(const std::string& Xml) {
    std::string numero;
    TryGetXPathValue(RemoveCData(Xml), ComandoIdentificadorCancelamento(), numero);
    return numero;
}

std::string TkvoCancelarNFSeFreire::DecodificarResposta(TkvoCustomNFSe& Visitor, const std::string& Resposta) {
    // The declarations are removed after this step, not before, since kListaMensagens also undoes
    // entities and may uncover one.
    const std::string texto = AplicarLimpezas(TkvoCancelarNFSeAbrasf22::DecodificarResposta(Visitor, Resposta),
                                              kListaMensagens);
    return NormalizeXml(AplicarLimpezas(texto, kDeclaracoes));
}

// ---- query by RPS --------------------------------------------------------------------------------

std::string TkvoConsultarNFSePorRpsFreire::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // Escapes while loading, so numero, serie and tipo go into the template as they are; a second
    // XmlEscape would turn "&amp;" into "&amp;amp;".
    const auto parametro = [&](const char* nome) { return XmlEscape(Parametros().LoadParam(nome, false, "")); };
    const std::string numero = parametro("NumeroRPS");
    const std::string serie = parametro("SerieRPS");
    const std::string tipo = parametro("TipoRPS");
    const std::string inscricao = kvoAEGCollection::InscricaoMunicipalAEG(Visitor.InscricaoMunicipal());
    return MontarRequisicao([&] {
        const std::string pedido = PreencherModelo(Visitor, RetornaNomeTemplate(),
                                                   {numero, serie, tipo, FragmentoCpfCnpj(Visitor), XmlEscape(inscricao), "", ""});
        return EnvelopeXml(Visitor, PrepararXmlResposta(Visitor, pedido));
    });
}

std::string TkvoConsultarNFSePorRpsFreire::TratarXmlResposta(const std::string& /*XmlEnvio*/,
                                                            const std::string& Resposta) {
    return TextoDaResposta(Resposta);
}

}  // namespace kvo::kvoFreireCollection
