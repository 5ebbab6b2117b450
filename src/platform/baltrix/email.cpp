// SMTP sending with libcurl's MIME builder, and SendEmail of the main object.
#include "platform/baltrix/email.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo::baltrix {
namespace {

// Turns the e-mail settings, a recipient list and attachment paths into one SMTP transfer.
// SendMail first checks and normalises its input and builds the header lines, so bad settings or a
// missing file raise before a connection is opened. It then runs an attempt that builds a fresh
// libcurl handle, recipient list and MIME tree, and repeats it while the outcome in Transfer
// counts as temporary. The small helpers above it shape header text, dates and file types.
// Failures detected here leave through Fail as EBaltrixError, with a cause chosen from the curl
// code and the server's reply.
constexpr long kDefaultTimeoutMs = 60'000;

[[noreturn]] void Fail(const std::string& message) {
    throw EBaltrixError(message);
}

// Header values come from settings: a line break would start a header of its own.
std::string OneLine(std::string_view text) {
    std::string line;
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    return rtl::Trim(line);
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// EVP_EncodeBlock writes 4 characters for each 3 bytes begun, plus a closing zero byte, which is
// why the buffer has one extra place. For 45 bytes that is 4 * 15 + 1 = 61, cut back to 60 by the
// resize.
std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(std::max(size, 0)));
    return out;
}

// "Name <address>" with a non-ASCII name encoded; a bare address unchanged.
std::string HeaderMailbox(std::string_view mailbox) {
    std::string text = OneLine(mailbox);
    size_t open = text.find('<');
    // Text without "<", or starting with it, has no display name to treat.
    if (open == std::string::npos || open == 0) return text;
    std::string name = rtl::Trim(std::string_view(text).substr(0, open));
    // Surrounding quotes are taken off first, because they are put back below for an ASCII name
    // and must not end up inside an encoded word.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = name.substr(1, name.size() - 2);
    }
    std::string address = text.substr(open);
    // An ASCII name is quoted so that characters such as "." or "(" lose their special meaning in
    // a header. Quotes within the name are dropped, as they would end the quoted string early.
    if (IsAscii(name))
        return "\"" + rtl::StringReplace(name, "\"", "", rtl::rfReplaceAll) + "\" " + address;
    return EncodeHeaderText(name) + " " + address;
}

std::string HeaderList(const std::vector<std::string>& mailboxes) {
    std::vector<std::string> shown;
    for (const std::string& mailbox : mailboxes) shown.push_back(HeaderMailbox(mailbox));
    return rtl::JoinStrings(shown, ", ");
}

// RFC 5322 date, English names whatever the process locale.
std::string MailDate(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&now, &local);
    // tm_gmtoff is in seconds east of UTC. An offset of -10800 gives -180 minutes; sign and size
    // are printed apart, so it comes out as "-0300".
    long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  std::labs(offset) / 60, std::labs(offset) % 60);
    return text;
}

// Builds a message id from 16 random bytes written as 32 hex digits, followed by the sender's
// domain. If the random generator fails, the current time in seconds takes their place, so two
// messages in the same second would then share the left part. A sender without "@" gets
// "localhost" as domain.
std::string MessageId(std::string_view from) {
    unsigned char random[16];
    std::string id;
    if (RAND_bytes(random, sizeof random) == 1) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (unsigned char b : random) {
            id += kHex[b >> 4];
            id += kHex[b & 15];
        }
    } else {
        id = std::to_string(std::time(nullptr));
    }
    std::string address = AddressOf(from);
    size_t at = address.rfind('@');
    std::string domain = at == std::string::npos ? "localhost" : address.substr(at + 1);
    return "<" + id + "@" + domain + ">";
}

const char* MimeTypeOf(const std::string& fileName) {
    struct Row {
        const char* extension;
        const char* type;
    };
    static constexpr Row kTypes[] = {
        {".pdf", "application/pdf"}, {".xml", "application/xml"},   {".zip", "application/zip"},
        {".txt", "text/plain"},      {".htm", "text/html"},         {".html", "text/html"},
        {".png", "image/png"},       {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".csv", "text/csv"},        {".json", "application/json"},
    };
    // The extension is lowered before the lookup, so the rows must stay in lower case and keep
    // their leading dot. An extension outside the table is sent as plain bytes.
    std::string extension = rtl::LowerCase(rtl::ExtractFileExt(fileName));
    for (const Row& row : kTypes) {
        if (extension == row.extension) return row.type;
    }
    return "application/octet-stream";
}

