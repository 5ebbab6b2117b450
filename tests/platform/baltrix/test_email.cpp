// E-mail through the in-process fake SMTP server: the message as received, the TLS modes and
// the rule that credentials travel only over TLS unless the host chose no TLS.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/email.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"
#include "support/fake_smtp.h"
#include "support/test_pki.h"

namespace kvo {
namespace {

using testing::FakeSmtp;
using testing::TestPki;

// Sends mail with TkvoBaltrix::SendEmail to a FakeSmtp server and inspects what the server
// received. ServerOptions sets the TLS mode and login of the server, and Configure then fills the
// client's settings; the server must exist first because its port is read there. Messages are kept
// as raw text, so small helpers encode the expected attachments or pick out and decode headers.
// The last test needs no server: it calls the address and header functions directly.
constexpr const char* kUser = "emissor";
constexpr const char* kPassword = "s3nh@-do-smtp";

// EVP_EncodeBlock writes 4 characters for each 3 bytes begun, plus a terminating NUL: 12 bytes
// need 4 * 4 + 1 = 17. The count it returns leaves out the NUL, so the resize drops it.
std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Malformed input makes EVP_DecodeBlock return -1, which becomes an empty string here. Otherwise
// it returns a multiple of 3 bytes: "YQ==" gives 3, and the loop removes one for each "=", leaving
// "a".
std::string FromBase64(std::string_view text) {
    std::string out(3 * text.size() / 4 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    while (!text.empty() && text.back() == '=') {  // EVP_DecodeBlock keeps the padding's zeros
        text.remove_suffix(1);
        if (!out.empty()) out.pop_back();
    }
    return out;
}

// The text of a header made of RFC 2047 "B" words.
std::string DecodeWords(std::string_view value) {
    std::string text;
    for (const std::string& word : rtl::SplitString(value, " ")) {
        if (!rtl::StartsStr("=?UTF-8?B?", word) || !rtl::EndsStr("?=", word))
            return "(not encoded)";
        // The prefix takes 10 characters and the "?=" at the end 2, hence size() - 12. Words are
        // decoded one by one, since each has its own padding, and joined without the space between
        // them.
        text += FromBase64(std::string_view(word).substr(10, word.size() - 12));
    }
    return text;
}

// Cuts the message at the first empty line, so text in the body cannot pass for a header. The 2
// added to the name's length skips the colon and space.
std::string HeaderOf(const std::string& data, const std::string& name) {
    std::string head = data.substr(0, data.find("\r\n\r\n"));
    for (const std::string& line : rtl::SplitString(head, "\r\n")) {
        if (rtl::StartsText(name + ": ", line)) return line.substr(name.size() + 2);
    }
    return "(absent)";
}

FakeSmtp::Options ServerOptions(FakeSmtp::Tls tls, bool auth) {
    FakeSmtp::Options options;
    options.tls = tls;
    if (auth) {
        options.user = kUser;
        options.password = kPassword;
    }
    return options;
}

// User and password are filled in even when auth is false, so a test without login shows that
// Autenticacao decides, not an empty user. The subject has a non-ASCII character, which makes the
// header need encoding.
void Configure(TkvoBaltrix& baltrix, const FakeSmtp& server, int useTls, bool auth) {
    EmailSettings& email = baltrix.Email();
    email.ServidorSmtp = "127.0.0.1";
    email.Porta = server.Port();
    email.UseTLS = useTls;
    email.Autenticacao = auth;
    email.Usuario = kUser;
    email.Senha = kPassword;
    email.EmailRemetente = "nfse@empresa.com.br";
    email.Assunto = "Nota fiscal nº 123";
    email.Mensagem = "Segue a nota de serviço.";
    email.TimeOut = 10'000;
    baltrix.Http().ExtraCaFile = TestPki::Shared().CaPem();
}

class Attachments : public ::testing::Test {
protected:
    void SetUp() override { folder_ = rtl::MakePrivateTempDir("baltrix-mail"); }
    void TearDown() override { rtl::RemoveTree(folder_); }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::string path = rtl::JoinPath(folder_, name);
        rtl::WriteFileBytes(path, bytes);
        return path;
    }
    std::string folder_;
};

TEST_F(Attachments, MessageWithTwoAttachmentsArrivesOverStartTlsWithAuth) {
    FakeSmtp server(ServerOptions(FakeSmtp::Tls::StartTlsRequired, true));
    TkvoBaltrix baltrix;
    Configure(baltrix, server, utUseRequireTLS, true);
    baltrix.Email().CC = "contador@escritorio.com.br";
    baltrix.Email().CCo = "arquivo@empresa.com.br";
    baltrix.Email().IsContentHTML = true;
    baltrix.Email().Mensagem = "<p>Segue a nota de serviço.</p>";
    const std::string xml = "<Nfse><Numero>123</Numero></Nfse>";
    const std::string pdf = std::string("%PDF-1.4\n\x01\x02\xFF", 12);
    // Paths are separated by line breaks; the one at the end must not count as another, empty
    // attachment.
    std::string attachments = Write("nota.xml", xml) + "\r\n" + Write("nota.pdf", pdf) + "\r\n";

    baltrix.SendEmail("tomador@cliente.com.br; financeiro@cliente.com.br", attachments);

    auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    const auto& m = messages[0];
    EXPECT_TRUE(m.tls);
    EXPECT_EQ(m.authUser, kUser);
    EXPECT_EQ(m.from, "nfse@empresa.com.br");
    // The envelope lists the To addresses first, then CC, then CCo. The last appears here and
    // nowhere in the message text.
    EXPECT_EQ(m.recipients,
              (std::vector<std::string>{"tomador@cliente.com.br", "financeiro@cliente.com.br",
                                        "contador@escritorio.com.br", "arquivo@empresa.com.br"}));
    EXPECT_EQ(DecodeWords(HeaderOf(m.data, "Subject")), "Nota fiscal nº 123");
    EXPECT_EQ(HeaderOf(m.data, "To"), "tomador@cliente.com.br, financeiro@cliente.com.br");
    EXPECT_EQ(HeaderOf(m.data, "Cc"), "contador@escritorio.com.br");
    EXPECT_EQ(m.data.find("arquivo@empresa.com.br"), std::string::npos) << "Bcc in the message";
    EXPECT_NE(m.data.find("text/html; charset=UTF-8"), std::string::npos);
    EXPECT_NE(m.data.find("filename=\"nota.xml\""), std::string::npos);
    EXPECT_NE(m.data.find("filename=\"nota.pdf\""), std::string::npos);
    // Base64 adds no line breaks, so this search works because the content is short: 33 bytes
    // encode to 44 characters, which fit on one line.
    EXPECT_NE(m.data.find(Base64(xml)), std::string::npos);
    EXPECT_NE(m.data.find(Base64(pdf)), std::string::npos);
    EXPECT_EQ(m.data.find(kPassword), std::string::npos);
}

TEST(BaltrixEmail, TlsModesAndTheRuleForCredentials) {
    using Tls = FakeSmtp::Tls;
    struct Case {
        const char* name;
        Tls server;
        int mode;
        bool auth;
        bool delivered;
        bool overTls;
    };
    // When the server offers no TLS, the explicit mode still delivers in plain text, but only if
    // there is no login to send; the required mode refuses even then. With utNoTLSSupport the
    // login goes out in plain text.
    const Case cases[] = {
        {"implicit TLS", Tls::Implicit, utUseImplicitTLS, true, true, true},
        {"explicit, offered", Tls::StartTls, utUseExplicitTLS, true, true, true},
        {"explicit, not offered, no credentials", Tls::Off, utUseExplicitTLS, false, true, false},
        {"explicit, not offered, credentials withheld", Tls::Off, utUseExplicitTLS, true, false,
         false},
        {"required, not offered", Tls::Off, utUseRequireTLS, false, false, false},
        {"no TLS chosen by the host", Tls::Off, utNoTLSSupport, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSmtp server(ServerOptions(c.server, c.auth));
        TkvoBaltrix baltrix;
        Configure(baltrix, server, c.mode, c.auth);
        if (c.delivered) {
            ASSERT_NO_THROW(baltrix.SendEmail("tomador@cliente.com.br", ""));
            auto messages = server.Messages();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].tls, c.overTls);
            EXPECT_EQ(messages[0].authUser, c.auth ? kUser : "");
        } else {
            EXPECT_THROW(baltrix.SendEmail("tomador@cliente.com.br", ""), EBaltrixError);
            // The exception alone is not enough: nothing may have reached the server either.
            EXPECT_TRUE(server.Messages().empty());
        }
    }
}

TEST_F(Attachments, FailuresNameTheCauseButNeverThePassword) {
    FakeSmtp::Options options = ServerOptions(FakeSmtp::Tls::StartTls, true);
    // The server now expects a password other than the one Configure gives the client, so the
    // login is refused.
    options.password = "outra";
    FakeSmtp server(options);
    TkvoBaltrix baltrix;
    Configure(baltrix, server, utUseExplicitTLS, true);
    baltrix.Email().QtdeTentativasEmail = 3;
    try {
        baltrix.SendEmail("tomador@cliente.com.br", "");
        ADD_FAILURE() << "sent";
    } catch (const EBaltrixError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("recusados"), std::string::npos) << message;
        EXPECT_EQ(message.find(kPassword), std::string::npos) << message;
    }

