// The XML and CMS signer component: configured setting by setting, then asked to sign one
// element kind of a document (enveloped XML-DSig, or a WS-Security header for a SOAP request)
// or to make a detached CMS signature of a text. The signatures themselves are made by the
// XML-DSig engine and the certificate cache of the transport-and-signing layer.
#pragma once

#include <string>
#include <vector>

#include "platform/baltrix/settings.h"
#include "platform/rtl/errors.h"

namespace kvo {

// A setting outside its range, a document that cannot be signed as asked, or an OpenSSL
// failure of the CMS signature. Certificate and XML-DSig failures arrive as the EBaltrix…
// errors of the engine underneath.
class ESelvanoError : public rtl::ERtlError {
public:
    using ERtlError::ERtlError;
    const char* ClassName() const noexcept override { return "ESelvanoError"; }
};

namespace selvano {

// What KeyInfo carries besides the signer's certificate, which is always there.
inline constexpr int kAdditionalDataNone = 0;
inline constexpr int kAdditionalDataKeyValue = 1;
inline constexpr int kAdditionalDataSubjectName = 2;
inline constexpr int kAdditionalDataBoth = 3;

// Signature profiles: 0 and 1 enveloped XML-DSig with Canonical XML 1.0, 2 WS-Security,
// 3 enveloped XML-DSig with Exclusive Canonical XML 1.0.
inline constexpr int kSecurityNone = 0;
inline constexpr int kSecurityXml = 1;
inline constexpr int kSecurityWs = 2;
inline constexpr int kSecurityXmlExclusive = 3;

// The element name that also asks for the WS-Security profile.
inline constexpr const char* kWsSecurityElement = "WsSecurity";
// A reference with this text (any letter case) names no Id: the element is found by name.
inline constexpr const char* kNoReference = "vazio";

}  // namespace selvano

class TkvoSelvano {
public:
    TkvoSelvano() = default;
    TkvoSelvano(const TkvoSelvano&) = delete;
    TkvoSelvano& operator=(const TkvoSelvano&) = delete;

    // ---- certificate ---------------------------------------------------------------------
    // A PFX file (the path wins when set), else a certificate of the store folder whose
    // subject CN or whole subject is the name.
    const std::string& CertificateName() const { return certificateName_; }
    void SetCertificateName(const std::string& value) { certificateName_ = value; }
    const std::string& CertificatePath() const { return certificatePath_; }
    void SetCertificatePath(const std::string& value) { certificatePath_ = value; }
    const std::string& CertificatePassword() const { return certificatePassword_; }
    void SetCertificatePassword(const std::string& value) { certificatePassword_ = value; }
    // PIN of the smart card or token.
    const std::string& PinCode() const { return pinCode_; }
    void SetPinCode(const std::string& value) { pinCode_ = value; }
    // Host-only: the folder of PFX files that stands for the certificate store.
    const std::string& CertificateStoreFolder() const { return certificateStoreFolder_; }
    void SetCertificateStoreFolder(const std::string& value) { certificateStoreFolder_ = value; }
    // Host-only: the store kind; only the smart-card kind changes where the certificate comes
    // from: the tokens of SmartCardModule (the name picks one, the PIN logs in), never a file.
    int CertificateKind() const { return certificateKind_; }
    void SetCertificateKind(int value) { certificateKind_ = value; }
    const std::string& SmartCardModule() const { return smartCardModule_; }
    void SetSmartCardModule(const std::string& value) { smartCardModule_ = value; }
    // The host's store folder, store kind and PKCS#11 module, as its transport settings hold.
    void UseHostStore(const HttpSettings& host) {
        certificateStoreFolder_ = host.CertificateStoreFolder;
        certificateKind_ = host.CertificateKind;
        smartCardModule_ = host.SmartCardModule;
    }

