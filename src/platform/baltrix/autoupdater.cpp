// The request to the local updater program: a plain HTTP call on the loopback interface.
#include <curl/curl.h>

#include <memory>
#include <string>

#include "platform/baltrix/baltrix.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// The updater is a program of this machine: nothing else may receive the request.
bool IsLoopbackHttp(const std::string& endpoint) {
    for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                               "http://localhost/", "http://[::1]:", "http://[::1]/"})
        if (rtl::StartsText(prefix, endpoint)) return true;
    return false;
}

// libcurl may hand over the body in several pieces, so each one is appended. Returning any other
// count than the one received makes the transfer fail with a write error.
size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Percent-encodes one value so that it cannot end its field: "a b&c" becomes "a%20b%26c". The
// buffer belongs to libcurl and goes back through curl_free, after the copy.
std::string Escaped(CURL* curl, const std::string& value) {
    char* out = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    if (!out) throw EBaltrixError("Sem memória para montar a requisição ao atualizador local.");
    std::string text(out);
    curl_free(out);
    return text;
}

TransportErrorKind KindOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT: return TransportErrorKind::Refused;
        case CURLE_OPERATION_TIMEDOUT: return TransportErrorKind::Timeout;
        case CURLE_GOT_NOTHING: return TransportErrorKind::Empty;
        default: return TransportErrorKind::Network;
    }
}

}  // namespace

void TkvoBaltrix::RequestAutoUpdaterLocal(const std::string& version, const std::string& product,
                                          const std::string& parameters,
                                          const std::string& method, const std::string& endpoint,
                                          long long limit, long processId, std::string& answer) {
    // Emptied before any check, so a call that raises leaves no earlier answer behind.
    answer.clear();
    if (!IsLoopbackHttp(endpoint))
        throw EBaltrixError("O atualizador local deve ser acessado pelo endereço local: " +
                            endpoint);
    // Letter case is ignored, so "post" is a POST too; a method other than these two raises before
    // any connection is made.
    const bool post = rtl::SameText(method, "POST");
    if (!post && !rtl::SameText(method, "GET"))
        throw EBaltrixError("Método HTTP não suportado pelo atualizador local: " + method);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw EBaltrixError("Não foi possível iniciar a requisição ao atualizador local.");
    const std::string query = "versao=" + Escaped(curl.get(), version) +
                              "&produto=" + Escaped(curl.get(), product) +
                              "&parametros=" + Escaped(curl.get(), parameters) +
                              "&limite=" + rtl::IntToStr(limit) +
                              "&pid=" + rtl::IntToStr(processId);
    // The same encoded fields travel either way: behind "?" in the address for GET, as the request
    // body for POST.
    const std::string url = post ? endpoint : endpoint + "?" + query;

    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    // "*" turns off every proxy, including one named by the environment, so the request goes
    // straight to this machine.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    // A redirect is not followed: its 3xx status comes back and fails the status check below.
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would disturb a host with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 5'000L);
    // This limit covers the whole exchange, the five seconds allowed for connecting included.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60'000L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    if (post) {
        // libcurl keeps this pointer without copying the text, so query must live until the
        // transfer has ended. Setting it also makes the request a POST.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, query.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(query.size()));
    }

    const CURLcode rc = curl_easy_perform(curl.get());
    if (rc != CURLE_OK)
        throw EBaltrixTransportError(KindOf(rc), "Falha ao contatar o atualizador local em " +
                                                     endpoint + ": " + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // curl_easy_perform also succeeds on an HTTP error status, so the status needs its own check.
    // A 204 passes and leaves the answer empty.
    if (status < 200 || status >= 300)
        throw EBaltrixTransportError(TransportErrorKind::Http,
                                     "O atualizador local respondeu com o status HTTP " +
                                         rtl::IntToStr(status) + ".");
    answer = std::move(body);
}

}  // namespace kvo
