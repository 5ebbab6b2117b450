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
    return options;
}

}  // namespace

std::string TkvoBaltrix::SignXmlNfse(const std::string& xml, const std::string& idValue) {
    // The signer has no store folder of its own: certificate names are looked up in the
    // host's, the one the HTTP settings name.
    baltrix::CertificatePtr certificate = baltrix::LoadSelectedCertificate(
        baltrix::CertificateSelection::FromSigner(signer_, http_.CertificateStoreFolder));
    return baltrix::XmlSigner(std::move(certificate), OptionsOf(signer_)).Sign(xml, idValue);
}

}  // namespace kvo