    std::string missing = rtl::JoinPath(folder_, "nao-existe.pdf");
    try {
        // The first attachment exists and the second does not. This server still refuses the
        // login, so finding the path in the message shows that the missing file is reported ahead
        // of that refusal.
        baltrix.SendEmail("tomador@cliente.com.br", Write("a.xml", "<a/>") + "\n" + missing);
        ADD_FAILURE() << "sent";
    } catch (const EBaltrixError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
}

TEST(BaltrixEmail, AddressListsAndHeaderWords) {
    // Both ";" and "," separate addresses, the spaces around them are trimmed, and the empty items
    // left by ",," and the final ";" are dropped.
    EXPECT_EQ(baltrix::SplitAddresses(" a@x.com ;b@y.com,, c@z.com;"),
              (std::vector<std::string>{"a@x.com", "b@y.com", "c@z.com"}));
    EXPECT_EQ(baltrix::AddressOf("Empresa Teste <nfse@empresa.com.br>"), "nfse@empresa.com.br");
    EXPECT_EQ(baltrix::EncodeHeaderText("Nota 123"), "Nota 123");
    // Ten copies of 17 UTF-8 bytes, 169 once trimmed. A word of at most 75 characters has 63 left
    // for Base64, so 60 in whole groups or 45 bytes, and the text must be split over at least four
    // words.
    std::string longSubject = rtl::DupeString("Emissão de nota ", 10);
    std::string encoded = baltrix::EncodeHeaderText(longSubject);
    EXPECT_EQ(DecodeWords(encoded), rtl::Trim(longSubject));
    for (const std::string& word : rtl::SplitString(encoded, " ")) EXPECT_LE(word.size(), 75u);
    // A line break must not survive encoding, or the text after it would become a header line of
    // its own.
    EXPECT_EQ(baltrix::EncodeHeaderText("a\r\nBcc: x@y").find('\n'), std::string::npos);
}

}  // namespace
}  // namespace kvo
