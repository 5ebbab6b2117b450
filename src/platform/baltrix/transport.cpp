// SOAP posting over libcurl and the reading of its answers; Configure and PostSOAP of the
// main object.
#include "platform/baltrix/transport.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/certificates.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stamped_cache.h"
#include "platform/rtl/strings.h"

namespace kvo::baltrix {
namespace {

constexpr long kDefaultTimeoutMs = 60'000;
constexpr long kMaxConnectTimeoutMs = 30'000;
constexpr const char* kDefaultContentType = "text/xml; charset=\"utf-8\"";
constexpr long long kDefaultMaxAnswerBytes = 64LL * 1024 * 1024;

// The answer as libcurl hands it over (already inflated when the server compressed it), kept
// only up to the cap: a larger answer stops the transfer at once.
struct AnswerSink {
    std::string text;
    long long cap = kDefaultMaxAnswerBytes;
    bool overCap = false;
};

size_t AppendCapped(char* data, size_t size, size_t count, void* target) {
    auto& sink = *static_cast<AnswerSink*>(target);
    const size_t n = size * count;
    if (static_cast<long long>(sink.text.size() + n) > sink.cap) {
        sink.overCap = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    sink.text.append(data, n);
    return n;
}

CURLcode AddExtraCas(CURL*, void* sslCtx, void* userData) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
    for (const auto& cert : *static_cast<const CertificateList*>(userData)) {
        // A certificate the system bundle already holds is refused as a duplicate: harmless.
        X509_STORE_add_cert(store, cert.get());
    }
    ERR_clear_error();
    return CURLE_OK;
}

std::string Lower(std::string_view s) {
    return rtl::LowerCase(rtl::Trim(s));
}

bool IsWesternSingleByte(std::string_view charset) {
    static constexpr std::string_view kNames[] = {"iso-8859-1",   "iso8859-1", "iso_8859-1",
                                                  "latin1",       "latin-1",   "l1",
                                                  "windows-1252", "cp1252",    "iso-8859-15"};
    return std::find(std::begin(kNames), std::end(kNames), charset) != std::end(kNames);
}

// The value of a "name=value" parameter, unquoted and lower-cased.
std::string ParameterValue(std::string_view text, std::string_view name) {
    size_t at = rtl::PosText(std::string(name) + "=", text);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + name.size() + 1);
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        size_t close = rest.find(rest[0], 1);
        return Lower(rest.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return Lower(rest.substr(0, rest.find_first_of("; \t\r\n")));
}

std::string_view WithoutUtf8Bom(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

// The XML declaration "<?xml …?>" at the start of text, or empty.
std::string_view XmlDeclaration(std::string_view text) {
    if (text.substr(0, 5) != "<?xml") return {};
    size_t end = text.find("?>");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 2);
}

// The declaration of text (already UTF-8) made to say so.
std::string DeclareUtf8(std::string text) {
    std::string_view declaration = XmlDeclaration(text);
    size_t at = rtl::PosText("encoding=", declaration);
    if (at == std::string::npos) return text;
    size_t open = at + 9;
    if (open >= declaration.size()) return text;
    char quote = declaration[open];
    size_t close = declaration.find(quote, open + 1);
    if ((quote != '"' && quote != '\'') || close == std::string_view::npos) return text;
    text.replace(open + 1, close - open - 1, "UTF-8");
    return text;
}

std::string Masked(std::string text, std::initializer_list<std::string_view> secrets) {
    for (std::string_view secret : secrets) {
        if (!secret.empty()) text = rtl::StringReplace(text, secret, "****", rtl::rfReplaceAll);
    }
    return text;
}

// A short, one-line excerpt of a text body for error messages: the title of an HTML page,
// else the first characters with blanks folded.
std::string Excerpt(std::string_view body, bool html) {
    std::string_view source = body;
    if (html) {
        size_t open = rtl::PosText("<title>", body);
        size_t close = open == std::string_view::npos ? open : rtl::PosText("</title>", body, open);
        if (close == std::string_view::npos) return {};
        source = body.substr(open + 7, close - open - 7);
    }
    std::string folded;
    for (char c : source) {
        bool blank = static_cast<unsigned char>(c) <= ' ';
        if (blank && (folded.empty() || folded.back() == ' ')) continue;
        folded += blank ? ' ' : c;
    }
    folded = rtl::Trim(folded);
    return rtl::CodePointLength(folded) > 200 ? rtl::LeftStr(folded, 200) + "…" : folded;
}

[[noreturn]] void Raise(TransportErrorKind kind, std::string message) {
    throw EBaltrixTransportError(kind, std::move(message));
}

struct CurlFailure {
    TransportErrorKind kind;
    std::string cause;
};

CurlFailure DescribeFailure(CURLcode code, std::string_view detail) {
    auto tls = [&](const char* cause) { return CurlFailure{TransportErrorKind::Tls, cause}; };
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return {TransportErrorKind::Timeout, "tempo limite esgotado"};
        case CURLE_COULDNT_CONNECT:
            return {TransportErrorKind::Refused, "conexão recusada"};
        case CURLE_PEER_FAILED_VERIFICATION:
            if (rtl::ContainsText(detail, "subject name") ||
                rtl::ContainsText(detail, "host name")) {
                return tls("o certificado do servidor não corresponde ao nome do servidor");
            }
            return tls("certificado do servidor não confiável");
        case CURLE_SSL_CERTPROBLEM:
            return tls("certificado do cliente inválido ou senha incorreta");
        case CURLE_SSL_CACERT_BADFILE:
            return tls("autoridades certificadoras não puderam ser lidas");
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_USE_SSL_FAILED:
            return tls(
                "falha na negociação da conexão segura (certificado do cliente recusado "
                "ou exigido, ou protocolo incompatível)");
        case CURLE_PARTIAL_FILE:
            return {TransportErrorKind::Truncated,
                    "a resposta chegou incompleta (conexão encerrada antes do fim)"};
        case CURLE_GOT_NOTHING:
            return {TransportErrorKind::Empty, "o servidor encerrou a conexão sem responder"};
        case CURLE_COULDNT_RESOLVE_HOST:
            return {TransportErrorKind::Network, "servidor não encontrado"};
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {TransportErrorKind::Network, "proxy não encontrado"};
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // With TLS 1.3 the server refuses a client certificate after the handshake, as
            // an alert on the first read.
            if (rtl::ContainsText(detail, "alert") || rtl::ContainsText(detail, "SSL routines")) {
                return tls(
                    "o servidor recusou a conexão segura (certificado do cliente exigido "
                    "ou recusado)");
            }
            return {TransportErrorKind::Network, "conexão interrompida"};
        default:
            return {TransportErrorKind::Network, "falha de comunicação"};
    }
}

const char* FailurePrefix(TransportErrorKind kind) {
    switch (kind) {
        case TransportErrorKind::Tls:
            return "Falha na conexão segura com ";
        default:
            return "Falha na comunicação com ";
    }
}

[[noreturn]] void RaiseFailure(CURLcode code, const std::string& detail, const std::string& shown,
                               long timeoutMs, bool answerStarted) {
    CurlFailure failure = DescribeFailure(code, detail);
    std::string message = FailurePrefix(failure.kind) + shown + ": " + failure.cause;
    if (failure.kind == TransportErrorKind::Timeout) {
        message += " (" + std::to_string(timeoutMs) + " ms)";
    } else if (!detail.empty()) {
        message += " (" + detail + ")";
    }
    // Part of the answer arrived: the server had the whole request and may have acted on it (a
    // batch received, an invoice cancelled). A blind resend could do it twice.
    if (answerStarted) {
        message +=
            ". O servidor recebeu a requisição e pode tê-la processado (parte da resposta chegou): "
            "consulte a situação antes de reenviar";
    }
    Raise(failure.kind, message);
}

// The answer of a completed transfer: a SOAP fault whatever the status, else a 2xx body that
// is neither empty nor an HTML page.
std::string ReadAnswer(CURL* curl, const std::string& shown, const std::string& answer,
                       const std::string& encoding) {
    long status = 0;
    char* answerType = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &answerType);
    std::string type = answerType != nullptr ? answerType : "";
    std::string statusText = std::to_string(status);

