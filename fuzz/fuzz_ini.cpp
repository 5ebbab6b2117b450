// libFuzzer target: the INI reader the settings, servers and cities files go through.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/rtl/inifile.h"
#include "platform/rtl/stringlist.h"

// Parses the input as INI text, then looks up every key of every section it lists, so lookups run
// on whatever names the parser accepted.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        // The explicit size matters: libFuzzer's buffer has no terminating NUL and may contain NUL
        // bytes.
        const kvo::rtl::TMemIniFile ini =
            kvo::rtl::TMemIniFile::FromText(std::string(reinterpret_cast<const char*>(data), size));
        kvo::rtl::TStringList sections;
        ini.ReadSections(sections);
        for (int i = 0; i < sections.Count(); ++i) {
            kvo::rtl::TStringList keys;
            ini.ReadSection(sections[i], keys);
            for (int k = 0; k < keys.Count(); ++k) ini.ReadString(sections[i], keys[k], "");
        }
    } catch (const std::exception&) {
    }
    return 0;
}
