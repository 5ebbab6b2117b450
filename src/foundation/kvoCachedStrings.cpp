/*
 * Keeps text values in memory as "digest=value" lines of one string list, where the digest is the
 * MD5 hex of the key. Each operation digests its key first and holds the lock only while it uses
 * the list, which exists from InitInstance until DoneInstance.
 */
#include "foundation/kvoCachedStrings.h"

#include <openssl/evp.h>

#include "foundation/kvoMD5.h"

namespace kvo {

namespace {

// The digest is taken over the key's UTF-8 bytes, so that keys with characters outside
// Windows-1252 do not fold onto one another.
std::string HashKeyMd5Hex(std::string_view aKey) {
    TMd5Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(aKey.data(), aKey.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != digest.size())
        throw EkvoCacheException("Não foi possível calcular o resumo da chave do cache.");
    return Md5Hex(digest);
}

}  // namespace

void TkvoCachedStrings::InitInstance() {
    TkvoSingleton::InitInstance();
    FCache = std::make_unique<rtl::TStringList>();
}

void TkvoCachedStrings::DoneInstance() {
    TkvoSingleton::DoneInstance();
    FCache.reset();
}

bool TkvoCachedStrings::KeyExists(std::string_view aKey) const {
    const std::string digest = HashKeyMd5Hex(aKey);
    std::lock_guard guard(FLock);
    return FCache->IndexOfName(digest) >= 0;
}

void TkvoCachedStrings::Add(std::string_view aKey, std::string_view aValue) {
    const std::string digest = HashKeyMd5Hex(aKey);
    std::lock_guard guard(FLock);
    // Check and insertion share one lock, so of two threads adding the same key one gets the
    // exception and the first value stays.
    if (FCache->IndexOfName(digest) >= 0)
        throw EkvoCacheException("Cache já foi registrado para " + std::string(aKey));
    // A hex digest contains no "=", so a key such as "a=b" cannot shift the split between name and
    // value.
    FCache->Add(digest + "=" + std::string(aValue));
}

std::string TkvoCachedStrings::Load(std::string_view aKey) const {
    const std::string digest = HashKeyMd5Hex(aKey);
    std::lock_guard guard(FLock);
    // The returned string is built before the guard releases the lock.
    return FCache->Values(digest);
}

void TkvoCachedStrings::Remove(std::string_view aKey) {
    const std::string digest = HashKeyMd5Hex(aKey);
    std::lock_guard guard(FLock);
    FCache->Delete(FCache->IndexOfName(digest));
}

TkvoCachedStrings& CachedStrings() {
    return TkvoSingleton::Instance<TkvoCachedStrings>();
}

}  // namespace kvo