struct Attachment {
    std::string path;
    std::string name;
};

// Resolves one path per line into the files to attach. Each CR becomes LF, so CR LF yields an
// extra empty line, which is skipped like any blank one. The first path that does not exist stops
// the whole message, and the error shows the path as it was given, not as expanded.
std::vector<Attachment> AttachmentsOf(const std::string& lines) {
    std::vector<Attachment> list;
    for (const std::string& line :
         rtl::SplitString(rtl::StringReplace(lines, "\r", "\n", rtl::rfReplaceAll), "\n")) {
        std::string given = rtl::Trim(line);
        if (given.empty()) continue;
        std::string path = rtl::ExpandFileName(rtl::FixSlash(given));
        if (!rtl::FileExists(path)) Fail("Arquivo anexo não encontrado: " + given);
        list.push_back({path, rtl::ExtractFileName(path)});
    }
    return list;
}

struct Transfer {
    CURLcode code = CURLE_OK;
    long reply = 0;  // the server's last reply code
    std::string detail;
};

// Decides whether another attempt makes sense. The reply code is looked at before the curl code: a
// reply of 550 ends the matter even when curl reports a receive error. Of the rest, name
// resolution, connection, timeout and broken-stream errors may pass by themselves; a refused login
// or an untrusted certificate falls to the default and is not repeated.
bool Retryable(const Transfer& t) {
    if (t.reply >= 500) return false;  // a permanent refusal stays one
    switch (t.code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_WEIRD_SERVER_REPLY:
            return true;
        default:
            return false;
    }
}

// Words the failure for the user. Codes without a text of their own fall back to the detail that
// the attempt stored, in which the password has already been masked.
std::string CauseOf(const Transfer& t, const EmailSettings& email) {
    switch (t.code) {
        case CURLE_LOGIN_DENIED:
            return "usuário ou senha recusados pelo servidor";
        case CURLE_USE_SSL_FAILED:
            // Explicit mode with authentication demands STARTTLS just as the required mode does,
            // so the message explains why the server's lack of it stopped the sending.
            return email.UseTLS == utUseExplicitTLS && email.Autenticacao
                       ? "o servidor não oferece STARTTLS, e a autenticação só é enviada por "
                         "conexão segura"
                       : "o servidor não oferece STARTTLS";
        case CURLE_OPERATION_TIMEDOUT:
            return "tempo limite esgotado";
        case CURLE_COULDNT_CONNECT:
            return "conexão recusada";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "certificado do servidor não confiável";
        default:
            return t.detail;
    }
}

}  // namespace

std::vector<std::string> SplitAddresses(std::string_view list) {
    std::vector<std::string> addresses;
    std::string text = rtl::StringReplace(list, ",", ";", rtl::rfReplaceAll);
    for (const std::string& part : rtl::SplitString(text, ";")) {
        std::string address = OneLine(part);
        if (!address.empty()) addresses.push_back(address);
    }
    return addresses;
}

// Takes what lies between the last "<" and the last ">", so a "<" inside the display name does no
// harm. Without a proper pair the whole trimmed text counts as the address. SendMail uses the
// result for the SMTP envelope and MessageId for the domain.
std::string AddressOf(std::string_view mailbox) {
    std::string text = OneLine(mailbox);
    size_t open = text.rfind('<');
    size_t close = text.rfind('>');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        return rtl::Trim(std::string_view(text).substr(open + 1, close - open - 1));
    }
    return text;
}