    if (IsSoapFault(answer)) return DecodeAnswer(answer, type, encoding);
    bool html = IsHtml(answer, type);
    if (status >= 300) {
        std::string message = "O servidor " + shown + " respondeu HTTP " + statusText;
        if (status < 400) {
            char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            message += " (redirecionamento";
            if (location != nullptr) message += " para " + UrlForMessages(location);
            message += ", não seguido)";
        }
        std::string excerpt = Excerpt(DecodeAnswer(answer, type, encoding), html);
        if (!excerpt.empty()) message += ": " + excerpt;
        Raise(TransportErrorKind::Http, message);
    }
    if (rtl::Trim(answer).empty()) {
        Raise(TransportErrorKind::Empty,
              "O servidor " + shown + " enviou uma resposta vazia (HTTP " + statusText + ")");
    }
    if (html) {
        Raise(TransportErrorKind::Html, "O servidor " + shown +
                                            " respondeu com uma página HTML em vez de XML (HTTP " +
                                            statusText + ")");
    }
    return DecodeAnswer(answer, type, encoding);
}

}  // namespace

void InitCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

CertificateList ReadCaFile(const std::string& full, const std::string& path) {
    CertificateList list;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(full.c_str(), "rb"), &BIO_free);
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        list.push_back(std::shared_ptr<X509>(cert, &X509_free));
    }
    ERR_clear_error();
    if (list.empty()) {
        throw EBaltrixError("Não foi possível ler o arquivo de autoridades certificadoras " + path);
    }
    return list;
}

}  // namespace

