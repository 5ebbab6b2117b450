// What the signer's units share: the certificate its settings select, the XML-DSig options
// they give, and the WS-Security profile.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/baltrix/certificates.h"
#include "platform/baltrix/xmldsig.h"
#include "platform/selvano/selvano.h"

namespace kvo::selvano {

baltrix::CertificatePtr SelectedCertificate(const TkvoSelvano& signer);

// Algorithms, canonicalisation, transforms, KeyInfo and Id attribute of the settings, each
// number checked against its range; the placement is the caller's.
baltrix::XmlSignatureOptions SignatureOptions(const TkvoSelvano& signer);

// Base64 on one line, with "=" padding.
std::string Base64(std::string_view bytes);
// The signer's certificate, DER encoded.
std::string CertificateDer(const baltrix::LoadedCertificate& certificate);

std::string SignWsSecurity(const TkvoSelvano& signer, const std::string& xml);

// "XML inválido para assinatura: …" for a text that does not parse.
[[noreturn]] void FailInvalidXml(const std::exception& e);

}  // namespace kvo::selvano
