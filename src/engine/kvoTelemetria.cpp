#include "engine/kvoTelemetria.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "foundation/kvoNFSeException.h"
#include "platform/baltrix/telemetry_post.h"
#include "platform/baltrix/transport.h"
#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"
#include "platform/rtl/stringlist.h"
#include "platform/rtl/strings.h"

namespace kvo {

namespace {

// The identity of the event that triggers a sending, written into every batch sent then.
struct TIdentity {
    std::string documento, instalacao, versao, cnpjSoftwareHouse, cnpjEmitente;
};

// Files this recorder wrote, "YYYY-MM-W.ini": other INI files of the folder are not touched.
bool IsPeriodFileName(std::string_view name) {
    auto digits = [&](size_t from, size_t count) {
        return std::all_of(name.begin() + from, name.begin() + from + count,
                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    return name.size() == 13 && digits(0, 4) && name[4] == '-' && digits(5, 2) &&
           name[7] == '-' && name[8] >= '1' && name[8] <= '6' &&
           rtl::SameText(name.substr(9), ".ini");
}

// An action name fit for a key of the file: no line breaks, "=" or a leading "[" or ";",
// which would change the file's structure.
std::string ActionKey(std::string_view aAcao) {
    std::string key = rtl::Trim(aAcao);
    for (char& c : key) {
        if (static_cast<unsigned char>(c) < ' ' || c == '=') c = '_';
    }
    if (!key.empty() && (key[0] == '[' || key[0] == ';')) key[0] = '_';
    return key;
}

// The counter as a JSON number when it is an integer; anything else someone wrote into the
// file goes as a JSON string.
nlohmann::ordered_json Total(const std::string& value) {
    long long number = 0;
    const char* end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error == std::errc() && stop == end && !value.empty()) return number;
    return value;
}

// The batch of the lines of one period file, "" when they hold no counter. Non-ASCII
// characters are written as \u escapes, so the text reads the same in any 8-bit charset.
std::string BuildBatch(const rtl::TStringList& lines, const TIdentity& identity) {
    nlohmann::ordered_json acoes = nlohmann::ordered_json::array();
    for (const std::string& line : lines.Lines()) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        acoes.push_back({{"descricao", rtl::Trim(line.substr(0, equals))},
                         {"total", Total(rtl::Trim(line.substr(equals + 1)))}});
    }
    if (acoes.empty()) return {};
    nlohmann::ordered_json batch;
    batch["componente"] = identity.documento;
    batch["instalacao"] = identity.instalacao;
    batch["versao"] = identity.versao;
    batch["cnpjSoftwareHouse"] = identity.cnpjSoftwareHouse;
    batch["cnpjEmitente"] = identity.cnpjEmitente;
    batch["acoes"] = std::move(acoes);
    return batch.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(size));
    return out;
}

// Recording reads and rewrites the week's file: one event at a time in the process, whatever
// the recorder object.
std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}

struct TProcessInstance {
    std::mutex lock;
    std::shared_ptr<TkvoTelemetria> instance;
};

TProcessInstance& ProcessInstance() {
    static TProcessInstance process;
    return process;
}

}  // namespace

std::string TkvoTelemetria::Endpoint() const {
    std::lock_guard guard(FLock);
    return FEndpoint;
}

void TkvoTelemetria::SetEndpoint(std::string_view aEndpoint) {
    std::string endpoint = rtl::Trim(aEndpoint);
    if (!endpoint.empty() &&
        (!rtl::StartsText("https://", endpoint) || endpoint.size() == 8))
        throw EkvoNFSeException("O endereço do serviço de telemetria deve usar HTTPS: %s",
                                {baltrix::UrlForMessages(endpoint)});
    std::lock_guard guard(FLock);
    FEndpoint = std::move(endpoint);
}

void TkvoTelemetria::SetExtraCaFile(std::string aFileName) {
    std::lock_guard guard(FLock);
    FExtraCaFile = std::move(aFileName);
}

void TkvoTelemetria::SetTimeOutMs(long aTimeOutMs) {
    std::lock_guard guard(FLock);
    FTimeOutMs = aTimeOutMs < 1 ? kDefaultTimeOutMs : std::min(aTimeOutMs, kMaxTimeOutMs);
}

int TkvoTelemetria::WeekOfMonth(rtl::TDateTime aDate) {
    const rtl::DateParts parts = rtl::DecodeDateTime(aDate);
    const int firstWeekday = rtl::DayOfWeek(rtl::EncodeDate(parts.year, parts.month, 1));
    return (parts.day + firstWeekday - 1 + 6) / 7;
}

std::string TkvoTelemetria::PeriodFileName(rtl::TDateTime aDate) {
    return rtl::FormatDateTime("yyyy-mm", aDate) + "-" + std::to_string(WeekOfMonth(aDate)) +
           ".ini";
}

void TkvoTelemetria::Evento(const std::string& aDiretorio, const std::string& aCnpjSoftwareHouse,
                            const std::string& aCnpjEM, const std::string& aDocumento,
                            const std::string& aInstalacao, const std::string& aAcao,
                            const std::string& aVersao) {
    const std::string key = ActionKey(aAcao);
    if (rtl::Trim(aDiretorio).empty() || key.empty()) return;

    baltrix::TelemetryPostOptions post;
    std::string endpoint;
    {
        std::lock_guard guard(FLock);
        endpoint = FEndpoint;
        post.ExtraCaFile = FExtraCaFile;
        post.TimeOutMs = FTimeOutMs;
    }
    const std::string folder =
        rtl::IncludeTrailingPathDelimiter(rtl::ExpandFileName(rtl::FixSlash(aDiretorio)));
    std::lock_guard guard(FolderLock());
    // A failure here shows as the failed write of the week's file below.
    if (!rtl::ForceDirectories(folder)) rtl::ForceDirectories(folder);

    const std::string fileName = folder + PeriodFileName(rtl::Now());
    rtl::TMemIniFile ini(fileName);
    if (!rtl::FileExists(fileName)) {
        const TIdentity identity{aDocumento, aInstalacao, aVersao, aCnpjSoftwareHouse, aCnpjEM};
        for (const std::string& name : rtl::ListFiles(folder, "*.ini")) {
            const std::string path = folder + name;
            if (!IsPeriodFileName(name) || !rtl::FileExists(path)) continue;
            const std::string batch = BuildBatch(rtl::TStringList(rtl::ReadTextFile(path)),
                                                 identity);
            if (!batch.empty()) {
                // Without a service the counters wait for one to be configured.
                if (endpoint.empty()) continue;
                baltrix::PostTelemetryBatch(
                    rtl::ExcludeTrailingPathDelimiter(endpoint) + kBatchPath, Base64(batch), post);
            }
            // A file that cannot be deleted is sent again next week: nothing to report now.
            rtl::DeleteFile(path);
        }
    }
    ini.WriteInteger(kSection, key, ini.ReadInteger(kSection, key, 0) + 1);
    ini.UpdateFile();
}

std::shared_ptr<TkvoTelemetria> TelemetriaInstance() {
    TProcessInstance& process = ProcessInstance();
    std::lock_guard guard(process.lock);
    if (!process.instance) process.instance = std::make_shared<TkvoTelemetria>();
    return process.instance;
}

void ReleaseTelemetriaInstance() {
    TProcessInstance& process = ProcessInstance();
    std::lock_guard guard(process.lock);
    process.instance.reset();
}

}  // namespace kvo
