#include <gtest/gtest.h>

#include <string>

#include "foundation/kvoMD5.h"
#include "foundation/kvoSHA1.h"

namespace kvo {
namespace {

// "abcdefghijklmnopqrstuvwxyzabc..." cut to length bytes.
std::string Alphabet(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

// Expected values from `openssl dgst -sha1 -binary | openssl base64 -A`. The lengths around
// 55/56 and 64 cross the point where the length field no longer fits in the last block.
TEST(Sha1Base64, MatchesOpenSslAcrossBlockBoundaries) {
    struct Case {
        std::string text;
        const char* base64;
    };
    const Case cases[] = {
        {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},  // FIPS 180-1 A9993E36...
        {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk="},
        {Alphabet(55), "phfQBtHKEmcXhQmKGah/5YRDvek="},
        {Alphabet(56), "StW7euPEAkdo02S3fFISjqPP/r4="},
        {Alphabet(63), "/Ipat3JZYlCF6tPsllFbO42TP60="},
        {Alphabet(64), "kySdTC+JA+v0GsNYRzFIrm3dcEI="},
        {Alphabet(65), "zypjzDCCJc8HtJjSMJoB3Q31L2c="},
        {Alphabet(5000), "wxVXZIGoMa7AK4OJLhH9SW1j7dY="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(Sha1Base64(c.text), c.base64);
    }
}

TEST(Sha1Base64, DigestsTheUtf8Bytes) {
    // Bytes 61 C3 A7 C3 A3 6F; the Windows-1252 bytes would give another digest.
    EXPECT_EQ(Sha1Base64("ação"), "ZEWSzwePwkuKQ5qdWdKGUYtKrcs=");
}


// The RFC 1321 test suite, and lengths around the padding boundaries (55/56, 63/64/65) and
// over several blocks, checked with `openssl dgst -md5`.
TEST(Md5, MatchesReferenceDigests) {
    struct Case {
        std::string text;
        const char* hex;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Alphabet(55), "0d7ae056b2f015cd7dc67494efd658f1"},
        {Alphabet(56), "31fcfb5165169eb55898e7e4cf34d19a"},
        {Alphabet(63), "1b30c0670c15e7da3c2ba7bce77ebe99"},
        {Alphabet(64), "a2eaf6295c32adc403865fd96a2f182b"},
        {Alphabet(65), "eba2cce0ca8df47e62414a736b3105a2"},
        {Alphabet(5000), "cdbcf2a14f7d6777414b4c53f26fdba7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(Md5Hex(Md5Digest(c.text)), c.hex);
    }
}

// The digest is taken over Windows-1252 bytes, not the UTF-8 ones.
TEST(Md5, DigestsTheWindows1252Bytes) {
    struct Case {
        const char* text;
        const char* bytes;  // what openssl digested
        const char* hex;
    };
    const Case cases[] = {
        {"ação", "61 E7 E3 6F", "ae4a7803202641a834921dad2d15bb2c"},
        {"€", "80 (not Latin-1)", "8d39dd7eef115ea6975446ef4082951f"},
        {"ação✓", "61 E7 E3 6F 3F (no byte for the check mark)", "d4fdbfb4b5aa111f83b612c4c9b59acd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Md5Hex(Md5Digest(c.text)), c.hex);
    }
}

TEST(Md5, HexIsLowerCaseHighNibbleFirst) {
    TMd5Digest digest{};
    digest[0] = 0x0F;
    digest[1] = 0xA0;
    digest[15] = 0xFF;
    EXPECT_EQ(Md5Hex(digest), "0fa0" + std::string(26, '0') + "ff");
}

}  // namespace
}  // namespace kvo
