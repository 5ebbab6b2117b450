// The adapter over the XML and CMS signer component: the signing options as plain
// properties, pushed into the component at every signature; signing one element kind of a
// document, renewing the Id values of the RPS of a batch, and detached CMS signatures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/baltrix/settings.h"

namespace kvo {

class TkvoCustomNFSe;
class TkvoGovUtils;
class TkvoSelvano;

// What KeyInfo carries besides the signer's certificate.
enum TkvoAdditionalData {
    daNenhum = 0,
    daKeyValue = 1,
    daKeyDataSubjectName = 2,
    daAmbos = 3,
};

// The transforms of the reference.
enum TkvoAllowedTransform {
    tpNenhuma = 0,
    tpEnvelopedSignature = 1,
    tpC14N = 2,
    tpAmbas = 3,
};

// stNenhum and stXMLSecurity: Canonical XML 1.0; stWSSecurity: the WS-Security header of a
// SOAP request; stXMLExclSecurity: Exclusive Canonical XML 1.0.
enum TkvoSecurityType {
    stNenhum = 0,
    stXMLSecurity = 1,
    stWSSecurity = 2,
    stXMLExclSecurity = 3,
};

enum TkvoSignatureAlgorithm {
    saRSA_SHA1 = 0,
    saRSA_SHA256 = 1,
};

enum TkvoDigestAlgorithm {
    daHA1 = 0,  // SHA-1
    daSHA256 = 1,
};

// The element kind to sign; each kind names an element for the signer (NomeElementoAssinatura).
enum TkvoSignType : int {
    taRps = 0,
    taInfRps = 1,
    taLoteRPS = 2,
    taInfDeclaracaoPrestacaoServico = 3,
    taGerarNfseEnvio = 4,
    taInfPedidoCancelamento = 5,
    taInfRpsComplementar = 6,
    taDadosComplementares = 7,
    taConsultarSituacaoLoteRpsEnvio = 8,
    taConsultarLoteRpsEnvio = 9,
    taConsultarNfseRpsEnvio = 10,
    taConsultarNfseEnvio = 11,
    taCancelarNfseEnvio = 12,
    taConsultaServicoTomado = 13,
    taPedidoEnvioLoteRPS = 14,
    taPedidoConsultaNFe = 15,
    taPedidoConsultaNFePeriodo = 16,
    taPedidoConsultaLote = 17,
    taPedidoInformacoesLote = 18,
    taPedidoCancelamentoNFe = 19,
    taPedidoConsultaCNPJ = 20,
    taEsRecepcionarLoteRps = 21,
    taEsConsultarNfseEnvio = 22,
    taEsConsultarLoteRpsEnvio = 23,
    taEsConsultarNfsePorRpsEnvio = 24,
    taEsCancelarNfseEnvio = 25,
    taEsConsultarSituacaoLoteRpsEnvio = 26,
    taWSSecurity = 27,
    taTsEnviarLoteRpsEnvio = 28,
    taCancelarNfse = 29,
    tanfse = 30,
    taPedidoConsultaLoteNFTS = 31,
    taPedidoConsultaNFTS = 32,
    taPedidoCancelamentoNFTS = 33,
    taPedidoEnvioLoteNFTS = 34,
    taValoresServico = 35,
    taConsultaNfseRecebida = 36,
    taInfDPS = 37,
    taInfNFSe = 38,
    tainfEvento = 39,
    taLoteDps = 40,
    taConsultaDps = 41,
};

// The element name the signer receives for aTipo; nullptr for taGerarNfseEnvio, which sets
// none (the signer keeps the name of its previous signature). A value outside the
// enumeration raises EkvoNFSeSignatureException.
const char* NomeElementoAssinatura(TkvoSignType aTipo);

// Lives for one signing task: created, configured, used for one or more signatures, freed.
// Every failure of the signer component reaches the caller as EkvoNFSeSignatureException
// with the component's message.
class TkvoSignerX {
public:
    TkvoSignerX();
    ~TkvoSignerX();
    TkvoSignerX(const TkvoSignerX&) = delete;
    TkvoSignerX& operator=(const TkvoSignerX&) = delete;

    // The utilities of the transport-and-signing layer, created on first use.
    TkvoGovUtils& Utils();

