#include "foundation/kvoSingleton.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/strings.h"

namespace kvo {

// The process-wide registry: one entry per living singleton, in creation order. The lock is
// recursive because InitInstance and DoneInstance of one singleton may reach another.
struct TSingletonRegistry {
    struct TEntry {
        std::string className;
        std::unique_ptr<TkvoSingleton> instance;
    };

    std::recursive_mutex lock;
    std::vector<TEntry> entries;

    ~TSingletonRegistry() {
        // At exit the singletons still alive are finished in reverse order of creation; an
        // error there has nobody left to receive it.
        while (!entries.empty()) {
            std::unique_ptr<TkvoSingleton> instance = std::move(entries.back().instance);
            entries.pop_back();
            try {
                instance->DoneInstance();
            } catch (...) {
            }
        }
    }

    std::vector<TEntry>::iterator Find(std::string_view aClassName) {
        return std::find_if(entries.begin(), entries.end(), [&](const TEntry& entry) {
            return rtl::SameText(entry.className, aClassName);
        });
    }

    static TSingletonRegistry& Get() {
        static TSingletonRegistry registry;
        return registry;
    }
};

TkvoSingleton::TkvoSingleton() {
    throw EkvoSingletonException("Construtor inválido para singletons");
}

TkvoSingleton& TkvoSingleton::InstanceOf(std::string_view aClassName, TFactory aMake) {
    TSingletonRegistry& registry = TSingletonRegistry::Get();
    std::lock_guard guard(registry.lock);
    auto found = registry.Find(aClassName);
    if (found != registry.entries.end()) return *found->instance;

    std::unique_ptr<TkvoSingleton> instance = aMake(TInstanceKey{});
    instance->InitInstance();
    TkvoSingleton& result = *instance;
    registry.entries.push_back({std::string(aClassName), std::move(instance)});
    return result;
}

void TkvoSingleton::FreeInstanceOf(std::string_view aClassName) {
    TSingletonRegistry& registry = TSingletonRegistry::Get();
    std::lock_guard guard(registry.lock);
    auto found = registry.Find(aClassName);
    if (found == registry.entries.end()) return;
    std::unique_ptr<TkvoSingleton> instance = std::move(found->instance);
    registry.entries.erase(found);
    instance->DoneInstance();
}

bool TkvoSingleton::IsRegistered(std::string_view aClassName) {
    TSingletonRegistry& registry = TSingletonRegistry::Get();
    std::lock_guard guard(registry.lock);
    return registry.Find(aClassName) != registry.entries.end();
}

}  // namespace kvo
