// Secrets kept in configuration files (PIN, passwords): AES-256-GCM under a random key held in
// a per-installation key file (mode 0600), never a key built into the code. A sealed value is
// "enc:v1:" + Base64(nonce | cipher text | tag); a value without that prefix is a clear value
// of an older file.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

inline constexpr std::string_view kSealedSecretPrefix = "enc:v1:";

// True when stored has the sealed form's prefix.
bool IsSealedSecret(std::string_view stored);

// Enciphers clear under the installation key, bound to context (a value sealed for one
// context does not open under another). The key file is created on first use. An empty
// clear text stays empty.
std::string SealSecret(std::string_view clear, std::string_view context);

// The clear text of a sealed value; any other value is returned unchanged. A damaged value,
// a wrong context or a missing or unsafe key file raises EkvoNFSeException; the message
// never holds the value.
std::string OpenSealedSecret(std::string_view stored, std::string_view context);

// The key file: $TRIVELA_KEY_FILE when set, else $XDG_CONFIG_HOME/trivela/config.key, else
// ~/.config/trivela/config.key.
std::string SecretKeyFileName();

}  // namespace kvo