    TkvoAdditionalData DadosAdicionais() const { return FDadosAdicionais; }
    void SetDadosAdicionais(TkvoAdditionalData aValue) { FDadosAdicionais = aValue; }
    // The certificate's subject CN or whole subject; the whole text of a name list is fine.
    const std::string& NomeCertificado() const { return FNomeCertificado; }
    void SetNomeCertificado(const std::string& aValue) { FNomeCertificado = aValue; }
    TkvoSignType TipoAssinatura() const { return FTipoAssinatura; }
    void SetTipoAssinatura(TkvoSignType aValue) { FTipoAssinatura = aValue; }
    TkvoAllowedTransform TransformacoesPermitidas() const { return FTransformacoesPermitidas; }
    void SetTransformacoesPermitidas(TkvoAllowedTransform aValue) {
        FTransformacoesPermitidas = aValue;
    }
    // The Id attribute a reference names; empty means "Id".
    const std::string& IdTag() const { return FIdTag; }
    void SetIdTag(const std::string& aValue) { FIdTag = aValue; }
    // A PFX file; when set it wins over the name.
    const std::string& CaminhoCertificado() const { return FCaminhoCertificado; }
    void SetCaminhoCertificado(const std::string& aValue) { FCaminhoCertificado = aValue; }
    const std::string& SenhaCertificado() const { return FSenhaCertificado; }
    void SetSenhaCertificado(const std::string& aValue) { FSenhaCertificado = aValue; }
    // For smart cards, which this platform does not build.
    const std::string& PinCodeCertificado() const { return FPinCodeCertificado; }
    void SetPinCodeCertificado(const std::string& aValue) { FPinCodeCertificado = aValue; }
    // XPath of the elements whose Id RegerarIds rewrites.
    const std::string& ElementName() const { return FElementName; }
    void SetElementName(const std::string& aValue) { FElementName = aValue; }
    // Pattern with one "%d" (the 1-based position) of the XPath of the identification from
    // which RegerarIds builds the Id of each element.
    const std::string& ElementNameRps() const { return FElementNameRps; }
    void SetElementNameRps(const std::string& aValue) { FElementNameRps = aValue; }
    // Accents removed before signing (true), or the document signed as it is.
    bool RemoverAcentos() const { return FRemoverAcentos; }
    void SetRemoverAcentos(bool aValue) { FRemoverAcentos = aValue; }
    TkvoSecurityType SecurityType() const { return FSecurityType; }
    void SetSecurityType(TkvoSecurityType aValue) { FSecurityType = aValue; }
    TkvoSignatureAlgorithm SignatureAlgorithm() const { return FSignatureAlgorithm; }
    void SetSignatureAlgorithm(TkvoSignatureAlgorithm aValue) { FSignatureAlgorithm = aValue; }
    TkvoDigestAlgorithm DigestAlgorithm() const { return FDigestAlgorithm; }
    void SetDigestAlgorithm(TkvoDigestAlgorithm aValue) { FDigestAlgorithm = aValue; }
    // The folder of PFX files in which certificate names are looked up (the host's store).
    const std::string& PastaCertificados() const { return FPastaCertificados; }
    void SetPastaCertificados(const std::string& aValue) { FPastaCertificados = aValue; }
    // The host's store folder, store kind and PKCS#11 module (the smart card's), as the
    // engine's transport settings hold them.
    void UsarLojaDoHost(const HttpSettings& aHost) {
        FPastaCertificados = aHost.CertificateStoreFolder;
        FTipoCertificado = aHost.CertificateKind;
        FModuloPKCS11 = aHost.SmartCardModule;
    }

    // Pushes every setting (the element name only when TipoAssinatura names one) and returns
    // PrepararXml(aXml) signed: for the element whose Id attribute is aId, or, with aId empty
    // or "vazio", as a whole document placed by the element of the kind.
    std::string Assinar(const std::string& aXml, const std::string& aId);
    // As Assinar for each Id of aIds in turn, in one parsed document: PrepararXml(aXml) with
    // every element whose Id attribute is one of aIds signed. An empty Id raises.
    std::string AssinarCada(const std::string& aXml, const std::vector<std::string>& aIds);
    // Gives each element that ElementName selects (in a batch whose root carries RPS) the Id
    // made of the texts of its identification joined by "_" (Numero 12, Serie A, Tipo 1:
    // "12_A_1"), in the attribute named by the engine's IdTag. Another root leaves the
    // document as it is, re-serialised. An element without identification, an empty Id or
    // an Id given twice raise EkvoNFSeSignatureException: duplicate Ids make a signature
    // ambiguous.
    void RegerarIds(TkvoCustomNFSe& aNFSe, std::string& aXml);
    // The detached CMS signature of aConteudo (Base64 of DER), with the certificate settings.
    std::string AssinarCmsDetached(const std::string& aConteudo);
    std::string PrepararXml(const std::string& aXml);

private:
    void EnviarCertificado();
    void EnviarOpcoes();

    std::unique_ptr<TkvoSelvano> fSigner;
    std::unique_ptr<TkvoGovUtils> FUtils;
    TkvoAdditionalData FDadosAdicionais = daNenhum;
    std::string FNomeCertificado;
    TkvoSignType FTipoAssinatura = taLoteRPS;
    TkvoAllowedTransform FTransformacoesPermitidas = tpNenhuma;
    std::string FIdTag;
    std::string FCaminhoCertificado;
    std::string FSenhaCertificado;
    std::string FPinCodeCertificado;
    std::string FElementName = R"(//*[local-name()="InfRps"])";
    std::string FElementNameRps =
        R"(//*[local-name()="Rps"][%d]//*[local-name()="IdentificacaoRps"])";
    bool FRemoverAcentos = true;
    TkvoSecurityType FSecurityType = stNenhum;
    TkvoSignatureAlgorithm FSignatureAlgorithm = saRSA_SHA1;
    TkvoDigestAlgorithm FDigestAlgorithm = daHA1;
    std::string FPastaCertificados;
    int FTipoCertificado = kCertificateKindFile;
    std::string FModuloPKCS11;
};

}  // namespace kvo
