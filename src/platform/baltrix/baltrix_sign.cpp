// The main object's signing operation: the signer settings become signature options, the
// signer's certificate comes from the certificate cache, and xmldsig.h signs.
#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/baltrix/xmldsig.h"

namespace kvo {
namespace {

baltrix::XmlSignatureOptions OptionsOf(const SignerSettings& signer) {
    baltrix::XmlSignatureOptions options;
    options.transforms = signer.TransformSelection;
    if (!signer.IdAttribute.empty()) options.idAttribute = signer.IdAttribute;
    options.elementName = signer.ElementName;
    options.signatureMethod = signer.SignatureAlgorithm == 1 ? baltrix::SignatureMethod::RsaSha256
                                                             : baltrix::SignatureMethod::RsaSha1;
    options.digestMethod = signer.DigestAlgorithm == 1 ? baltrix::DigestMethod::Sha256
                                                       : baltrix::DigestMethod::Sha1;
    options.canonicalization = signer.ExclusiveC14N ? baltrix::Canonicalization::Exclusive
                                                    : baltrix::Canonicalization::Inclusive;
    options.keyInfo.certificate = signer.KeyInfoContent != 1;
    options.keyInfo.keyValue = signer.KeyInfoContent != 0;
    if (!signer.SignaturePlacement.empty())
        options.placement = {baltrix::SignaturePlacement::Kind::SelectedEnd, signer.SignaturePlacement};
    return options;
}

}  // namespace

std::string TkvoBaltrix::SignXmlNfse(const std::string& xml, const std::string& idValue) {
    // The signer has no store folder or token module of its own: it uses the host's, the
    // ones the HTTP settings name.
    baltrix::CertificatePtr certificate =
        baltrix::LoadSelectedCertificate(baltrix::CertificateSelection::FromSigner(signer_, http_));
    return baltrix::XmlSigner(std::move(certificate), OptionsOf(signer_)).Sign(xml, idValue);
}

std::unique_ptr<baltrix::XmlSigner> TkvoBaltrix::NfseSigner() {
    baltrix::CertificatePtr certificate =
        baltrix::LoadSelectedCertificate(baltrix::CertificateSelection::FromSigner(signer_, http_));
    return std::make_unique<baltrix::XmlSigner>(std::move(certificate), OptionsOf(signer_));
}

}  // namespace kvo
