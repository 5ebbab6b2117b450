// UpdateResource of the main object: a resource fetched over HTTP(S) with libcurl (verified
// TLS, the HTTP settings' proxy and time-out, a size cap) and, when the address names a ZIP
// archive, the target file taken out of it with libzip after every entry of the archive has
// been checked. The target is replaced atomically, so a failed update leaves the old file.
#include <curl/curl.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/baltrix/baltrix.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/strings.h"

namespace kvo {
namespace {

// Enough for every data package of the component; a larger answer is refused, never stored.
constexpr long long kDefaultMaxBytes = 64LL * 1024 * 1024;
constexpr long kDefaultTimeoutMs = 60'000;
constexpr long kMaxConnectTimeoutMs = 30'000;
constexpr long kMaxRedirects = 5;

// Unix file-type bits of a ZIP entry's external attributes (high 16 bits).
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

struct Transfer {
    std::string body;
    long long maxBytes = 0;
    bool tooLarge = false;
};

size_t AppendCapped(char* data, size_t size, size_t count, void* target) {
    auto* transfer = static_cast<Transfer*>(target);
    const size_t bytes = size * count;
    if (static_cast<long long>(transfer->body.size() + bytes) > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0;  // aborts the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

[[noreturn]] void RaiseTransport(TransportErrorKind kind, const std::string& message) {
    throw EBaltrixTransportError(kind, message);
}

std::string Fetch(const HttpSettings& http, const std::string& url, long long maxBytes) {
    const std::string shown = baltrix::UrlForMessages(url);
    const bool secure = rtl::StartsText("https://", url);
    if (!secure && !rtl::StartsText("http://", url))
        RaiseTransport(TransportErrorKind::Network, "Endereço de download inválido: " + shown);

    baltrix::CertificateList extraCas;
    if (secure && !rtl::Trim(http.ExtraCaFile).empty())
        extraCas = baltrix::LoadCaFile(http.ExtraCaFile);

    baltrix::InitCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) throw EBaltrixError("Não foi possível iniciar a biblioteca HTTP");

    const long timeoutMs = http.TimeOutMs > 0 ? http.TimeOutMs : kDefaultTimeoutMs;
    // A redirect never leaves TLS once the address asked for it.
    const char* protocols = secure ? "https" : "http,https";
    Transfer transfer;
    transfer.maxBytes = maxBytes;
    char errorText[CURL_ERROR_SIZE] = {};

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Trivela");
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeoutMs, kMaxConnectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendCapped);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (rtl::Trim(http.Proxy).empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, "");  // no *_proxy variables either
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, rtl::Trim(http.Proxy).c_str());
        if (!http.ProxyUser.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, http.ProxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, http.ProxyPassword.c_str());
        }
    }
    baltrix::ApplyTlsTrust(h, http.IgnoreInvalidCertificates, &extraCas);

    const CURLcode code = curl_easy_perform(h);
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        throw EBaltrixError("O arquivo baixado de " + shown + " excede o tamanho máximo de " +
                            std::to_string(maxBytes) + " bytes");
    if (code != CURLE_OK) {
        std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        if (!http.ProxyPassword.empty())
            detail = rtl::StringReplace(detail, http.ProxyPassword, "****", rtl::rfReplaceAll);
        const bool tls = code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CONNECT_ERROR ||
                         code == CURLE_SSL_CACERT_BADFILE;
        const bool timeout = code == CURLE_OPERATION_TIMEDOUT;
        RaiseTransport(tls ? TransportErrorKind::Tls
                           : timeout ? TransportErrorKind::Timeout : TransportErrorKind::Network,
                       (tls ? "Falha na conexão segura com " : "Falha no download de ") + shown +
                           ": " + detail);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300)
        RaiseTransport(TransportErrorKind::Http,
                       "O servidor " + shown + " respondeu HTTP " + std::to_string(status));
    return std::move(transfer.body);
}

// An entry name that could leave the target's folder or stand for something other than a
// plain file or folder.
bool IsUnsafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;  // "C:..."
    const std::string fixed = rtl::FixSlash(name);
    for (const std::string& part : rtl::SplitString(fixed, "/"))
        if (part == "..") return true;
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