std::string EncodeHeaderText(std::string_view text) {
    std::string line = OneLine(text);
    if (IsAscii(line)) return line;
    // Each word at most 75 characters: 45 bytes of UTF-8 give 60 of Base64, and a word never
    // splits a character.
    std::vector<std::string> words;
    std::string chunk;
    for (char32_t cp : rtl::ToCodePoints(line)) {
        std::string bytes;
        rtl::AppendUtf8(bytes, cp);
        // The word is closed before a character that would not fit. With 44 bytes collected, a
        // two-byte "ç" would make 46, so the word ends at 44 and "ç" opens the next one. With the
        // 12 characters of markup, a full word is 72 long.
        if (chunk.size() + bytes.size() > 45) {
            words.push_back("=?UTF-8?B?" + Base64(chunk) + "?=");
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.empty()) words.push_back("=?UTF-8?B?" + Base64(chunk) + "?=");
    // Mail readers drop the blank between two neighbouring encoded words, so the joined text reads
    // without gaps.
    return rtl::JoinStrings(words, " ");
}

void SendMail(const EmailSettings& email, const std::string& extraCaFile,
              const std::string& recipient, const std::string& attachments) {
    InitCurl();
    LoadOpenSslProviders();
    std::string server = OneLine(email.ServidorSmtp);
    if (size_t scheme = server.find("://"); scheme != std::string::npos)
        server.erase(0, scheme + 3);
    if (server.empty()) Fail("Servidor SMTP não informado");
    std::string from = OneLine(email.EmailRemetente);
    if (AddressOf(from).empty()) Fail("Remetente do e-mail não informado");
    std::vector<std::string> to = SplitAddresses(recipient);
    if (to.empty()) Fail("Destinatário do e-mail não informado");
    std::vector<std::string> cc = SplitAddresses(email.CC);
    std::vector<std::string> bcc = SplitAddresses(email.CCo);
    // The range check relies on the TLS modes being numbered without gaps from utNoTLSSupport to
    // utUseExplicitTLS. A new mode needs a place in that range and a case in the useSsl choice
    // below.
    if (email.UseTLS < utNoTLSSupport || email.UseTLS > utUseExplicitTLS) {
        Fail("Modo TLS do e-mail inválido: " + std::to_string(email.UseTLS));
    }
    std::vector<Attachment> files = AttachmentsOf(attachments);

    CertificateList extraCas;
    if (!rtl::Trim(extraCaFile).empty()) extraCas = LoadCaFile(extraCaFile);

    std::string address = server + (email.Porta > 0 ? ":" + std::to_string(email.Porta) : "");
    std::string url = (email.UseTLS == utUseImplicitTLS ? "smtps://" : "smtp://") + address;
    // STARTTLS is optional in the explicit mode only while no credentials travel.
    long useSsl = CURLUSESSL_NONE;
    if (email.UseTLS == utUseRequireTLS) useSsl = CURLUSESSL_ALL;
    if (email.UseTLS == utUseExplicitTLS)
        useSsl = email.Autenticacao ? CURLUSESSL_ALL : CURLUSESSL_TRY;
    long timeoutMs = email.TimeOut > 0 ? email.TimeOut : kDefaultTimeoutMs;
    // Two of the libcurl limits used below take whole seconds, so the value is rounded up: 1500 ms
    // becomes 2 seconds, and 1 ms becomes 1 rather than 0.
    long timeoutSeconds = std::max(1L, (timeoutMs + 999) / 1000);

    // Built once, outside the attempt, so that repeated attempts carry the same Date and
    // Message-ID and a receiver can recognise a second copy. Blind copies get no header line; they
    // appear in the envelope alone.
    std::vector<std::string> headerLines = {
        "Date: " + MailDate(std::time(nullptr)),
        "From: " + HeaderMailbox(from),
        "To: " + HeaderList(to),
        "Subject: " + EncodeHeaderText(email.Assunto),
        "Message-ID: " + MessageId(from),
    };
    // Position 3 is just after "To". Adding or moving a header line above means adjusting this
    // index.
    if (!cc.empty()) headerLines.insert(headerLines.begin() + 3, "Cc: " + HeaderList(cc));

    // Performs one complete transfer and reports its outcome. Starting from a new handle means
    // nothing from a failed connection reaches the next attempt. The handle is declared first and
    // therefore destroyed last, after the MIME tree and the lists.
    auto attempt = [&]() {
        Transfer result;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        if (!curl) Fail("Não foi possível iniciar a biblioteca de e-mail");
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt(nullptr,
                                                                         &curl_slist_free_all);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                            &curl_slist_free_all);
        // The envelope decides who receives the message, so all three lists go in, each entry
        // reduced to its bare address in angle brackets.
        for (const auto* list : {&to, &cc, &bcc}) {
            for (const std::string& mailbox : *list) {
                // Appending returns the head of the list, so ownership is handed over and taken
                // back at each step.
                rcpt.reset(
                    curl_slist_append(rcpt.release(), ("<" + AddressOf(mailbox) + ">").c_str()));
            }
        }
        for (const std::string& line : headerLines) {
            headers.reset(curl_slist_append(headers.release(), line.c_str()));
        }

        CURL* h = curl.get();
        std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(h),
                                                                   &curl_mime_free);
        curl_mimepart* text = curl_mime_addpart(mime.get());
        // The length is passed explicitly, so the body is not cut at a zero byte.
        curl_mime_data(text, email.Mensagem.data(), email.Mensagem.size());
        curl_mime_type(
            text, email.IsContentHTML ? "text/html; charset=UTF-8" : "text/plain; charset=UTF-8");
        curl_mime_encoder(text, "quoted-printable");
        for (const Attachment& file : files) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            // The existence check made earlier does not cover a file removed or made unreadable
            // since then, for instance between two attempts.
            if (curl_mime_filedata(part, file.path.c_str()) != CURLE_OK) {
                Fail("Arquivo anexo não encontrado: " + file.path);
            }
            // Must follow curl_mime_filedata, which sets a file name of its own from the path.
            curl_mime_filename(part, EncodeHeaderText(file.name).c_str());
            curl_mime_type(part, MimeTypeOf(file.name));
            curl_mime_encoder(part, "base64");
        }

        char errorText[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // libcurl copies string options, so a temporary will do here. The recipient list, the
        // headers and the MIME tree are not copied and must live until the transfer ends.
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, ("<" + AddressOf(from) + ">").c_str());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        curl_easy_setopt(h, CURLOPT_USE_SSL, useSsl);
        // An empty proxy also makes libcurl ignore proxy settings from the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        // Keeps libcurl from using signals for its timeouts, which matters in a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeoutSeconds);
        // A stalled upload of a large attachment: under one byte a second for that long.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        if (email.Autenticacao) {
            curl_easy_setopt(h, CURLOPT_USERNAME, email.Usuario.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, email.Senha.c_str());
        }
        ApplyTlsTrust(h, false, &extraCas);

        result.code = curl_easy_perform(h);
        // Read after failures too: Retryable and the final message both need the server's reply,
        // which stays 0 if none arrived.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.reply);
        // The buffer starts zeroed, so an empty one means libcurl gave no specific text and the
        // general one for the code is used.
        result.detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(result.code);
        // The detail may end up in the exception message, so the password is masked here, before
        // it leaves the attempt.
        if (!email.Senha.empty()) {
            result.detail =
                rtl::StringReplace(result.detail, email.Senha, "****", rtl::rfReplaceAll);
        }
        return result;
    };

    // A setting of zero or less still sends once. Attempts follow each other without a pause: with
    // 3 configured, a refused connection is tried three times, while a 550 reply stops after the
    // first.
    int attempts = std::max(1, email.QtdeTentativasEmail);
    Transfer last;
    for (int i = 0; i < attempts; ++i) {
        last = attempt();
        if (last.code == CURLE_OK || !Retryable(last)) break;
    }
    if (last.code == CURLE_OK) return;
    std::string message = "Falha ao enviar o e-mail por " + address + ": " + CauseOf(last, email);
    if (last.reply > 0) message += " (resposta do servidor: " + std::to_string(last.reply) + ")";
    Fail(message);
}

}  // namespace kvo::baltrix

namespace kvo {

// Mail uses the same extra authorities file as the HTTP settings, so changing ExtraCaFile affects
// both.
void TkvoBaltrix::SendEmail(const std::string& recipient, const std::string& attachments) {
    baltrix::SendMail(email_, http_.ExtraCaFile, recipient, attachments);
}

}  // namespace kvo
