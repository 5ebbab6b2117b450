#include "platform/baltrix/smartcard.h"

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/baltrix/baltrix.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::baltrix {
namespace {

// Reasons libp11 reports for a refused login (the PKCS#11 return values).
constexpr unsigned long kPinIncorrect = 0xA0;
constexpr unsigned long kPinLenRange = 0xA2;
constexpr unsigned long kPinLocked = 0xA4;

[[noreturn]] void Fail(const std::string& message) {
    ERR_clear_error();
    throw EBaltrixCertificateError(message);
}

std::string PinDigest(const std::string& pin) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(pin.data(), pin.size(), md, &size, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(md), size);
}

// One loaded module. Its slots stay enumerated while keys taken from them may be in use, so the
// module is never unloaded; a module that showed no token is enumerated again at the next call.
class TokenModule {
public:
    explicit TokenModule(const std::string& path) : path_(path) {
        ctx_ = PKCS11_CTX_new();
        if (ctx_ == nullptr || PKCS11_CTX_load(ctx_, path.c_str()) != 0) {
            if (ctx_ != nullptr) PKCS11_CTX_free(ctx_);
            ctx_ = nullptr;
            Fail("Não foi possível carregar o módulo PKCS#11 " + path);
        }
    }
    TokenModule(const TokenModule&) = delete;
    TokenModule& operator=(const TokenModule&) = delete;

    std::mutex& Mutex() { return mutex_; }

    // The slots whose token is initialised; raises when there is none.
    std::vector<PKCS11_SLOT*> Tokens() {
        std::vector<PKCS11_SLOT*> tokens = InitialisedTokens();
        if (tokens.empty() && !keysHandedOut_) {
            PKCS11_release_all_slots(ctx_, slots_, count_);
            slots_ = nullptr;
            count_ = 0;
            tokens = InitialisedTokens();
        }
        if (tokens.empty()) {
            Fail("Nenhum cartão inteligente ou token encontrado no módulo PKCS#11 " + path_);
        }
        return tokens;
    }

    void Login(PKCS11_SLOT* slot, const std::string& pin) {
        std::string serial = slot->token->serialnr != nullptr ? slot->token->serialnr : "";
        std::string digest = PinDigest(pin);
        auto found = loggedIn_.find(serial);
        if (found != loggedIn_.end() && found->second == digest) return;
        if (found != loggedIn_.end()) {
            // The token keeps one login for the whole process: a new PIN must prove itself.
            PKCS11_logout(slot);
            loggedIn_.erase(found);
        }
        if (pin.empty()) Fail("PIN do cartão inteligente não informado");
        if (PKCS11_login(slot, 0, pin.c_str()) != 0) {
            unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
            if (reason == kPinLocked || slot->token->userPinLocked) {
                Fail("PIN do cartão inteligente bloqueado");
            }
            if (reason == kPinIncorrect || reason == kPinLenRange) {
                Fail("PIN do cartão inteligente incorreto");
            }
            Fail("Não foi possível entrar no cartão inteligente " +
                 std::string(slot->token->label != nullptr ? slot->token->label : ""));
        }
        loggedIn_[serial] = digest;
    }

    void KeysHandedOut() { keysHandedOut_ = true; }

private:
    std::vector<PKCS11_SLOT*> InitialisedTokens() {
        if (slots_ == nullptr && PKCS11_enumerate_slots(ctx_, &slots_, &count_) != 0) {
            slots_ = nullptr;
            count_ = 0;
            Fail("Não foi possível ler os leitores do módulo PKCS#11 " + path_);
        }
        std::vector<PKCS11_SLOT*> tokens;
        for (unsigned i = 0; i < count_; ++i) {
            if (slots_[i].token != nullptr && slots_[i].token->initialized) {
                tokens.push_back(&slots_[i]);
            }
        }
        return tokens;
    }

    std::string path_;
    PKCS11_CTX* ctx_ = nullptr;
    PKCS11_SLOT* slots_ = nullptr;
    unsigned count_ = 0;
    bool keysHandedOut_ = false;
    // Token serial number -> digest of the PIN it is logged in with.
    std::map<std::string, std::string> loggedIn_;
    std::mutex mutex_;
};

TokenModule& ModuleFor(const std::string& modulePath) {
    std::string path = rtl::Trim(modulePath);
    if (path.empty()) {
        Fail("Módulo PKCS#11 do cartão inteligente não configurado (chave ModuloPKCS11)");
    }
    path = rtl::ExpandFileName(rtl::FixSlash(path));
    static std::mutex mutex;
    // Kept for the whole process on purpose: keys from these modules live in caches.
    static auto* modules = new std::map<std::string, std::unique_ptr<TokenModule>>();
    std::lock_guard lock(mutex);
    auto found = modules->find(path);
    if (found != modules->end()) return *found->second;
    auto module = std::make_unique<TokenModule>(path);
    return *modules->emplace(path, std::move(module)).first->second;
}

std::vector<PKCS11_CERT*> CertificatesOf(PKCS11_SLOT* slot) {
    PKCS11_CERT* certs = nullptr;
    unsigned count = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0) {
        Fail("Não foi possível ler os certificados do cartão inteligente");
    }
    std::vector<PKCS11_CERT*> list;
    for (unsigned i = 0; i < count; ++i) {
        if (certs[i].x509 != nullptr) list.push_back(&certs[i]);
    }
    return list;
}

