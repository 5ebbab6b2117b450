/*
 * Answers the SIM commands by pairing each command name with an item class and giving those
 * classes their provider-specific steps. A cancellation runs from MontarXMLEnvio through
 * MontarEventoCancelamento, which takes the invoice number out of the access key with ObterNDFSe,
 * and ends as an event nested in two further templates. The batch query derives a DPS address from
 * the configured ones, appends the protocol and reads the result by REST. A send answer passes
 * through DecodificarRespostaEnvioSIM before the engine uses it. The classes keep no fields of
 * their own, so parameters and the engine carry everything a call needs.
 */
#include "collections/abrasf2/kvoSIMCollection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoFusoHorario.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "framework/kvoAbrasfProxyUtils.h"
#include "framework/kvoAtualizarArquivosNFSe.h"
#include "framework/kvoCollectionUtils.h"
#include "framework/kvoConsultarNotasTomadas.h"
#include "framework/kvoNacionalCollection.h"
#include "framework/kvoNacionalDPS.h"
#include "framework/kvoNacionalEventos.h"
#include "framework/kvoNacionalImpressao.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/xml/xml_document.h"

namespace kvo::kvoSIMCollection {

namespace {

// "EnviarLoteRPS" is the one row entered as a replacement; the other rows are additions. The names
// ending in "_ViaProxy" belong to the unified layer and have classes separate from the plain
// commands.
constexpr std::array kTabela{
    Adiciona<TkvoConsultarLoteRpsSIM>("ConsultarLoteRPS"),
    Adiciona<TkvoConsultarNFSeNacional>("ConsultarNFSe"),
    Adiciona<TkvoCorrigeXmlAbrasf22>("CorrigirXml"),
    Substitui<TkvoEnviarSincronoNFSeSim>("EnviarLoteRPS"),
    Adiciona<TkvoGerarXMLPorRQ4_Abrasf22>("GerarXMLPorRQ4"),
    Adiciona<TkvoCancelarNFSeSim>("CancelarNFSe"),
    Adiciona<TkvoRetornaChaveAbrasf>("RetornaChave"),
    Adiciona<TkvoConsultarNFSePorRPSSIM>("ConsultarNFSePorRPS"),
    Adiciona<TkvoConsultarNFSeSim>("ConsultarNFSeServicoPrestado"),
    Adiciona<TkvoConsultarNFSeServicoTomado>("ConsultarNnfseServicoTomado"),
    Adiciona<TkvoExtractEscapedContentAbrasf22>("ExtractEscapedContent"),
    Adiciona<TkvoGerarRegisterXmlNFSeNFSeNacional>("GerarRegisterXml"),
    Adiciona<TkvoConsultarNotasTomadasAbrasf>("ConsultarNotasTomadas"),
    Adiciona<TkvoCorrigeCaracteresXmlAbrasf>("CorrigirCaracteresXml"),
    Adiciona<TkvoAtualizarAquivosNFSe>("AtualizarArquivosNFSe"),
    Adiciona<TkvoAssinarXmlSim>("AssinarXML_ViaProxy"),
    Adiciona<TkvoConsultarLote_ProxyNFSeSim>("ConsultarLote_ViaProxy"),
    Adiciona<TkvoConsultarNFSePorRPS_ProxyNFSeAbrasf>("ConsultarNFSePorRPS_ViaProxy"),
    Adiciona<TkvoConsultarNota_ProxyNFSeNFSeNacional>("ConsultarNota_ViaProxy"),
    Adiciona<TkvoEnviar_ProxyNFSeAbrasf22>("Enviar_ViaProxy"),
    Adiciona<TkvoEnviarSincrono_ProxyNFSeSim>("EnviarSincrono_ViaProxy"),
    Adiciona<TkvoGerarXMLPorRQ4_ProxyNFSeAbrasf22>("GerarXMLPorRQ4_ViaProxy"),
    Adiciona<TkvoRetornaStringQuebraDeLinhaAbrasf22>("RetornaStringQuebraDeLinha"),
    Adiciona<TkvoCancelarNota_ProxyNFSeAbrasf22>("CancelarNota_ViaProxy"),
    Adiciona<TkvoConsultarNotasTomadas_ProxyNFSeAbrasf>("ConsultarNotasTomadas_ViaProxy"),
};

constexpr const char* kDeclaracaoUtf8 = R"(<?xml version="1.0" encoding="utf-8"?>)";
constexpr const char* kErroConsultaLote = "Ocorreu um erro ao consultar lote: ";

// The request without CDATA markers, its embedded XML unwrapped: what the query identifiers read.
std::string Valor(const std::string& aXml, const std::string& aXPath) {
    std::string valor;
    // The found flag is dropped because callers judge by the text alone, an empty one meaning
    // there is no identifier.
    TryGetXPathValue(UnwrapEmbeddedXml(RemoveCData(aXml)), aXPath, valor);
    return valor;
}

// Lets the caller append "/" and a segment without doubling the separator. The empty test must
// come first, since back() on an empty string is undefined.
std::string SemBarrasFinais(std::string aTexto) {
    while (!aTexto.empty() && (aTexto.back() == '/' || aTexto.back() == '\\')) aTexto.pop_back();
    return aTexto;
}

}  // namespace

void TkvoSIMCollection::RegisterItems() {
    // The provider's own table, from scratch.
    TkvoNFSeCollection::RegisterItems();
    RegistrarTabela(*this, kTabela);
}

void RegisterSIMCollection(TkvoCollectionFactory& aFactory) {
    aFactory.RegisterCollection<TkvoSIMCollection>(kSIMCollectionName);
}

std::string ObterNDFSe(const std::string& aChave) {
    if (aChave.size() != 50 ||
        !std::all_of(aChave.begin(), aChave.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        throw EkvoNFSeException("Chave NFSe invalida para extrair o nDFSe. Esperado 50 digitos.");
    // The length check above guarantees that this range exists. Offset 23 counts from zero: if the
    // 13 digits are "0000000000123", the first non-zero digit is at 10 and the result is "123".
    const std::string numero = aChave.substr(23, 13);
    const std::size_t primeiro = numero.find_first_not_of('0');
    return primeiro == std::string::npos ? "0" : numero.substr(primeiro);
}

// Everything runs inside MontarRequisicao, including the key check of ObterNDFSe, so a malformed
// key fails the same way as a template that cannot be filled.
std::string MontarEventoCancelamento(TkvoCustomNFSe& aEngine, const std::string& aChave, const std::string& aMotivo,
                                     const std::string& aCodigo) {
    return MontarRequisicao([&] {
        const std::string cancelamento = PreencherModelo(aEngine, "CancelarNfse.xml", {XmlEscape(aCodigo), XmlEscape(aMotivo)});
        const std::string tpAmb = AmbienteParaTpAmb(aEngine.Ambiente());
        const std::string evento = ObterCodigoEventoNacional(0, false);
        // The access key followed by the event code identifies the event; the template gets it
        // once with the suffix "001" and once without.
        const std::string chaveEvento = aChave + evento;
        // Brasília time, whatever the machine's zone: the offset written says so.
        const std::string dhEvento = DataHoraComOffset(std::chrono::system_clock::now(), kOffsetBrasilia);
        const std::string nDFSe = ObterNDFSe(aChave);
        // The eleven values are matched by position, so their order must follow the placeholders
        // of the template. The environment and the event time each appear twice and come from one
        // variable, which keeps both places equal. The inner cancellation goes in unescaped
        // because it is already XML, its code and motive having been escaped when it was built.
        return PreencherModelo(aEngine, "PedRegEvento.xml",
                               {XmlEscape(chaveEvento + "001"), tpAmb, "1", dhEvento, nDFSe, XmlEscape(chaveEvento),
                                tpAmb, dhEvento, XmlEscape(aEngine.CNPJ()), XmlEscape(aChave), cancelamento});
    });
}

std::string ObterEnderecoConsultaDps(TkvoCustomNFSe& aEngine) {
    const std::string nfse = rtl::Trim(aEngine.GetEnviarAddress(ssnConsultarNfse, ""));
    const std::string dps = rtl::Trim(aEngine.GetEnviarAddress(ssnOther, "NFSeConsultarDps"));
    // The comparison ignores letter case. When the two addresses are equal, the DPS entry names
    // nothing of its own, so the query-by-RPS address is tried, and the invoice address is the
    // last resort.
    std::string endereco = !rtl::SameText(dps, nfse) ? dps : rtl::Trim(aEngine.GetEnviarAddress(ssnConsultarNfsePorRps, ""));
    if (endereco.empty()) endereco = nfse;
    // An address that already names "/dps" keeps its path untouched. Otherwise "/api/nfse/"
    // becomes "/api/dps/" here and "/api/dps" after the trailing separator is cut.
    if (!rtl::ContainsText(endereco, "/dps")) {
        endereco = rtl::StringReplace(endereco, "/nfse", "/dps", rtl::rfReplaceAll | rtl::rfIgnoreCase);
        endereco = rtl::StringReplace(endereco, "ConsultarNFSe", "ConsultarDPS", rtl::rfReplaceAll | rtl::rfIgnoreCase);
    }
    return SemBarrasFinais(endereco);
}

std::string DecodificarRespostaEnvioSIM(const std::string& aResposta) {
    std::string texto = aResposta;
    // An escaped closing bracket directly followed by an escaped opening one shows that tags were
    // sent as text, so the whole answer is unescaped once.
    if (rtl::ContainsText(texto, "&gt;&lt;")) texto = XmlUnescape(texto);
    // An embedded document brings its own declaration, which after unescaping could stand in the
    // middle of the text and make it malformed. The match is exact, so only these three spellings
    // are removed.
    for (const char* declaracao : {R"(<?xml version="1.0" encoding="UTF-8"?>)", kDeclaracaoUtf8, R"(<?xml version="1.0"?>)"})
        texto = rtl::StringReplace(texto, declaracao, "", rtl::rfReplaceAll);
    std::string bloco;
    if (IsWellFormedXml(texto)) {
        const xml::Document documento(texto);
        if (const xml::Node no = documento.SelectSingleNode(R"(//*[local-name()="AutenticacaoDigifred"])")) bloco = no.Xml();
    }
    // Returns the received answer and not the working text, so an answer without the block, or one
    // that is not well-formed, loses neither its escaping nor its declarations.
    if (bloco.empty()) return aResposta;
    // Before the invoice's closing tag as the answer spells it ("</Nfse>" in the 2.x layout).
    const std::string_view fecha = "</nfse>";
    // Only the first closing tag without a namespace prefix matches, in any letter case. If there
    // is none, the block is not copied and the text is just compacted.
    const auto fim = std::search(texto.begin(), texto.end(), fecha.begin(), fecha.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
    });
    if (fim != texto.end()) texto.insert(static_cast<std::size_t>(fim - texto.begin()), bloco);
    return CompactXmlText(texto);
}

// ---- send and queries ------------------------------------------------------------------------

std::string TkvoConsultarLoteRpsSIM::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(Xml, R"(//*[local-name()="Protocolo"])");
}

std::string TkvoEnviarSincronoNFSeSim::DecodificarResposta(TkvoCustomNFSe& /*Visitor*/, const std::string& Resposta) {
    return DecodificarRespostaEnvioSIM(Resposta);
}

// The number decides whether there is an identifier at all. The separators stay even when a part
// is empty: number 12 and type 1 without a series give "12--1".
std::string TkvoConsultarNFSePorRPSSIM::ObterIdentificadorEnvio(const std::string& Xml) {
    const std::string numero = Valor(Xml, R"(//*[local-name()="Numero"])");
    if (numero.empty()) return {};
    return numero + "-" + Valor(Xml, R"(//*[local-name()="Serie"])") + "-" + Valor(Xml, R"(//*[local-name()="Tipo"])");
}

std::string TkvoConsultarNFSeSim::DataInicialPadrao() const {
    // The quoted hyphens are literals, so the format does not depend on a local date separator.
    // Run on 15 March, this gives 15 April of the year before.
    return rtl::FormatDateTime("yyyy'-'mm'-'dd", rtl::IncMonth(rtl::Now(), -11));
}

std::string TkvoConsultarNFSeSim::DataFinalPadrao() const { return rtl::FormatDateTime("yyyy'-'mm'-'dd", rtl::Now()); }

std::string TkvoConsultarNFSeSim::ObterIdentificadorEnvio(const std::string& Xml) {
    return Valor(Xml, ComandoNumeroNfse());
}

// ---- cancellation ------------------------------------------------------------------------------

void TkvoCancelarNFSeSim::RegisterParams() {
    TkvoCancelarNFSeAbrasf22::RegisterParams();
    Parametros().Add("MotivoCancelamento");
}

std::string TkvoCancelarNFSeSim::MontarXMLEnvio(TkvoCustomNFSe& Visitor) {
    // "NumeroNFSe" must hold the 50-digit access key, not the short invoice number, because
    // ObterNDFSe refuses anything else. Trimming keeps surrounding blanks from failing that length
    // check.
    const std::string chave = rtl::Trim(Parametros().LoadParam("NumeroNFSe", true, ""));
    const std::string codigo = Parametros().LoadParam("CodigoCancelamento", false, "");
    const std::string motivo = Parametros().LoadParam("MotivoCancelamento", true, kMotivoCancelamentoPadrao);
    const std::string evento = kDeclaracaoUtf8 + MontarEventoCancelamento(Visitor, chave, motivo, codigo);
    return MontarRequisicao([&] {
        // The layers are built from the inside out: the event goes into the send template, and
        // that result goes into the SOAP envelope.
        const std::string envio = PreencherModelo(Visitor, "EnvioCancelamento.xml", {evento});
        return PreencherModelo(Visitor, "envelope_soap_sim.xml", {envio});
    });
}

// ---- unified batch query ---------------------------------------------------------------------------

void TkvoConsultarLote_ProxyNFSeSim::InternalExecute(TkvoCustomNFSe* Visitor) {
    try {
        TkvoCollectionItem::InternalExecute(Visitor);
        TkvoCustomNFSe& engine = EngineDoComando(Visitor);
        // Outside production the city must opt in with exactly "1". A missing setting reads as
        // empty and is refused, before any parameter is read or request sent.
        if (engine.Ambiente() != akProducao &&
            ReadCityIniString(engine.ArquivoLocais(), engine.Cidade(), "PossuiAmbienteHomologacao", "",
                              engine.Ambiente()) != "1")
            throw EkvoNFSeProxyException(
                "Não existem servidores de Homologação para esse município.\r\n"
                "Para testar a comunicação, utilize as seguintes configurações:\r\n"
                "Componente NFSe: Ambiente=1 ou NFSe.Ambiente = akProducao");
        const std::string extras = Parametros().LoadParam("Extras", false, "");
        const std::string protocolo = Parametros().LoadParam("Protocolo", true, "");
        const std::string endereco = ObterEnderecoConsultaDps(engine);
        if (endereco.empty()) throw EkvoNFSeProxyException("Nao foi possivel obter a URL para consulta de DPS.");
        const std::string url = endereco + "/" + SegmentoUrl(protocolo);

        // A GET has no body to log, so the protocol stands in for the request. Logging before the
        // call leaves a trace even when the call fails.
        engine.Log("<Protocolo>" + XmlEscape(protocolo) + "</Protocolo>", "consultar_lote_rps_envio", protocolo, "");
        TkvoNFSeNacionalItem& nacional = TkvoNFSeNacionalItem::Padrao();
        const std::string resposta = nacional.MontarResposta(
            engine, nacional.SendByRest(engine, "GET", url, "application/json", "", extras, "", ""), "DPS");
        engine.Log(resposta, "consultar_lote_rps_resposta", protocolo, "");
        SetResponse(resposta);
    } catch (const std::exception& e) {
        // The try block covers the whole command, so the proxy exceptions raised above also leave
        // as EkvoNFSeException, with their message after the prefix.
        throw EkvoNFSeException(kErroConsultaLote + rtl::ExceptionMessage(e));
    }
}

}  // namespace kvo::kvoSIMCollection