    // ---- signature -----------------------------------------------------------------------
    // The unprefixed attribute that carries the Id a reference names; empty means "Id".
    const std::string& IdAttribute() const { return idAttribute_; }
    void SetIdAttribute(const std::string& value) { idAttribute_ = value; }
    // The element kind signed when no reference is given: a local name compared without
    // regard to case, or an XPath (starting with "/" or "("); empty: the document element.
    // "WsSecurity" asks for the WS-Security profile.
    const std::string& ElementName() const { return elementName_; }
    void SetElementName(const std::string& value) { elementName_ = value; }
    // selvano::kAdditionalData…
    int AdditionalData() const { return additionalData_; }
    void SetAdditionalData(int value) { additionalData_ = value; }
    // Bit set of the reference's transforms: 1 enveloped signature, 2 canonicalisation.
    int AllowedTransforms() const { return allowedTransforms_; }
    void SetAllowedTransforms(int value) { allowedTransforms_ = value; }
    // selvano::kSecurity…
    int SecurityType() const { return securityType_; }
    void SetSecurityType(int value) { securityType_ = value; }
    // 0 RSA-SHA1, 1 RSA-SHA256.
    int SignatureAlgorithm() const { return signatureAlgorithm_; }
    void SetSignatureAlgorithm(int value) { signatureAlgorithm_ = value; }
    // 0 SHA-1, 1 SHA-256.
    int DigestAlgorithm() const { return digestAlgorithm_; }
    void SetDigestAlgorithm(int value) { digestAlgorithm_ = value; }
    // An XPath of the RPS nodes: when set, the element signed must be one of them or lie
    // inside one, so a document of another shape (a batch where one RPS is expected) is
    // refused rather than signed. Not used by the WS-Security profile.
    const std::string& RpsNodePath() const { return rpsNodePath_; }
    void SetRpsNodePath(const std::string& value) { rpsNodePath_ = value; }

    // The whole document with a new signature; never the document unsigned.
    // - A reference (neither empty nor "vazio"): the element whose Id attribute has that
    //   value is signed ("#value"); the signature closes the element's parent.
    // - No reference: the whole document is signed (URI ""); the signature closes the parent
    //   of the one element of the ElementName kind, or the document element itself. No such
    //   element, or several, raise.
    // - WS-Security (ElementName "WsSecurity" or SecurityType 2): xml must be a SOAP 1.1 or
    //   1.2 envelope. Its Header gets a wsse:Security with the certificate as a
    //   BinarySecurityToken and a signature of the Body (by its wsu:Id, added when missing)
    //   with Exclusive Canonical XML; KeyInfo points at the token and also carries the
    //   certificate for verifiers that do not read WS-Security. The reference is not used.
    std::string SignXml(const std::string& xml, const std::string& reference) const;
    // The whole document with a signature for each reference, in the order given, made in one
    // parsed document (list the inner elements before those that contain them). Every
    // reference names an Id; WS-Security takes none, so it is not signed this way.
    std::string SignXmlEach(const std::string& xml, const std::vector<std::string>& references) const;

    // The integrity value of a text, as the providers that take one in the request expect:
    // the SHA-512 digest of its UTF-8 bytes in lower-case hexadecimal (128 characters).
    std::string Integrity(const std::string& text) const;

    // Detached CMS (PKCS#7) SignedData over the UTF-8 bytes of content: RSA with SHA-256,
    // the signer's certificate included, signed attributes. DER, in Base64 on one line.
    std::string SignCmsDetached(const std::string& content) const;

private:
    std::string certificateName_;
    std::string certificatePath_;
    std::string certificatePassword_;
    std::string pinCode_;
    std::string certificateStoreFolder_;
    int certificateKind_ = kCertificateKindFile;
    std::string smartCardModule_;
    std::string idAttribute_;
    std::string elementName_;
    int additionalData_ = selvano::kAdditionalDataNone;
    int allowedTransforms_ = 0;
    int securityType_ = selvano::kSecurityNone;
    int signatureAlgorithm_ = 0;
    int digestAlgorithm_ = 0;
    std::string rpsNodePath_;
};

}  // namespace kvo
