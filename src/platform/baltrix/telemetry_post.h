// The post of a usage-telemetry batch: one HTTPS POST of a text body with verified TLS and a
// bounded time-out. Its answer body is not used.
#pragma once

#include <string>
#include <string_view>

namespace kvo::baltrix {

struct TelemetryPostOptions {
    // PEM file of extra trusted authorities, added to the system's; empty: none.
    std::string ExtraCaFile;
    // Whole request, in milliseconds.
    long TimeOutMs = 15'000;
};

// Posts body to url, which must be an https:// address, with no Content-Type. Raises
// EBaltrixTransportError on any failure, an HTTP status outside 2xx included (redirects
// are not followed); its message names the URL without credentials or query.
void PostTelemetryBatch(const std::string& url, std::string_view body,
                        const TelemetryPostOptions& options);

}  // namespace kvo::baltrix