class Archive {
public:
    explicit Archive(const std::string& bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (source != nullptr) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
            if (archive_ == nullptr) zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~Archive() {
        if (archive_ != nullptr) zip_discard(archive_);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    zip_t* Get() const { return archive_; }

private:
    zip_t* archive_ = nullptr;
};

// The content of the entry named like wantedName (letter case ignored; or the archive's only
// file), after every entry was found safe.
std::string ExtractEntry(const std::string& bytes, const std::string& wantedName,
                         const std::string& shown, long long maxBytes) {
    Archive archive(bytes);
    zip_t* za = archive.Get();
    if (za == nullptr) throw EBaltrixError("O arquivo baixado de " + shown + " não é um ZIP válido");

    const zip_int64_t count = zip_get_num_entries(za, 0);
    zip_int64_t chosen = -1;
    zip_int64_t onlyFile = -1;
    int files = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        const std::string name = raw != nullptr ? raw : "";
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        const bool link =
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
        if (IsUnsafeEntryName(name) || link)
            throw EBaltrixError("O arquivo ZIP baixado de " + shown +
                                " contém uma entrada não permitida: " + name);
        if (name.back() == '/') continue;  // a folder
        ++files;
        onlyFile = i;
        if (rtl::SameText(rtl::ExtractFileName(rtl::FixSlash(name)), wantedName)) chosen = i;
    }
    if (chosen < 0 && files == 1) chosen = onlyFile;
    if (chosen < 0)
        throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não contém " + wantedName);

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(chosen), 0, &stat) != 0)
        throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não pôde ser lido");
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && static_cast<long long>(stat.size) > maxBytes)
        throw EBaltrixError("O conteúdo do arquivo ZIP baixado de " + shown +
                            " excede o tamanho máximo de " + std::to_string(maxBytes) + " bytes");

    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(za, static_cast<zip_uint64_t>(chosen), 0), &zip_fclose);
    if (!file) throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não pôde ser lido");
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer, sizeof buffer);
        if (read < 0) throw EBaltrixError("O arquivo ZIP baixado de " + shown + " está corrompido");
        if (read == 0) break;
        // The declared size may lie: the cap holds for what is actually inflated.
        if (static_cast<long long>(content.size()) + read > maxBytes)
            throw EBaltrixError("O conteúdo do arquivo ZIP baixado de " + shown +
                                " excede o tamanho máximo de " + std::to_string(maxBytes) +
                                " bytes");
        content.append(buffer, static_cast<size_t>(read));
    }
    return content;
}

}  // namespace

// flags: the largest size in bytes accepted for the download and for the file taken out of
// an archive; zero or negative (callers pass -1) means the built-in cap of 64 MiB.
void TkvoBaltrix::UpdateResource(const std::string& address, const std::string& targetPath,
                                 int flags) {
    const std::string url = rtl::Trim(address);
    const std::string target = rtl::ExpandFileName(rtl::FixSlash(targetPath));
    if (url.empty()) throw EBaltrixError("Endereço de download não informado");
    if (rtl::Trim(targetPath).empty() || rtl::HasTrailingPathDelimiter(target))
        throw EBaltrixError("Arquivo de destino do download não informado");
    const long long maxBytes = flags > 0 ? flags : kDefaultMaxBytes;

    std::string body = Fetch(http_, url, maxBytes);
    const std::string shown = baltrix::UrlForMessages(url);  // also without query and fragment
    if (rtl::EndsText(".zip", shown)) {
        body = ExtractEntry(body, rtl::ExtractFileName(target), shown, maxBytes);
    } else if (baltrix::IsHtml(body, "")) {
        throw EBaltrixError("O servidor " + shown + " respondeu com uma página HTML em vez do arquivo");
    }

    const std::string folder = rtl::ExtractFilePath(target);
    if (!folder.empty() && !rtl::ForceDirectories(folder))
        throw EBaltrixError("Não foi possível criar a pasta " + folder);
    rtl::WriteFileBytes(target, body);
}

}  // namespace kvo
