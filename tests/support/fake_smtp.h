// A small in-process SMTP server on 127.0.0.1 for mail tests: EHLO/HELO, STARTTLS or implicit
// TLS with the test PKI's server certificate, AUTH PLAIN/LOGIN, and a record of each message.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kvo::testing {

class TestPki;

struct SmtpMessage {
    std::string heloName;
    std::string from;                     // envelope sender, without the angle brackets
    std::vector<std::string> recipients;  // envelope recipients, in order
    std::string data;                     // CRLF lines, dots unstuffed, without the final "."
    bool tls = false;
    std::string authUser;  // empty when the session did not authenticate
};

class FakeSmtp {
public:
    enum class Tls {
        Off,
        StartTls,          // offered, optional
        StartTlsRequired,  // MAIL and AUTH are refused before STARTTLS
        Implicit,          // TLS from the first byte (smtps)
    };
    struct Options {
        Tls tls = Tls::Off;
        // With a user, AUTH PLAIN and LOGIN are offered (only over TLS when TLS is required)
        // and MAIL is refused until the client authenticates.
        std::string user{};
        std::string password{};
        std::size_t maxMessageBytes = 10u << 20;
        std::chrono::milliseconds readTimeout{10'000};  // per read; the session ends after it
        const TestPki* pki = nullptr;                   // nullptr: TestPki::Shared()
    };

    // Starts listening on an ephemeral port at once; the destructor stops and joins.
    FakeSmtp();
    explicit FakeSmtp(Options options);
    ~FakeSmtp();
    FakeSmtp(const FakeSmtp&) = delete;
    FakeSmtp& operator=(const FakeSmtp&) = delete;

    int Port() const;
    std::string Url() const;  // "smtp://127.0.0.1:PORT", or "smtps://…" for implicit TLS

    std::vector<SmtpMessage> Messages() const;
    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;

    // Ends open sessions and joins every thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kvo::testing
