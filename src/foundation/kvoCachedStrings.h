// A process-wide cache of texts, each stored under the MD5 digest of its key.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/kvoSingleton.h"
#include "platform/rtl/stringlist.h"

namespace kvo {

class TkvoCachedStrings : public TkvoSingleton {
public:
    static constexpr std::string_view kClassName = "TkvoCachedStrings";

    // Refused like every singleton's: use CachedStrings() or Instance<TkvoCachedStrings>().
    TkvoCachedStrings() = default;
    explicit TkvoCachedStrings(TInstanceKey aKey) : TkvoSingleton(aKey) {}

    // Keys are compared exactly: keys that differ in letter case are different keys.
    bool KeyExists(std::string_view aKey) const;
    // Raises EkvoCacheException "Cache já foi registrado para <key>" when the key is present.
    void Add(std::string_view aKey, std::string_view aValue);
    // The value stored for the key; empty when there is none.
    std::string Load(std::string_view aKey) const;
    // Removing a key that is not present raises the string list's index error
    // (rtl::EArgumentError).
    void Remove(std::string_view aKey);

protected:
    void InitInstance() override;
    void DoneInstance() override;

private:
    mutable std::mutex FLock;
    // Lines "digest=value".
    std::unique_ptr<rtl::TStringList> FCache;
};

// The process-wide cache, created on first use; after FreeInstance<TkvoCachedStrings>() the
// next call creates a new, empty one.
TkvoCachedStrings& CachedStrings();

}  // namespace kvo
