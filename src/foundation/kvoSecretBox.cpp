/*
 * Seals short secrets with AES-256-GCM and opens them again, using a key that lives in a file of
 * its own. Both directions go through LoadKey, which finds the path, reads and checks the file
 * and, when sealing, creates it if it is missing. The nonce and tag travel inside the sealed
 * value, so opening needs just that value, the same context and the same key file. Failures leave
 * through Fail as EkvoNFSeException, and the SecretKey destructor wipes the key on that way out
 * too.
 */
#include "foundation/kvoSecretBox.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "foundation/kvoNFSeException.h"
#include "platform/rtl/paths.h"

namespace kvo {

namespace {

constexpr size_t kKeySize = 32;
// This is OpenSSL's default nonce length for GCM, which is why neither direction sets a length.
// Changing it would need that extra call in both and would make values already stored unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The key never outlives its use in memory.
struct SecretKey {
    std::array<unsigned char, kKeySize> bytes{};
    // OPENSSL_cleanse is used because a plain memset on an object about to die may be optimised
    // away.
    ~SecretKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

[[noreturn]] void Fail(std::string_view pattern, const rtl::FormatArgs& args) {
    throw EkvoNFSeException(pattern, args);
}

// An unset variable and an empty one look the same to the callers.
std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Falls back to the account entry of the effective user when HOME is unset, as may happen under a
// service; empty when that fails too.
std::string HomeFolder() {
    std::string home = EnvValue("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Opens the key file and checks that only its owner can reach it: a key others may read
// protects nothing.
bool ReadKeyFile(const std::string& path, SecretKey& key) {
    // With O_NOFOLLOW a symbolic link at this name makes the open fail, and that raises instead of
    // counting as a missing file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file returns false, since false lets LoadKey create a key; a permission
        // error must not lead there.
        if (errno == ENOENT) return false;
        Fail("Não foi possível ler o arquivo de chave %s.", {path});
    }
    struct stat st {};
    // Checked on the open descriptor, not the path, so the answers concern the very file that is
    // read.
    const bool statOk = ::fstat(fd, &st) == 0;
    ssize_t got = 0;
    if (statOk && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize))
        got = ::read(fd, key.bytes.data(), kKeySize);
    ::close(fd);
    if (!statOk || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize) ||
        got != static_cast<ssize_t>(kKeySize))
        Fail("O arquivo de chave %s não é válido.", {path});
    // The mask keeps the group and other bits: 0640 & 077 is 040 and is refused, 0600 gives 0 and
    // passes.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid())
        Fail("O arquivo de chave %s pode ser lido por outros usuários; use o modo 0600.", {path});
    return true;
}

// A new random key, written to a private temporary file that is then linked to its name, so
// the key file appears whole or not at all, and one created meanwhile by another process is
// never replaced.
void CreateKeyFile(const std::string& path, SecretKey& key) {
    const std::string folder = rtl::ExtractFileDir(path);
    if (!folder.empty() && !rtl::DirectoryExists(folder)) {
        // Parent folders get the usual mode; just the last one is made private with 0700. EEXIST
        // is accepted because another process may create it in between.
        rtl::ForceDirectories(rtl::ExtractFileDir(folder));
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            Fail("Não foi possível criar a pasta do arquivo de chave %s.", {folder});
    }
    if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1)
        Fail("Não foi possível gerar a chave de cifra.", {});
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) Fail("Não foi possível gravar o arquivo de chave %s.", {path});
    // fsync comes before the link, so the name does not appear ahead of the key's bytes on disk.
    const bool written =
        ::fchmod(fd, 0600) == 0 &&
        ::write(fd, key.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) &&
        ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    // Saved at once, because unlink may overwrite errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (linked) return;
    // Another process created the file first. Its key replaces the one generated here, so both
    // seal under the same key.
    if (written && linkError == EEXIST && ReadKeyFile(path, key)) return;
    Fail("Não foi possível gravar o arquivo de chave %s.", {path});
}

void LoadKey(SecretKey& key, bool create) {
    const std::string path = SecretKeyFileName();
    if (path.empty()) Fail("Não foi possível determinar o arquivo de chave de cifra.", {});
    if (ReadKeyFile(path, key)) return;
    // When opening, a new key would be useless: it could not decipher a value sealed under the
    // lost one.
    if (!create) Fail("O arquivo de chave %s não foi encontrado.", {path});
    CreateKeyFile(path, key);
}