// xmlsec1 1.2 on OpenSSL 3 takes an RSA key for a private one only when it shows a private
// exponent, which a key that stays on the token does not have: it refuses to sign with it
// ("key is not found"). The token's key gets a stand-in exponent; every operation of the key
// runs through the token's method, which never reads it.
void ShowAsPrivate(EVP_PKEY* pkey) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The key's own RSA object (a legacy key), not a copy.
    std::unique_ptr<RSA, decltype(&RSA_free)> rsa(EVP_PKEY_get1_RSA(pkey), &RSA_free);
    if (!rsa || RSA_get0_d(rsa.get()) != nullptr || RSA_get_method(rsa.get()) == RSA_PKCS1_OpenSSL()) {
        return;
    }
    BIGNUM* standIn = BN_new();
    if (standIn == nullptr || BN_set_word(standIn, 1) != 1 ||
        RSA_set0_key(rsa.get(), nullptr, nullptr, standIn) != 1) {
        BN_free(standIn);
    }
#pragma GCC diagnostic pop
}

std::shared_ptr<LoadedCertificate> Described(PKCS11_CERT* cert) {
    auto loaded = std::make_shared<LoadedCertificate>();
    X509_up_ref(cert->x509);
    loaded->certificate = std::shared_ptr<X509>(cert->x509, &X509_free);
    FillCertificateFacts(*loaded);
    return loaded;
}

}  // namespace

std::vector<CertificatePtr> ListTokenCertificates(const std::string& modulePath) {
    TokenModule& module = ModuleFor(modulePath);
    std::lock_guard lock(module.Mutex());
    std::vector<CertificatePtr> listed;
    for (PKCS11_SLOT* slot : module.Tokens()) {
        for (PKCS11_CERT* cert : CertificatesOf(slot)) listed.push_back(Described(cert));
    }
    ERR_clear_error();
    return listed;
}

CertificatePtr LoadTokenCertificate(const std::string& modulePath, const std::string& name,
                                    const std::string& pin) {
    TokenModule& module = ModuleFor(modulePath);
    std::lock_guard lock(module.Mutex());
    const std::string wanted = rtl::Trim(name);
    bool named = false;
    for (PKCS11_SLOT* slot : module.Tokens()) {
        std::vector<PKCS11_CERT*> certs = CertificatesOf(slot);
        std::vector<std::shared_ptr<LoadedCertificate>> candidates;
        for (PKCS11_CERT* cert : certs) {
            auto described = Described(cert);
            if (wanted.empty() || CertificateHasName(*described, wanted)) {
                candidates.push_back(described);
            }
        }
        if (candidates.empty()) continue;
        named = true;
        module.Login(slot, pin);
        for (PKCS11_CERT* cert : certs) {
            auto it = std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
                return X509_cmp(c->certificate.get(), cert->x509) == 0;
            });
            if (it == candidates.end()) continue;
            PKCS11_KEY* key = PKCS11_find_key(cert);
            EVP_PKEY* pkey = key != nullptr ? PKCS11_get_private_key(key) : nullptr;
            if (pkey == nullptr) continue;
            module.KeysHandedOut();
            ShowAsPrivate(pkey);
            (*it)->key = std::shared_ptr<EVP_PKEY>(pkey, &EVP_PKEY_free);
            ERR_clear_error();
            return *it;
        }
        if (!wanted.empty()) Fail("Certificado sem chave privada no cartão inteligente: " + wanted);
    }
    if (!wanted.empty() && !named) Fail("Certificado não encontrado: " + wanted);
    Fail("Nenhum certificado com chave privada no cartão inteligente");
}

}  // namespace kvo::baltrix
