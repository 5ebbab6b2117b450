// The registration folder: one INI file per class and per type library, which activation and
// the ProgID lookups read and servers' self-registration writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "trivela/com.h"

namespace kvo::com {

struct ClassRegistration {
    std::string progId;          // empty when the class has none
    std::string libraryPath;
    std::string threadingModel;
};

// The folder without a trailing "/"; empty when no home folder can be found.
std::string RegistryFolder();

// nullopt when the class is not registered. A file that cannot be read raises
// rtl::EInOutError.
std::optional<ClassRegistration> FindClass(const CLSID& clsid);

}  // namespace kvo::com