CertificateList LoadCaFile(const std::string& path) {
    // Every post names the same file: it is read again only when it changed, as the other
    // configuration files are. A file that cannot be read raises the usual error each time.
    static rtl::StampedCache<CertificateList> lidos(16);
    const std::string full = rtl::ExpandFileName(rtl::FixSlash(path));
    return lidos.Get(full, {rtl::StampOf(full)}, [&] { return ReadCaFile(full, path); });
}

namespace {

// libcurl reads the system authorities from both its bundle file and its hashed folder. The
// folder holds every authority of the bundle (the system writes both from one list) and is
// read one authority at a time, when a chain needs it; the bundle is parsed whole for every
// connection (tens of milliseconds, more than the rest of a small exchange). Where the folder
// exists the bundle is left out, so each connection reads only the authorities it uses.
void UseSystemAuthorityFolder(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075400
    char* folder = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) != CURLE_OK || folder == nullptr ||
        *folder == '\0' || !rtl::DirectoryExists(folder))
        return;
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
#else
    static_cast<void>(curl);
#endif
}

}  // namespace

void ApplyTlsTrust(CURL* curl, bool ignoreInvalid, const CertificateList* extraCas) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, ignoreInvalid ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, ignoreInvalid ? 0L : 2L);
    if (!ignoreInvalid) UseSystemAuthorityFolder(curl);
    if (extraCas == nullptr || extraCas->empty()) return;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCas);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, extraCas);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A cached store would keep these authorities for later transfers that do not name them.
    curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
}

namespace {

// Once a new connection's context has its client certificate and key (set by libcurl, which
// clears any chain, or by UseTokenKey): the certificate's chain, and the extra authorities.
CURLcode AddChainAndExtraCas(CURL* curl, void* sslCtx, void* userData) {
    const auto& tls = *static_cast<const ClientTls*>(userData);
    if (tls.extraCas != nullptr && !tls.extraCas->empty()) {
        AddExtraCas(curl, sslCtx, const_cast<CertificateList*>(tls.extraCas));
    }
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    bool ok = true;
    for (const auto& cert : tls.client->chain) ok = ok && SSL_CTX_add1_chain_cert(ctx, cert.get()) == 1;
    ERR_clear_error();
    return ok ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// A token's certificate and key, which libcurl never sees, then its chain and the extra
// authorities.
CURLcode UseTokenKey(CURL* curl, void* sslCtx, void* userData) {
    const LoadedCertificate& client = *static_cast<const ClientTls*>(userData)->client;
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    const bool ok = SSL_CTX_use_certificate(ctx, client.certificate.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, client.key.get()) == 1;
    ERR_clear_error();
    return ok ? AddChainAndExtraCas(curl, sslCtx, userData) : CURLE_SSL_CERTPROBLEM;
}

}  // namespace

void ApplyClientCertificate(CURL* curl, const CertificatePtr& client, const std::string& password,
                            ClientTls& tls) {
    if (!client->pfxBytes.empty() && client->tlsKeyPem && !client->tlsCertificatePem.empty()) {
        // The parsed certificate in PEM: libcurl reads it without the PFX's key derivation,
        // and still tells connections apart by certificate. Only the leaf goes as text: OpenSSL
        // 3 decodes each certificate's key for about a third of a millisecond, and the chain is
        // set on the connection's context from the certificates parsed once.
        tls.client = client;
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &AddChainAndExtraCas);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &tls);
        curl_blob certificates{const_cast<char*>(client->tlsCertificatePem.data()),
                               client->tlsCertificatePem.size(), CURL_BLOB_COPY};
        curl_blob key{const_cast<char*>(client->tlsKeyPem->data()), client->tlsKeyPem->size(),
                      CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &certificates);
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
        curl_easy_setopt(curl, CURLOPT_SSLKEYTYPE, "PEM");
        return;
    }
    if (!client->pfxBytes.empty()) {
        curl_blob blob{const_cast<char*>(client->pfxBytes.data()), client->pfxBytes.size(),
                       CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &blob);
        curl_easy_setopt(curl, CURLOPT_SSLCERTTYPE, "P12");
        curl_easy_setopt(curl, CURLOPT_KEYPASSWD, password.c_str());
        return;
    }
    tls.client = client;
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &UseTokenKey);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &tls);
    // libcurl does not tell such connections apart by their key: each transfer makes a full
    // handshake (no kept connection, no resumed session) and so proves the token's key again.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

