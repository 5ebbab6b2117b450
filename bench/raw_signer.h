// The floor of every RSA-SHA256 XML signature the benchmarks compare with.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace kvo::bench {

// One PKCS#1 v1.5 signature of a SHA-256 digest with aKey, its context made once.
class RawSigner {
public:
    explicit RawSigner(EVP_PKEY* aKey) : ctx_(EVP_PKEY_CTX_new(aKey, nullptr), &EVP_PKEY_CTX_free) {
        if (!ctx_ || EVP_PKEY_sign_init(ctx_.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx_.get(), RSA_PKCS1_PADDING) <= 0 ||
            EVP_PKEY_CTX_set_signature_md(ctx_.get(), EVP_sha256()) <= 0)
            throw std::runtime_error("no signing context");
        EVP_Digest("rps", 3, digest_, nullptr, EVP_sha256(), nullptr);
    }
    void Sign() {
        size_t size = sizeof signature_;
        if (EVP_PKEY_sign(ctx_.get(), signature_, &size, digest_, 32) <= 0)
            throw std::runtime_error("signature failed");
        benchmark::DoNotOptimize(signature_);
    }

private:
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx_;
    unsigned char digest_[32]{};
    unsigned char signature_[512]{};
};

}  // namespace kvo::bench
