// The reversible transformation of Extras texts (fixed substitution alphabets and a marker),
// kept for what reads and writes texts in that form, and the masking of the Extras for logs.
// The transformation hides nothing from whoever has this code: it is no protection, so a
// log line shows the Extras through MaskExtrasSecrets, never through Encrypt.
#pragma once

#include <string>
#include <string_view>

namespace kvo {

class TkvoCriptografia {
public:
    TkvoCriptografia() = delete;

    // The substitution of aValue with the marker inserted at its middle. A blank text and a
    // text that already counts as transformed are returned unchanged. Characters outside the
    // alphabets are dropped.
    static std::string Encrypt(std::string_view aValue);
    // The substitution of aValue without its first marker, when aValue counts as
    // transformed; anything else unchanged.
    static std::string Decrypt(std::string_view aValue);
    // True when every character of the marker occurs in the substitution of aValue.
    static bool IsEncrypted(std::string_view aValue);
};

// The Extras text ("Name=Value;…", read as GetExtraParam reads it) with "***" as the value of
// every entry whose name contains, in any letter case, senha, password, pass, token, secret,
// chave, pin, login or auth. Entries are rewritten as a ";"-delimited list, quoted where a
// value needs it.
std::string MaskExtrasSecrets(std::string_view aExtras);

}  // namespace kvo
