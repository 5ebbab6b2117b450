// The resource downloads of the main object over HTTP(S) with libcurl (verified TLS, the HTTP
// settings' proxy and time-out, a size cap): one file (taken out of a ZIP archive when the
// address names one), a whole ZIP package unpacked into a folder, or a plain answer whatever
// its status. Every archive entry is checked before anything is unpacked, and a target is
// replaced in one rename, so a failed update leaves the old file or folder in place.
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// A package unpacked into a folder: at most this many entries, and at most this many times the
// download cap once inflated (schemas and templates compress well).
constexpr zip_int64_t kMaxEntries = 100'000;
constexpr long long kMaxInflatedFactor = 8;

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

// The body at url. With anyStatus an HTTP error status is an answer like any other (a
// storage service says "no such package" in an error document); else it raises.
std::string Fetch(const HttpSettings& http, const std::string& url, long long maxBytes,
                  bool anyStatus = false) {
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
    if (status >= 300 && !anyStatus)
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

// One entry of an archive that passed the checks.
struct Entry {
    zip_uint64_t index;
    std::string name;  // with "/" separators
    bool folder;
};

// Every entry of the archive, refused as a whole when one of them could leave the target's
// folder or is a link.
std::vector<Entry> CheckedEntries(zip_t* za, const std::string& shown) {
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count > kMaxEntries)
        throw EBaltrixError("O arquivo ZIP baixado de " + shown + " tem mais de " +
                            std::to_string(kMaxEntries) + " entradas");
    std::vector<Entry> entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za, index, ZIP_FL_ENC_GUESS);
        const std::string name = raw != nullptr ? raw : "";
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(za, index, 0, &opsys, &attributes);
        const bool link =
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
        if (IsUnsafeEntryName(name) || link)
            throw EBaltrixError("O arquivo ZIP baixado de " + shown +
                                " contém uma entrada não permitida: " + name);
        const std::string fixed = rtl::FixSlash(name);
        entries.push_back({index, fixed, fixed.back() == '/'});
    }
    return entries;
}

[[noreturn]] void RaiseTooLarge(const std::string& shown, long long maxBytes) {
    throw EBaltrixError("O conteúdo do arquivo ZIP baixado de " + shown +
                        " excede o tamanho máximo de " + std::to_string(maxBytes) + " bytes");
}

// The inflated content of one entry; *budget (bytes still allowed) shrinks by its size.
std::string ReadEntry(zip_t* za, zip_uint64_t index, const std::string& shown, long long* budget,
                      long long maxBytes) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(za, index, 0, &stat) != 0)
        throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não pôde ser lido");
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && static_cast<long long>(stat.size) > *budget)
        RaiseTooLarge(shown, maxBytes);

    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za, index, 0),
                                                            &zip_fclose);
    if (!file) throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não pôde ser lido");
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer, sizeof buffer);
        if (read < 0) throw EBaltrixError("O arquivo ZIP baixado de " + shown + " está corrompido");
        if (read == 0) break;
        // The declared size may lie: the cap holds for what is actually inflated.
        if (static_cast<long long>(content.size()) + read > *budget) RaiseTooLarge(shown, maxBytes);
        content.append(buffer, static_cast<size_t>(read));
    }
    *budget -= static_cast<long long>(content.size());
    return content;
}

zip_t* OpenArchive(const Archive& archive, const std::string& shown) {
    if (archive.Get() == nullptr)
        throw EBaltrixError("O arquivo baixado de " + shown + " não é um ZIP válido");
    return archive.Get();
}

// The content of the entry named like wantedName (letter case ignored; or the archive's only
// file), after every entry was found safe.
std::string ExtractEntry(const std::string& bytes, const std::string& wantedName,
                         const std::string& shown, long long maxBytes) {
    Archive archive(bytes);
    zip_t* za = OpenArchive(archive, shown);
    const Entry* chosen = nullptr;
    const Entry* onlyFile = nullptr;
    int files = 0;
    const std::vector<Entry> entries = CheckedEntries(za, shown);
    for (const Entry& entry : entries) {
        if (entry.folder) continue;
        ++files;
        onlyFile = &entry;
        if (rtl::SameText(rtl::ExtractFileName(entry.name), wantedName)) chosen = &entry;
    }
    if (chosen == nullptr && files == 1) chosen = onlyFile;
    if (chosen == nullptr)
        throw EBaltrixError("O arquivo ZIP baixado de " + shown + " não contém " + wantedName);
    long long budget = maxBytes;
    return ReadEntry(za, chosen->index, shown, &budget, maxBytes);
}

