// Certificates and keys on a smart card or token (A3 certificates), reached through libp11,
// the PKCS#11 library of the distribution's OpenSSL engine: the module is loaded once per
// process, its tokens' certificates are read as OpenSSL certificates and the private key comes
// out as an OpenSSL key whose operations run on the token.
#pragma once

#include <string>
#include <vector>

#include "platform/baltrix/certificates.h"

namespace kvo::baltrix {

// Every certificate on the initialised tokens of the module, token by token. No PIN is needed:
// certificates are public objects; the listed ones carry no key.
std::vector<CertificatePtr> ListTokenCertificates(const std::string& modulePath);

// The certificate named (subject CN or whole subject, without regard to case; empty: the first
// certificate that has a private key) with its private key, after logging in to its token with
// pin. A token is logged in once per PIN: another PIN logs it out and in again, so a wrong PIN
// is refused even after a right one. Raises EBaltrixCertificateError with a clear message for a
// module not configured or not loadable, no token, a missing certificate or key, an empty,
// wrong or locked PIN; the PIN never appears in a message.
CertificatePtr LoadTokenCertificate(const std::string& modulePath, const std::string& name,
                                    const std::string& pin);

}  // namespace kvo::baltrix
