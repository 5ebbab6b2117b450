// One libcurl transfer per request. TLS trust, the client certificate and messages without
// secrets in addresses reuse the SOAP transport's helpers, so both clients verify alike.
#include "platform/corrado/corrado.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {

// Runs HTTP requests through libcurl, a fresh handle for each. The public methods only fill in a
// Call, and Perform merges it with the settings kept in the object, checks them, transfers and
// turns failures into ECorradoError. Answers land through Receive either in a string, returned
// decoded, or in the descriptor that PerformToFile opens for a temporary file. Settings such as
// AddHeader or SetBasicAuth must come before the request and stay in force for later ones.
struct TkvoCorrado::Call {
    std::string verb{};
    std::string url{};
    long timeoutMs = 0;
    std::string body{};
    bool utf8Body = false;
    std::string contentType{};
    std::string action{};
    std::string authorization{};
    bool followRedirects = false;
    // Where the answer goes: the text below, or this descriptor when it is open.
    int fd = -1;
};

namespace {

// Bounds just the connection phase, so an unreachable host fails early even under a long total
// timeout.
constexpr long kMaxConnectTimeoutMs = 30'000;

// What Receive needs to store an answer, and why it stopped. The two flags exist because libcurl
// reports both cases as the same write error.
struct Sink {
    std::string* text = nullptr;
    int fd = -1;
    std::int64_t written = 0;
    std::int64_t cap = 0;
    bool overCap = false;
    bool writeFailed = false;
};

size_t Receive(char* data, size_t size, size_t count, void* target) {
    auto& sink = *static_cast<Sink*>(target);
    const size_t n = size * count;
    // Checked before storing, so the answer never exceeds cap: with 900 bytes written and a cap of
    // 1000, a block of 100 fits and one of 101 aborts.
    if (sink.written + static_cast<std::int64_t>(n) > sink.cap) {
        sink.overCap = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    sink.written += static_cast<std::int64_t>(n);
    if (sink.fd < 0) {
        sink.text->append(data, n);
        return n;
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    for (size_t done = 0; done < n;) {
        ssize_t w = ::write(sink.fd, data + done, n - done);
        if (w <= 0) {
            sink.writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return n;
}

// Decides whether Perform converts the request body to code page 1252. Case and surrounding blanks
// are ignored, but otherwise the name must match exactly.
bool IsWesternSingleByte(std::string_view encoding) {
    static constexpr std::string_view kNames[] = {"iso-8859-1", "iso8859-1", "latin1",
                                                  "windows-1252", "cp1252", "iso-8859-15"};
    const std::string name = rtl::LowerCase(rtl::Trim(encoding));
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Line breaks never reach the wire inside a header.
std::string HeaderLine(std::string_view name, std::string_view value) {
    // Removes breaks from name and value alike: a value "a\r\nX: 1" becomes "aX: 1" and cannot
    // start a second header.
    std::string line = std::string(name) + ": " + std::string(value);
    line.erase(std::remove_if(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }),
               line.end());
    return line;
}

// Lets Perform notice credentials that came in through AddHeader instead of the dedicated
// settings.
bool IsCredentialHeader(std::string_view name) {
    return rtl::SameText(rtl::Trim(name), "Authorization") ||
           rtl::SameText(rtl::Trim(name), "Proxy-Authorization");
}

std::string Masked(std::string text, std::initializer_list<std::string_view> secrets) {
    for (std::string_view secret : secrets) {
        // An empty secret is skipped, since there is nothing to hide. The match is literal, so a
        // secret that appears encoded differently stays visible.
        if (!secret.empty()) text = rtl::StringReplace(text, secret, "****", rtl::rfReplaceAll);
    }
    return text;
}

// Shortens an error answer to one line for a message: runs of blanks and control characters become
// a single space, and beyond 300 code points it is cut and marked with an ellipsis.
std::string Excerpt(std::string_view body) {
    std::string folded;
    for (char c : body) {
        // The unsigned cast matters where char is signed: bytes of accented UTF-8 letters would be
        // negative and count as blanks.
        bool blank = static_cast<unsigned char>(c) <= ' ';
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded += blank ? ' ' : c;
    }
    folded = rtl::Trim(folded);
    return rtl::CodePointLength(folded) > 300 ? rtl::LeftStr(folded, 300) + "…" : folded;
}

const char* Cause(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "tempo limite esgotado";
        case CURLE_COULDNT_CONNECT: return "conexão recusada";
        case CURLE_COULDNT_RESOLVE_HOST: return "servidor não encontrado";
        case CURLE_COULDNT_RESOLVE_PROXY: return "proxy não encontrado";
        case CURLE_PEER_FAILED_VERIFICATION: return "certificado do servidor não confiável";
        case CURLE_SSL_CERTPROBLEM: return "certificado do cliente inválido ou senha incorreta";
        case CURLE_SSL_CONNECT_ERROR:
            return "falha na negociação da conexão segura (certificado do cliente recusado ou "
                   "exigido, ou protocolo incompatível)";
        case CURLE_TOO_MANY_REDIRECTS: return "redirecionamentos demais";
        // Perform admits just http and https addresses, so during a transfer this code points to a
        // redirect that leaves https.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "redirecionamento para um endereço sem conexão segura recusado";
        case CURLE_PARTIAL_FILE: return "a resposta chegou incompleta";
        case CURLE_GOT_NOTHING: return "o servidor encerrou a conexão sem responder";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return "conexão interrompida";
        default: return "falha de comunicação";
    }
}

// The setting is a two-digit number: 11 means 1.1, and 0 means the default, also 1.1. With 20,
// HTTP/2 is negotiated over TLS, and plain http stays at 1.1.
long CurlHttpVersion(int version) {
    switch (version) {
        case 0:
        case 11: return CURL_HTTP_VERSION_1_1;
        case 10: return CURL_HTTP_VERSION_1_0;
        case 20: return CURL_HTTP_VERSION_2TLS;
        default:
            throw ECorradoError("Versão HTTP não suportada: " + std::to_string(version));
    }
}

// " post " becomes "POST", which the comparisons in Perform count on. Letters alone are allowed,
// so no blank or line break can slip into the request line.
std::string ValidVerb(std::string_view verb) {
    std::string upper = rtl::UpperCase(rtl::Trim(verb));
    if (upper.empty() || !std::all_of(upper.begin(), upper.end(),
                                      [](char c) { return c >= 'A' && c <= 'Z'; })) {
        throw ECorradoError("Método HTTP inválido: " + std::string(verb));
    }
    return upper;
}

// "Bearer " + the token, unless it already names its scheme.
std::string TokenAuthorization(std::string_view token) {
    const std::string value = rtl::Trim(token);
    // "abc" becomes "Bearer abc", while "Basic abc" already has a scheme and stays. An empty token
    // stays empty, and Perform then falls back to the object's own authorization.
    if (value.empty() || value.find(' ') != std::string::npos) return value;
    return "Bearer " + value;
}

}  // namespace

TkvoCorrado::TkvoCorrado() { baltrix::InitCurl(); }
TkvoCorrado::~TkvoCorrado() = default;

// Takes effect on later requests as long as the user is not empty; a password without a user is
// not sent.
void TkvoCorrado::SetBasicAuth(std::string aUser, std::string aPassword) {
    FUser = std::move(aUser);
    FPassword = std::move(aPassword);
}

// Adding the same name twice keeps both entries, and both are handed to libcurl.
void TkvoCorrado::AddHeader(std::string aName, std::string aValue) {
    FHeaders.emplace_back(std::move(aName), std::move(aValue));
}

// Returns the decoded answer or throws ECorradoError, also for an HTTP status of 300 and above. A
// timeout of 0 or less selects the default.
std::string TkvoCorrado::Request(std::string_view aVerb, const std::string& aUrl,
                                 long aTimeoutMs, const std::string& aBody) {
    Call call{.verb = ValidVerb(aVerb), .url = aUrl, .timeoutMs = aTimeoutMs, .body = aBody};
    return Perform(call);
}

// Differs from Request in sending the body bytes unchanged, even when the configured encoding is a
// Western single-byte one.
std::string TkvoCorrado::RequestUtf8(std::string_view aVerb, const std::string& aUrl,
                                     long aTimeoutMs, const std::string& aBody) {
    Call call{.verb = ValidVerb(aVerb), .url = aUrl, .timeoutMs = aTimeoutMs, .body = aBody,
              .utf8Body = true};
    return Perform(call);
}

std::string TkvoCorrado::RequestWithAction(std::string_view aVerb, const std::string& aUrl,
                                           const std::string& aAction,
                                           const std::string& aContentType, long aTimeoutMs,
                                           const std::string& aToken, const std::string& aBody) {
    // Content type and token given here take precedence over the object's settings for this call
    // alone.
    Call call{.verb = ValidVerb(aVerb), .url = aUrl, .timeoutMs = aTimeoutMs, .body = aBody,
              .contentType = aContentType, .action = aAction,
              .authorization = TokenAuthorization(aToken)};
    return Perform(call);
}

void TkvoCorrado::RequestToFile(std::string_view aVerb, const std::string& aUrl,
                                const std::string& aTargetFile, long aTimeoutMs) {
    Call call{.verb = ValidVerb(aVerb), .url = aUrl, .timeoutMs = aTimeoutMs};
    PerformToFile(call, aTargetFile);
}

void TkvoCorrado::PostToFile(std::string_view aVerb, const std::string& aUrl,
                             const std::string& aBody, const std::string& aTargetFile) {
    // No timeout is set, so the default applies. The body is sent for verbs other than GET and
    // HEAD.
    Call call{.verb = ValidVerb(aVerb), .url = aUrl, .body = aBody};
    PerformToFile(call, aTargetFile);
}

void TkvoCorrado::Download(const std::string& aUrl, const std::string& aTargetFile,
                           bool aFollowRedirects) {
    // The flag can only add redirects: false does not switch off the object-wide setting.
    Call call{.verb = "GET", .url = aUrl, .followRedirects = aFollowRedirects};
    PerformToFile(call, aTargetFile);
}

void TkvoCorrado::PerformToFile(Call& aCall, const std::string& aTargetFile) {
    const std::string target = rtl::ExpandFileName(rtl::FixSlash(aTargetFile));
    const std::string folder = rtl::ExtractFileDir(target);
    // Without this check a target that ends in a slash would give a file name made of the
    // temporary suffix alone.
    if (rtl::Trim(rtl::ExtractFileName(target)).empty())
        throw ECorradoError("Arquivo de destino não informado");
    if (!folder.empty() && !rtl::ForceDirectories(folder))
        throw ECorradoError("Não foi possível criar a pasta " + folder);
    // The answer goes to a private file beside the target, which replaces the target only
    // when the whole answer arrived.
    std::string temp = rtl::JoinPath(folder, "." + rtl::ExtractFileName(target) + ".XXXXXX");
    aCall.fd = ::mkstemp(temp.data());
    if (aCall.fd < 0) throw ECorradoError("Não foi possível criar o arquivo " + target);
    try {
        // Throws for error statuses too, so a server's error page never takes the place of an
        // existing target.
        Perform(aCall);
        if (::fsync(aCall.fd) != 0 || ::close(aCall.fd) != 0) {
            aCall.fd = -1;
            throw ECorradoError("Não foi possível gravar o arquivo " + target);
        }
        // Marks the descriptor as closed, so the handler below does not close it again if
        // replacing the file fails.
        aCall.fd = -1;
        if (!rtl::ReplaceFile(temp, target))
            throw ECorradoError("Não foi possível gravar o arquivo " + target);
    } catch (...) {
        // Still open when Perform threw, which includes its checks made before any connection. The
        // temporary file is removed on each failure path, and the old target remains.
        if (aCall.fd >= 0) ::close(aCall.fd);
        ::unlink(temp.c_str());
        throw;
    }
}

// Validates address, credentials and version first, so a misconfigured request fails before
// anything is sent. Then it loads certificates, builds headers, transfers and interprets the
// result. Messages use shown, never the raw address.
std::string TkvoCorrado::Perform(Call& aCall) {
    const std::string url = rtl::Trim(aCall.url);
    const std::string shown = baltrix::UrlForMessages(url);
    if (url.empty()) throw ECorradoError("Endereço do serviço não informado");
    const bool secure = rtl::StartsText("https://", url);
    if (!secure && !rtl::StartsText("http://", url))
        throw ECorradoError("Endereço não suportado (somente http e https): " + shown);

    const std::string authorization =
        !aCall.authorization.empty() ? aCall.authorization : FAuthorization;
    const bool credentials =
        !FUser.empty() || !authorization.empty() ||
        std::any_of(FHeaders.begin(), FHeaders.end(),
                    [](const auto& header) { return IsCredentialHeader(header.first); });
    // Covers the basic user, the authorization value and credential headers. The object has to
    // allow plain http explicitly, otherwise they would cross the network readable.
    if (credentials && !secure && !FAllowCredentialsOverHttp) {
        throw ECorradoError("Credenciais não são enviadas sem conexão segura (https): " + shown);
    }
    const long httpVersion = CurlHttpVersion(FHttpVersion);

    baltrix::LoadOpenSslProviders();  // libcurl opens the client PFX with OpenSSL's providers
    baltrix::CertificatePtr client;
    baltrix::CertificateList extraCas;
    // Certificates matter just for TLS, so a plain http request does not fail over a bad
    // certificate file.
    if (secure) {
        try {
            auto selection = baltrix::CertificateSelection::FromHttp(FConnection);
            if (baltrix::SourceOf(selection) != baltrix::CertificateSource::None)
                client = baltrix::LoadSelectedCertificate(selection);
            if (!rtl::Trim(FConnection.ExtraCaFile).empty())
                extraCas = baltrix::LoadCaFile(FConnection.ExtraCaFile);
        } catch (const EBaltrixError& e) {
            // Rethrown as this class's own error type, so callers need to handle just one.
            throw ECorradoError("Falha na conexão segura com " + shown + ": " + e.Message());
        }
    }

    // The texts are held as UTF-8, so a Western encoding needs the body converted before its size
    // is taken.
    const std::string body =
        !aCall.utf8Body && IsWesternSingleByte(FEncoding) ? rtl::Utf8ToCp1252(aCall.body) : aCall.body;
    const std::string contentType = !aCall.contentType.empty() ? aCall.contentType : FContentType;

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    auto addHeader = [&](const std::string& line) {
        // The list must be released before reset: appending returns the same head pointer, and
        // reset would otherwise free the list it has just been given.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    // With none configured, libcurl labels a posted body as form data.
    if (!contentType.empty()) addHeader(HeaderLine("Content-Type", contentType));
    if (!aCall.action.empty()) {
        // The action goes out in quotes: urn:x becomes "urn:x", and one already quoted is left
        // alone. The length test keeps a lone quote from counting as both ends.
        const bool quoted = aCall.action.size() >= 2 && aCall.action.front() == '"' &&
                            aCall.action.back() == '"';
        addHeader(HeaderLine("SOAPAction", quoted ? aCall.action : "\"" + aCall.action + "\""));
    }
    if (!authorization.empty()) addHeader(HeaderLine("Authorization", authorization));
    for (const auto& [name, value] : FHeaders) addHeader(HeaderLine(name, value));
    // A name without a value tells libcurl to drop that header, so larger bodies go out without
    // waiting for a 100 Continue.
    addHeader("Expect:");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) throw ECorradoError("Não foi possível iniciar a biblioteca HTTP");
    CURL* curl = handle.get();

    const long timeoutMs = aCall.timeoutMs > 0 ? aCall.timeoutMs : kDefaultTimeoutMs;
    std::string answer;
    Sink sink{.text = &answer, .fd = aCall.fd, .cap = FMaxDownloadBytes};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Only https answers may redirect, and only to https.
    const bool follow = secure && (aCall.followRedirects || FFollowRedirects);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    if (aCall.verb == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (aCall.verb == "HEAD") {
        // A HEAD answer has no body, and without this option libcurl would wait for the announced
        // one.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // libcurl keeps just the pointer, so body must live until the transfer ends. The explicit
        // size below allows zero bytes inside it.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // Replaces the verb alone, so PUT or DELETE still travels with the body set above.
        if (aCall.verb != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, aCall.verb.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, httpVersion);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Trivela");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // A total of 5000 ms also limits connecting to 5000, while 120000 leaves connecting at 30000.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, kMaxConnectTimeoutMs));
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in programs with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Stops early when the server announces too large a size; Receive catches answers whose size
    // is not announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(FMaxDownloadBytes));
    if (!FUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, FUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, FPassword.c_str());
    }
    if (rtl::Trim(FConnection.Proxy).empty()) {
        // Without this, *_proxy environment variables would choose a proxy.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(curl, CURLOPT_PROXY, rtl::Trim(FConnection.Proxy).c_str());
        if (!FConnection.ProxyUser.empty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, FConnection.ProxyUser.c_str());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, FConnection.ProxyPassword.c_str());
        }
    }
    baltrix::ApplyTlsTrust(curl, FConnection.IgnoreInvalidCertificates, &extraCas);
    baltrix::ClientTls clientTls{&extraCas, nullptr};
    if (client) {
        baltrix::ApplyClientCertificate(curl, client, FConnection.CertificatePassword, clientTls);
    }

    const CURLcode code = curl_easy_perform(curl);
    // The sink's flags are read before the result code, because an abort by Receive would
    // otherwise show up as a general communication failure.
    if (sink.overCap || code == CURLE_FILESIZE_EXCEEDED) {
        throw ECorradoError("A resposta de " + shown + " excede o limite de " +
                            std::to_string(FMaxDownloadBytes) + " bytes");
    }
    if (sink.writeFailed) throw ECorradoError("Não foi possível gravar a resposta de " + shown);
    if (code != CURLE_OK) {
        std::string message = "Falha na comunicação com " + shown + ": " + Cause(code);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            message += " (" + std::to_string(timeoutMs) + " ms)";
        } else {
            const std::string detail =
                Masked(errorText[0] != '\0' ? errorText : curl_easy_strerror(code),
                       {FPassword, authorization, FConnection.CertificatePassword,
                        FConnection.ProxyPassword});
            // The detail may quote the redirect target, which carries its own query.
            message += " (" + baltrix::UrlForMessages(detail) + ")";
        }
        throw ECorradoError(message);
    }

    long status = 0;
    char* answerType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &answerType);
    // Copied because the pointer belongs to the handle; it is null when the answer names no type.
    const std::string type = answerType != nullptr ? answerType : "";
    if (status >= 300) {
        // When the answer went to a file there is no text to quote, so the message carries the
        // status alone.
        std::string decoded = aCall.fd < 0 ? baltrix::DecodeAnswer(answer, type, FEncoding) : "";
        std::string message = "O servidor " + shown + " respondeu HTTP " + std::to_string(status);
        if (status < 400) message += " (redirecionamento não seguido)";
        const std::string excerpt = Excerpt(decoded);
        if (!excerpt.empty()) message += ": " + excerpt;
        // The decoded answer travels with the exception, so callers can read a server's error
        // details beyond the excerpt.
        throw ECorradoError(message, static_cast<int>(status), std::move(decoded));
    }
    return aCall.fd < 0 ? baltrix::DecodeAnswer(answer, type, FEncoding) : std::string();
}

}  // namespace kvo