// Removes a folder (or file) tree when the scope ends, unless released.
class TreeGuard {
public:
    explicit TreeGuard(std::string path) : path_(std::move(path)) {}
    ~TreeGuard() {
        if (!path_.empty()) rtl::RemoveTree(path_);
    }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    void Release() { path_.clear(); }

private:
    std::string path_;
};

// Every entry of the archive written below folder (which exists and is empty).
void ExtractAll(const std::string& bytes, const std::string& folder, const std::string& shown,
                long long maxBytes) {
    Archive archive(bytes);
    zip_t* za = OpenArchive(archive, shown);
    const std::string root = rtl::IncludeTrailingPathDelimiter(folder);
    const long long inflatedCap = maxBytes * kMaxInflatedFactor;
    long long budget = inflatedCap;
    for (const Entry& entry : CheckedEntries(za, shown)) {
        const std::string path = rtl::ExpandFileName(entry.name, root);
        if (!rtl::StartsStr(root, path))
            throw EBaltrixError("O arquivo ZIP baixado de " + shown +
                                " contém uma entrada não permitida: " + entry.name);
        if (entry.folder) {
            if (!rtl::ForceDirectories(path))
                throw EBaltrixError("Não foi possível criar a pasta " + path);
            continue;
        }
        const std::string content = ReadEntry(za, entry.index, shown, &budget, inflatedCap);
        if (!rtl::ForceDirectories(rtl::ExtractFilePath(path)))
            throw EBaltrixError("Não foi possível criar a pasta " + rtl::ExtractFilePath(path));
        rtl::WriteFileBytes(path, content, 0644);
    }
}

// Puts the folder fresh where target is, in one rename: the old target (when there is one)
// is swapped out atomically and removed afterwards.
void MoveIntoPlace(const std::string& fresh, const std::string& target) {
    ::chmod(fresh.c_str(), 0755);  // made private while it was being filled
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return;
    } else if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
               0) {
        rtl::RemoveTree(fresh);  // now holds the previous content
        return;
    }
    throw EBaltrixError("Não foi possível mover a pasta baixada para " + target);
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

void TkvoBaltrix::UpdateResourceFolder(const std::string& address, const std::string& targetFolder,
                                       int flags) {
    const std::string url = rtl::Trim(address);
    const std::string target =
        rtl::ExcludeTrailingPathDelimiter(rtl::ExpandFileName(rtl::FixSlash(targetFolder)));
    if (url.empty()) throw EBaltrixError("Endereço de download não informado");
    if (rtl::Trim(targetFolder).empty() || target.empty() || target == "/")
        throw EBaltrixError("Pasta de destino do download não informada");
    const long long maxBytes = flags > 0 ? flags : kDefaultMaxBytes;

    const std::string body = Fetch(http_, url, maxBytes);
    const std::string shown = baltrix::UrlForMessages(url);
    const std::string parent = rtl::ExtractFilePath(target);
    if (!rtl::ForceDirectories(parent))
        throw EBaltrixError("Não foi possível criar a pasta " + parent);
    // Unpacked beside the target, on the same file system, so that the move is one rename.
    const std::string fresh = rtl::MakePrivateTempDir(".trivela-pacote-", parent);
    TreeGuard guard(fresh);
    ExtractAll(body, fresh, shown, maxBytes);
    MoveIntoPlace(fresh, target);
    guard.Release();
}

std::string TkvoBaltrix::DownloadAnswer(const std::string& address, int flags) {
    const std::string url = rtl::Trim(address);
    if (url.empty()) throw EBaltrixError("Endereço de download não informado");
    return Fetch(http_, url, flags > 0 ? flags : kDefaultMaxBytes, true);
}

}  // namespace kvo
