/*
 * Sends one blocking HTTPS POST through libcurl and reports the outcome by returning normally or
 * throwing. The address and the extra authorities are checked before a handle is created, so a bad
 * setting costs no connection. The handle, headers and error buffer belong to the single call, so
 * no connection is kept for the next batch. A finished transfer is then judged by its status
 * alone.
 */
#include "platform/baltrix/telemetry_post.h"

#include <curl/curl.h>

#include <memory>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/strings.h"

namespace kvo::baltrix {

namespace {

// Claims every byte as consumed: a smaller count would make libcurl abort with a write error, and
// without a callback it would print the answer to standard output.
size_t DiscardAnswer(char*, size_t size, size_t count, void*) {
    return size * count;
}

[[noreturn]] void Raise(TransportErrorKind kind, const std::string& shown,
                        const std::string& cause) {
    throw EBaltrixTransportError(kind, "Falha na comunicação com " + shown + ": " + cause);
}

TransportErrorKind KindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransportErrorKind::Timeout;
        case CURLE_COULDNT_CONNECT:
            return TransportErrorKind::Refused;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            return TransportErrorKind::Tls;
        default:
            return TransportErrorKind::Network;
    }
}

}  // namespace

void PostTelemetryBatch(const std::string& url, std::string_view body,
                        const TelemetryPostOptions& options) {
    const std::string address = rtl::Trim(url);
    const std::string shown = UrlForMessages(address);
    if (!rtl::StartsText("https://", address))
        Raise(TransportErrorKind::Network, shown, "somente endereços HTTPS são aceitos");

    // Declared at this level because the TLS setup keeps a pointer to the list, which libcurl
    // reads during the transfer.
    CertificateList extraCas;
    if (!rtl::Trim(options.ExtraCaFile).empty()) {
        try {
            extraCas = LoadCaFile(options.ExtraCaFile);
        } catch (const EBaltrixError& e) {
            Raise(TransportErrorKind::Tls, shown, e.Message());
        }
    }

    InitCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                             &curl_easy_cleanup);
    if (!curl) throw EBaltrixError("Não foi possível iniciar a biblioteca HTTP");
    // Without a Content-Type of its own libcurl would announce a form; the body is Base64.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(curl_slist_append(nullptr, "Content-Type:"), "Expect:"),
        &curl_slist_free_all);

    // Zero or a negative value becomes 15000, since libcurl takes 0 as no limit at all.
    const long timeoutMs = options.TimeOutMs > 0 ? options.TimeOutMs : 15'000;
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must outlive the transfer; the explicit
    // size is needed because a string_view may lack a terminating zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Trivela");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Without this, *_proxy environment variables would choose a proxy.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &DiscardAnswer);
    ApplyTlsTrust(handle, false, &extraCas);

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        Raise(KindOf(code), shown, errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports success for any complete HTTP exchange, so a 404 arrives here with CURLE_OK,
    // as does an unfollowed 302.
    if (status < 200 || status >= 300)
        Raise(TransportErrorKind::Http, shown, "o servidor respondeu HTTP " + std::to_string(status));
}

}  // namespace kvo::baltrix
