// Usage telemetry: how often each action of the component is used, counted in one INI file
// per week, and the counters of finished weeks sent as one JSON batch per file to the
// telemetry service named by a setting (none by default: then nothing is sent).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace kvo {

class TkvoTelemetriaBase {
public:
    virtual ~TkvoTelemetriaBase() = default;
};

class TkvoTelemetria : public TkvoTelemetriaBase {
public:
    static constexpr const char* kSection = "DIAGNOSTIC";
    // Appended to the endpoint for every batch.
    static constexpr const char* kBatchPath = "/v2/batch";
    static constexpr long kDefaultTimeOutMs = 15'000;
    static constexpr long kMaxTimeOutMs = 60'000;

    // Base address of the telemetry service; batches go to its path kBatchPath. Empty (the
    // default): nothing is sent and finished weeks stay in the folder. Only an https://
    // address is accepted: another raises EkvoNFSeException.
    std::string Endpoint() const;
    void SetEndpoint(std::string_view aEndpoint);
    // PEM file of authorities trusted for the post besides the system's ("" for none).
    void SetExtraCaFile(std::string aFileName);
    // Time-out of each post; values below 1 give kDefaultTimeOutMs, larger ones than
    // kMaxTimeOutMs are cut to it.
    void SetTimeOutMs(long aTimeOutMs);

    // Records one occurrence of aAcao in this week's file of aDiretorio (relative to the host
    // program's folder; created when missing). The first event of a week first sends the
    // batch of every earlier week's file with this event's identity values and deletes the
    // file; a file without counters is deleted unsent. A failed post stops there and is
    // raised (EBaltrixTransportError): that file and the later ones stay, and this event is
    // not counted. An empty folder or action records nothing.
    void Evento(const std::string& aDiretorio, const std::string& aCnpjSoftwareHouse,
                const std::string& aCnpjEM, const std::string& aDocumento,
                const std::string& aInstalacao, const std::string& aAcao,
                const std::string& aVersao);

    // Week of the month of aDate, 1 to 6: weeks run from Sunday to Saturday, and the days up
    // to the first Saturday are week 1.
    static int WeekOfMonth(rtl::TDateTime aDate);
    // Name of the file that counts the week of aDate: "YYYY-MM-<week>.ini".
    static std::string PeriodFileName(rtl::TDateTime aDate);

private:
    mutable std::mutex FLock;
    std::string FEndpoint;
    std::string FExtraCaFile;
    long FTimeOutMs = kDefaultTimeOutMs;
};

// The process-wide telemetry recorder, created on first use. A holder keeps its object alive
// after ReleaseTelemetriaInstance, which only drops the process-wide reference: the next
// TelemetriaInstance creates a new recorder, with default settings.
std::shared_ptr<TkvoTelemetria> TelemetriaInstance();
void ReleaseTelemetriaInstance();

}  // namespace kvo
