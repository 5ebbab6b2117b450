// The Extras text transformation and the masking of Extras for log lines.
#include <gtest/gtest.h>

#include <string>

#include "foundation/kvoCriptografia.h"
#include "foundation/kvoNFSeUtils.h"

namespace kvo {
namespace {

// Every printable ASCII character and the accented letters of Portuguese.
std::string AlphabetSample() {
    std::string text;
    // Runs from the space to the tilde, 95 characters. The accented letters are appended as text
    // because each takes two bytes in UTF-8 and cannot be reached by a char loop.
    for (char c = ' '; c <= '~'; ++c) text += c;
    return text + "áàâãéêíóôõúçÁÀÂÃÉÊÍÓÔÕÚÇüÜ";
}

TEST(TkvoCriptografia, RoundTripsAndLeavesTransformedTextsAlone) {
    const std::string cases[] = {
        "Senha=abc;Token=XYZ",
        "Usuario=joão da silva;Obs=ação \"entre aspas\"",
        "x",
        "ab",
        "abc",
        AlphabetSample(),
    };
    for (const std::string& plain : cases) {
        SCOPED_TRACE(plain);
        const std::string encrypted = TkvoCriptografia::Encrypt(plain);
        EXPECT_NE(encrypted, plain);
        EXPECT_TRUE(TkvoCriptografia::IsEncrypted(encrypted));
        EXPECT_EQ(TkvoCriptografia::Decrypt(encrypted), plain);
        // Encrypt recognises its own output and returns it unchanged, so a second call does not
        // transform twice. In the same way Decrypt, on the next line, passes plain text through.
        EXPECT_EQ(TkvoCriptografia::Encrypt(encrypted), encrypted);
        EXPECT_EQ(TkvoCriptografia::Decrypt(plain), plain);
    }
}

TEST(TkvoCriptografia, BlankTextsStayAndForeignCharactersAreDropped) {
    for (const char* blank : {"", "   ", "\t\r\n"}) {
        EXPECT_EQ(TkvoCriptografia::Encrypt(blank), blank);
        EXPECT_EQ(TkvoCriptografia::Decrypt(blank), blank);
    }
    // The euro sign and the control character are lost on the way in, so the round trip gives back
    // only "abc".
    EXPECT_EQ(TkvoCriptografia::Decrypt(TkvoCriptografia::Encrypt("a€b\x01" "c")), "abc");
}

TEST(MaskExtrasSecrets, MasksTheValuesOfCredentialEntries) {
    struct Case {
        const char* extras;
        const char* masked;
    };
    // Names match in any letter case and the name keeps its spelling. The whole value up to the
    // separator is replaced, including spaces, as in "Bearer x y". An empty Senha is masked as
    // well, but an entry without "=" stays as it is.
    const Case cases[] = {
        {"Senha=abc;Usuario=joao", "Senha=***;Usuario=joao"},
        {"client_secret=s3;ClientId=1;ClientSecret=s4", "client_secret=***;ClientId=1;ClientSecret=***"},
        {"ChaveAcesso=K;TOKEN=T;login=L;Pin=1234;Password=p;Authorization=Bearer x y",
         "ChaveAcesso=***;TOKEN=***;login=***;Pin=***;Password=***;Authorization=***"},
        {"Obs=uma obs;Senha=com espaço", "Obs=uma obs;Senha=***"},
        // A quoted entry may hold ";"; a control character ends an entry.
        {"\"Senha=a;b\";Cidade=X", "Senha=***;Cidade=X"},
        {"Senha=a\r\nToken=b", "Senha=***;Token=***"},
        // A quote inside a value opens nothing: the next entry is read as its own.
        {"Obs=\"x;Senha=abc", "\"Obs=\"\"x\";Senha=***"},
        {"SemValor;Senha=", "SemValor;Senha=***"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extras);
        EXPECT_EQ(MaskExtrasSecrets(c.extras), c.masked);
    }
}

TEST(MaskExtrasSecrets, ShowsWhatTheReaderReadsForOtherEntries) {
    const std::string extras = "Obs=\"a;b\"c;Senha=\"x;y\";LayoutAlternativo=V2;Token=t";
    const std::string masked = MaskExtrasSecrets(extras);
    // Masking may requote an entry, so the comparison goes through the reader and not through the
    // raw text.
    for (const char* name : {"Obs", "LayoutAlternativo"})
        EXPECT_EQ(GetExtraParam(masked, name), GetExtraParam(extras, name)) << name;
    for (const char* name : {"Senha", "Token"}) EXPECT_EQ(GetExtraParam(masked, name), "***");
}

}  // namespace
}  // namespace kvo