std::string UrlForMessages(std::string_view url) {
    std::string shown(url.substr(0, url.find_first_of("?#")));
    size_t scheme = shown.find("://");
    if (scheme != std::string::npos) {
        size_t start = scheme + 3;
        size_t end = std::min(shown.find('/', start), shown.size());
        size_t at = shown.rfind('@', end == 0 ? 0 : end - 1);
        if (at != std::string::npos && at >= start && at < end) shown.erase(start, at + 1 - start);
    }
    return shown;
}

std::string DecodeAnswer(std::string_view body, std::string_view contentType,
                         std::string_view fallbackCharset) {
    bool utf16Bom = body.substr(0, 2) == "\xFF\xFE" || body.substr(0, 2) == "\xFE\xFF";
    if (utf16Bom) return DeclareUtf8(rtl::DecodeText(body));
    std::string charset = ParameterValue(contentType, "charset");
    if (charset.empty()) charset = ParameterValue(XmlDeclaration(WithoutUtf8Bom(body)), "encoding");
    if (charset.empty()) charset = Lower(fallbackCharset);
    if (IsWesternSingleByte(charset)) return DeclareUtf8(rtl::Cp1252ToUtf8(body));
    return rtl::DecodeText(body);
}

bool IsSoapFault(std::string_view body) {
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    };
    for (size_t at = body.find("Fault"); at != std::string_view::npos;
         at = body.find("Fault", at + 5)) {
        size_t after = at + 5;
        if (after < body.size() &&
            std::string_view(" \t\r\n>/").find(body[after]) == std::string_view::npos) {
            continue;
        }
        size_t before = at;
        if (before > 0 && body[before - 1] == ':') {
            --before;
            while (before > 0 && isNameChar(body[before - 1])) --before;
        }
        if (before > 0 && body[before - 1] == '<' && rtl::ContainsText(body, "Envelope"))
            return true;
    }
    return false;
}

bool IsHtml(std::string_view body, std::string_view contentType) {
    std::string type = Lower(contentType.substr(0, contentType.find(';')));
    if (type == "text/html" || type == "application/xhtml+xml") return true;
    std::string start = rtl::TrimLeft(WithoutUtf8Bom(body.substr(0, 512)));
    return rtl::StartsText("<!DOCTYPE html", start) || rtl::StartsText("<html>", start) ||
           rtl::StartsText("<html ", start);
}

SoapTransport::SoapTransport() {
    InitCurl();
    curl_ = curl_easy_init();
    if (curl_ == nullptr) throw EBaltrixError("Não foi possível iniciar a biblioteca HTTP");
}

SoapTransport::~SoapTransport() {
    curl_easy_cleanup(curl_);
}