std::string Base64Encode(const std::string& bytes) {
    // Sized without room for the NUL that EVP_EncodeBlock writes; that lands on the string's own
    // terminator. For 32 bytes the size is 4 * 11 = 44.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Strict Base64 with "=" padding; false for anything else.
bool Base64Decode(std::string_view text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '+' || c == '/';
        // "=" may stand last, or next to last if the last is "=" as well: "QQ==" passes, "QQ=A"
        // does not.
        const bool pad =
            c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text.back() == '=');
        if (!alpha && !pad) return false;
    }
    out.assign(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off the two
    // leaves the single real byte.
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text[text.size() - 2] == '=') ++padding;
    out.resize(static_cast<size_t>(n) - padding);
    return true;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext NewContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) Fail("Não foi possível iniciar a cifra.", {});
    return ctx;
}

const unsigned char* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

bool IsSealedSecret(std::string_view stored) { return stored.starts_with(kSealedSecretPrefix); }

// A relative XDG_CONFIG_HOME is ignored, as otherwise the key's place would depend on the working
// directory. The result is empty when no home folder is known, and LoadKey then raises.
std::string SecretKeyFileName() {
    std::string path = EnvValue("TRIVELA_KEY_FILE");
    if (!path.empty()) return path;
    std::string config = EnvValue("XDG_CONFIG_HOME");
    if (config.empty() || !rtl::IsAbsolutePath(config)) {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        config = rtl::JoinPath(home, ".config");
    }
    return rtl::JoinPath(rtl::JoinPath(config, "trivela"), "config.key");
}

std::string SealSecret(std::string_view clear, std::string_view context) {
    if (clear.empty()) return {};
    SecretKey key;
    LoadKey(key, true);
    // Laid out as nonce, cipher text, tag. A 4-character PIN takes 12 + 4 + 16 = 32 bytes, thus 44
    // Base64 characters after the prefix.
    std::string sealed(kNonceSize + clear.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    auto* body = nonce + kNonceSize;
    // A fresh nonce for each call: GCM must not see the same nonce twice under one key. Sealing
    // the same text again therefore gives a different value.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1)
        Fail("Não foi possível gerar o vetor da cifra.", {});
    CipherContext ctx = NewContext();
    int len = 0;
    int total = 0;
    // The update with a null output feeds the context in as authenticated data, which is neither
    // enciphered nor stored. The tag can be read only after the final step.
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(context),
                          static_cast<int>(context.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, Bytes(clear), static_cast<int>(clear.size())) ==
            1 &&
        (total = len, EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            body + clear.size()) == 1;
    if (!ok) Fail("Não foi possível cifrar o valor.", {});
    return std::string(kSealedSecretPrefix) + Base64Encode(sealed);
}

std::string OpenSealedSecret(std::string_view stored, std::string_view context) {
    if (!IsSealedSecret(stored)) return std::string(stored);
    std::string sealed;
    // 28 bytes is the least that can hold nonce and tag; anything shorter would make bodySize
    // below wrap around.
    if (!Base64Decode(stored.substr(kSealedSecretPrefix.size()), sealed) ||
        sealed.size() < kNonceSize + kTagSize)
        Fail("O valor cifrado está danificado.", {});
    SecretKey key;
    LoadKey(key, false);
    const auto* nonce = Bytes(sealed);
    const auto* body = nonce + kNonceSize;
    const size_t bodySize = sealed.size() - kNonceSize - kTagSize;
    std::string clear(bodySize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(clear.data());
    CipherContext ctx = NewContext();
    int len = 0;
    // The text in out is unverified until the final step compares the tag, so the tag must be set
    // before it. A different context or key fails there.
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(context),
                          static_cast<int>(context.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(bodySize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<unsigned char*>(body + bodySize)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &len) == 1;
    if (!ok) {
        // Whatever was deciphered did not pass the tag check, so it is wiped before the error
        // leaves.
        OPENSSL_cleanse(clear.data(), clear.size());
        Fail("O valor cifrado não confere com a chave desta instalação (%s).",
             {SecretKeyFileName()});
    }
    return clear;
}

}  // namespace kvo
