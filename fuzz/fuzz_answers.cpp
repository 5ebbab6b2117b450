// libFuzzer target: the readers of what a service answers — SOAP decoding and fault and HTML
// detection, unwrapping of embedded documents, protocol and status reading, JSON -> XML, and
// gzip + Base64 members.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "foundation/kvoNFSeUtils.h"
#include "foundation/kvoNFSeUtilsDates.h"
#include "platform/baltrix/gov_utils.h"
#include "platform/baltrix/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = kvo::baltrix::DecodeAnswer(input, "text/xml", "");
        kvo::baltrix::IsSoapFault(decoded);
        kvo::baltrix::IsHtml(decoded, "");
        const std::string unwrapped = kvo::UnwrapEmbeddedXml(decoded);
        std::string value;
        kvo::TryGetXPathValue(unwrapped, R"(//*[local-name()="Protocolo"])", value);
        kvo::TryGetXPathValue(unwrapped, R"(//*[local-name()="Status"])", value);
    } catch (const std::exception&) {
    }
    try {
        const auto json = nlohmann::ordered_json::parse(input, nullptr, true, true);
        kvo::JsonToXml(json, {"Desconto"});
    } catch (const std::exception&) {
    }
    try {
        kvo::TkvoGovUtils().DecompressBase64Gz(input, true, 1 << 20);
    } catch (const std::exception&) {
    }
    return 0;
}
