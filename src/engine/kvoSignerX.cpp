// The signer adapter: the options pushed into the signer component, the element names of the
// signature kinds, and the Id values made from each RPS identification.
#include "engine/kvoSignerX.h"

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "engine/kvoCustomNFSe.h"
#include "foundation/kvoNFSeException.h"
#include "foundation/kvoNFSeXmlUtils.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/selvano/selvano.h"
#include "platform/xml/xml_document.h"

namespace kvo {

namespace {

using kvoNFSeException::EkvoNFSeSignatureException;

// By ordinal of TkvoSignType.
constexpr std::array<const char*, 42> kNomesElemento = {
    "Rps",
    "InfRps",
    "LoteRPS",
    "InfDeclaracaoPrestacaoServico",
    nullptr,  // taGerarNfseEnvio
    "InfPedidoCancelamento",
    "InfRpsComplementar",
    "DadosComplementares",
    "ConsultarSituacaoLoteRpsEnvio",
    "ConsultarLoteRpsEnvio",
    "ConsultarNfseRpsEnvio",
    "ConsultarNfseEnvio",
    "CancelarNfseEnvio",
    "ConsultarNfseServicoTomadoEnvio",
    "PedidoEnvioLoteRPS",
    "PedidoConsultaNFe",
    "PedidoConsultaNFePeriodo",
    "PedidoConsultaLote",
    "PedidoInformacoesLote",
    "PedidoCancelamentoNFe",
    "PedidoConsultaCNPJ",
    "enviarLoteRpsEnvio",
    "esConsultarNfseEnvio",
    "esConsultarLoteRpsEnvio",
    "esConsultarNfsePorRpsEnvio",
    "esCancelarNfseEnvio",
    "esConsultarSituacaoLoteRpsEnvio",
    "WsSecurity",
    "EnviarLoteRpsEnvio",
    "CancelarNfse",
    "nfse",
    "PedidoConsultaLoteNFTS",
    "PedidoConsultaNFTS",
    "PedidoCancelamentoNFTS",
    "PedidoEnvioLoteNFTS",
    "ValoresServico",
    "ConsultaNfseRecebida",
    "InfDPS",
    "InfNFSe",
    "infEvento",
    "LoteDps",
    "ConsultarDps",
};

// Roots of a batch whose RPS carry their Id on InfRps (the engine's RetornaIdRPS knows the
// same list).
constexpr std::array<std::string_view, 7> kRaizesLoteInfRps = {
    "EnviarLoteRpsEnvio",     "GerarNfseEnvio",     "EnviarLoteRpsSincronoEnvio",
    "SubstituirNfseEnvio",    "RecepcionarLoteRps", "RecepcionarLoteDpsSincronoEnvio",
    "RecepcionarLoteDpsEnvio"};

constexpr const char* kElementoComplementar = R"(//*[local-name()="InfRPSComplementar"])";
// In XPath the [%d] after // counts matching elements among the children of one parent, starting
// at 1, not across the whole document.
constexpr const char* kIdentificacaoComplementar =
    R"(//*[local-name()="RPSComplementar"][%d]//*[local-name()="IdentificacaoRps"])";

// The texts of the identification's children, trimmed and joined by "_". Blank text between
// the children (indentation) is no child of its own.
std::string IdDaIdentificacao(const xml::Node& aIdentificacao) {
    std::string id;
    for (xml::Node filho = aIdentificacao.FirstChild(); filho; filho = filho.NextSibling()) {
        const xml::NodeKind tipo = filho.NodeType();
        const bool texto = tipo == xml::NodeKind::Text || tipo == xml::NodeKind::CData;
        // Comments and processing instructions add nothing to the Id.
        if (tipo != xml::NodeKind::Element && !texto) continue;
        const std::string valor = rtl::Trim(filho.Text());
        // Only blank text is skipped. An empty element still takes its place: Numero 12, an empty
        // Serie and Tipo 1 give "12__1", so the gap stays visible.
        if (texto && valor.empty()) continue;
        // The separator depends on id having content, so empty leading elements leave no "_" in
        // front.
        if (!id.empty()) id += "_";
        id += valor;
    }
    return id;
}

// A failure of the signer component, as the system's signature exception.
template <class F>
auto NoAssinador(F&& aChamada) {
    // Only rtl::Exception is translated; other exception types pass through as they are.
    try {
        return aChamada();
    } catch (const rtl::Exception& e) {
        throw EkvoNFSeSignatureException(e.Message());
    }
}

}  // namespace

const char* NomeElementoAssinatura(TkvoSignType aTipo) {
    // The value indexes kNomesElemento directly, so the table must keep the order of the
    // enumeration. A negative value turns into a huge size_t, and the single upper bound check
    // below rejects it too.
    const auto ordinal = static_cast<size_t>(aTipo);
    if (ordinal >= kNomesElemento.size())
        throw EkvoNFSeSignatureException("Tipo de assinatura inválido: %d",
                                         {static_cast<int>(aTipo)});
    return kNomesElemento[ordinal];
}

// The signer exists from construction on, while the utilities wait for the first call of Utils.
TkvoSignerX::TkvoSignerX() : fSigner(std::make_unique<TkvoSelvano>()) {}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full definitions.
TkvoSignerX::~TkvoSignerX() = default;

TkvoGovUtils& TkvoSignerX::Utils() {
    if (!FUtils) FUtils = std::make_unique<TkvoGovUtils>();
    return *FUtils;
}

// Kept apart from EnviarOpcoes because a CMS signature needs the certificate but none of the XML
// options.
void TkvoSignerX::EnviarCertificado() {
    fSigner->SetCertificateName(FNomeCertificado);
    fSigner->SetCertificatePath(FCaminhoCertificado);
    fSigner->SetCertificatePassword(FSenhaCertificado);
    fSigner->SetPinCode(FPinCodeCertificado);
    fSigner->SetCertificateStoreFolder(FPastaCertificados);
    fSigner->SetCertificateKind(FTipoCertificado);
    fSigner->SetSmartCardModule(FModuloPKCS11);
}

void TkvoSignerX::EnviarOpcoes() {
    // The setters of this class only change its own fields; the component sees them when they are
    // pushed here, before each XML signature.
    EnviarCertificado();
    fSigner->SetIdAttribute(FIdTag);
    fSigner->SetAdditionalData(FDadosAdicionais);
    // An ordinal outside the table throws here, before anything is signed. The null entry skips
    // the call, so the component is not given a null name.
    if (const char* elemento = NomeElementoAssinatura(FTipoAssinatura))
        fSigner->SetElementName(elemento);
    fSigner->SetAllowedTransforms(FTransformacoesPermitidas);
    fSigner->SetSecurityType(FSecurityType);
    fSigner->SetSignatureAlgorithm(FSignatureAlgorithm);
    fSigner->SetDigestAlgorithm(FDigestAlgorithm);
}

std::string TkvoSignerX::Assinar(const std::string& aXml, const std::string& aId) {
    EnviarOpcoes();
    // Accents have to go before signing: changing signed text afterwards would no longer match its
    // digest.
    const std::string xml = PrepararXml(aXml);
    return NoAssinador([&] { return fSigner->SignXml(xml, aId); });
}

std::string TkvoSignerX::AssinarCada(const std::string& aXml, const std::vector<std::string>& aIds) {
    EnviarOpcoes();
    // The text is prepared once and the whole list goes to the component in one call. Calling
    // Assinar in a loop would run PrepararXml again over content that is already signed.
    const std::string xml = PrepararXml(aXml);
    return NoAssinador([&] { return fSigner->SignXmlEach(xml, aIds); });
}

void TkvoSignerX::RegerarIds(TkvoCustomNFSe& aNFSe, std::string& aXml) {
    TkvoXPath xpath;
    xpath.SetXml(aXml);
    const xml::Node raiz = xpath.XmlDocument().DocumentElement();
    // An empty document gives an empty root name, which matches none of the known roots.
    const std::string nomeRaiz = raiz ? raiz.LocalName() : "";

    std::string elementos;
    std::string identificacao;
    // The comparison ignores case. The listed names differ from one another, so at most one
    // matches and the loop needs no break.
    for (const std::string_view nome : kRaizesLoteInfRps) {
        if (rtl::SameText(nomeRaiz, nome)) {
            elementos = FElementName;
            identificacao = FElementNameRps;
        }
    }
    // This batch uses the fixed paths above; the ElementName and ElementNameRps properties play no
    // part in it.
    if (elementos.empty() && rtl::SameText(nomeRaiz, "EnvioDadosComplementares")) {
        elementos = kElementoComplementar;
        identificacao = kIdentificacaoComplementar;
    }

    // With an unknown root or no selected element, the block is skipped and no Id changes.
    if (!elementos.empty() && xpath.SelectNodes(elementos)) {
        const xml::NodeList selecionados = xpath.SelectedNodes();
        // The attribute name comes from the engine's web service settings, not from this object's
        // FIdTag, which is what the signer receives.
        const std::string& idTag = aNFSe.ConfiguracoesWebService().IdTag();
        // The pattern is a property set by the caller, so a format error in it is reported as a
        // signature error that shows the pattern.
        const auto caminhoDe = [&identificacao](int aPosicao) {
            try {
                return rtl::Format(identificacao, {aPosicao});
            } catch (const rtl::EConvertError& e) {
                throw EkvoNFSeSignatureException("ElementNameRps inválido (%s): %s",
                                                 {identificacao, e.Message()});
            }
        };
        // Entry i is the identification for selected element i, and a null entry means none was
        // found. The entries are obtained before the loop starts to set Ids.
        const std::vector<xml::Node> identificacoes =
            NosPorPosicao(xpath.XmlDocument(), identificacao, selecionados.Count(), caminhoDe);
        std::map<std::string, int> posicaoDoId;
        for (int i = 0; i < selecionados.Count(); ++i) {
            const int posicao = i + 1;
            const xml::Node& ident = identificacoes[static_cast<size_t>(i)];
            if (!ident) {
                const std::string caminho = caminhoDe(posicao);
                throw EkvoNFSeSignatureException(
                    "Não foi possível gerar o Id do RPS %d: identificação não encontrada (%s)",
                    {posicao, caminho});
            }
            const std::string id = IdDaIdentificacao(ident);
            if (id.empty())
                throw EkvoNFSeSignatureException(
                    "Não foi possível gerar o Id do RPS %d: identificação vazia", {posicao});
            // emplace keeps the first position of an Id. If RPS 1 and 3 both give "12_A_1", the
            // insertion for 3 fails, anterior still holds 1, and the message names both.
            const auto [anterior, novo] = posicaoDoId.emplace(id, posicao);
            if (!novo) {
                throw EkvoNFSeSignatureException(
                    "O Id \"%s\" se repete nos RPS %d e %d: a assinatura seria ambígua",
                    {id, anterior->second, posicao});
            }
            selecionados.Item(i).SetAttribute(idTag, id);
        }
    }
    // Assigned only after every element has passed the checks, so an exception above leaves the
    // caller without a half-renumbered document.
    aXml = xpath.Xml();
}

std::string TkvoSignerX::AssinarCmsDetached(const std::string& aConteudo) {
    // The content goes to the component as given, without PrepararXml: a detached signature is
    // checked against separate content, which must stay identical to what was signed.
    EnviarCertificado();
    return NoAssinador([&] { return fSigner->SignCmsDetached(aConteudo); });
}

std::string TkvoSignerX::PrepararXml(const std::string& aXml) {
    // The utilities' escaping turns markup into text; a document the signer parses needs
    // none, so without accent removal it is signed as it is.
    return FRemoverAcentos ? Utils().RemoveAccents(aXml) : aXml;
}

}  // namespace kvo