std::string SoapTransport::Post(const HttpSettings& http, const std::string& url,
                                const std::string& envelope, const std::string& soapAction,
                                bool repeatable) {
    LoadOpenSslProviders();  // libcurl opens the client PFX with OpenSSL's providers
    const std::string shown = UrlForMessages(url);
    if (rtl::Trim(url).empty())
        Raise(TransportErrorKind::Network, "Endereço do serviço não informado");
    bool secure = rtl::StartsText("https://", rtl::Trim(url));

    CertificatePtr client;
    CertificateList extraCas;
    try {
        auto selection = CertificateSelection::FromHttp(http);
        if (secure && SourceOf(selection) != CertificateSource::None) {
            client = LoadSelectedCertificate(selection);
        }
        if (secure && !rtl::Trim(http.ExtraCaFile).empty()) extraCas = LoadCaFile(http.ExtraCaFile);
    } catch (const EBaltrixError& e) {
        Raise(TransportErrorKind::Tls, "Falha na conexão segura com " + shown + ": " + e.Message());
    }

    // Posted from the caller's text unless it must be re-encoded (no copy of a multi-MB batch).
    const bool western = IsWesternSingleByte(Lower(http.Encoding));
    const std::string reencoded = western ? rtl::Utf8ToCp1252(envelope) : std::string();
    const std::string& body = western ? reencoded : envelope;

    std::string contentType =
        rtl::Trim(http.ContentType).empty() ? kDefaultContentType : rtl::Trim(http.ContentType);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        &curl_slist_free_all);
    auto addHeader = [&](const std::string& line) {
        // A header value never carries a line break into the request.
        std::string clean = rtl::StringReplace(
            rtl::StringReplace(line, "\r", "", rtl::rfReplaceAll), "\n", "", rtl::rfReplaceAll);
        headers.reset(curl_slist_append(headers.release(), clean.c_str()));
    };
    addHeader("Content-Type: " + contentType);
    if (!soapAction.empty()) {
        bool quoted =
            soapAction.size() >= 2 && soapAction.front() == '"' && soapAction.back() == '"';
        addHeader("SOAPAction: " + (quoted ? soapAction : "\"" + soapAction + "\""));
    }
    addHeader("Expect:");

    long timeoutMs = http.TimeOutMs > 0 ? http.TimeOutMs : kDefaultTimeoutMs;
    AnswerSink answer;
    answer.cap = http.MaxAnswerBytes > 0 ? http.MaxAnswerBytes : kDefaultMaxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, rtl::Trim(url).c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_POST, 1L);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "Trivela");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, kMaxConnectTimeoutMs));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &AppendCapped);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer.cap));
    if (!repeatable) {
        // A whole new handshake too: some services refuse a resumed session that carries no
        // client certificate of its own.
        curl_easy_setopt(curl_, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(curl_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (rtl::Trim(http.Proxy).empty()) {
        // Without this, *_proxy environment variables would choose a proxy.
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(curl_, CURLOPT_PROXY, rtl::Trim(http.Proxy).c_str());
        if (!http.ProxyUser.empty()) {
            curl_easy_setopt(curl_, CURLOPT_PROXYUSERNAME, http.ProxyUser.c_str());
            curl_easy_setopt(curl_, CURLOPT_PROXYPASSWORD, http.ProxyPassword.c_str());
        }
    }
    ApplyTlsTrust(curl_, http.IgnoreInvalidCertificates, &extraCas);
    if (http.RelaxedTlsSecurityLevel) {
        curl_easy_setopt(curl_, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
        curl_easy_setopt(curl_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
    }
    ClientTls clientTls{&extraCas, nullptr};
    if (client) ApplyClientCertificate(curl_, client, http.CertificatePassword, clientTls);

    CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    if (answer.overCap || code == CURLE_FILESIZE_EXCEEDED) {
        Raise(TransportErrorKind::TooLarge,
              "Falha na comunicação com " + shown + ": a resposta excede o limite de " +
                  std::to_string(answer.cap) + " bytes (descompactada) e foi descartada");
    }
    if (code != CURLE_OK) {
        std::string detail = Masked(errorText[0] != '\0' ? errorText : curl_easy_strerror(code),
                                    {http.CertificatePassword, http.ProxyPassword});
        RaiseFailure(code, detail, shown, timeoutMs, !answer.text.empty());
    }
    return ReadAnswer(curl_, shown, answer.text, http.Encoding);
}

}  // namespace kvo::baltrix

namespace kvo {

void TkvoBaltrix::Configure(const std::string& name, const std::string& value) {
    if (!rtl::SameText(rtl::Trim(name), "HttpLibs")) {
        throw EBaltrixError("Configuração não suportada: " + name);
    }
    httpLibs_ = value;
}

std::string TkvoBaltrix::PostSOAP(const std::string& url, const std::string& envelope,
                                  const std::string& soapAction, const std::string& resultTag,
                                  const std::string& targetNamespace, bool repeatable) {
    if (!transport_) transport_ = std::make_unique<baltrix::SoapTransport>();
    return transport_->Post(http_, url, envelope, soapAction, repeatable);
}

}  // namespace kvo
