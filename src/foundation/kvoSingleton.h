// Base of process-wide single instances: a registry keyed by class name (compared without
// regard to case) owns one instance per class, created and initialised on first use.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>

#include "foundation/kvoException.h"
#include "foundation/kvoType.h"

namespace kvo {

// A singleton class derives from TkvoSingleton, names itself in a constant kClassName and
// declares a constructor taking TInstanceKey (the one Instance uses); its default constructor
// inherits the refusal. InitInstance runs once after creation, DoneInstance before
// destruction, both while the object is whole.
class TkvoSingleton : public TkvoLoggableObject {
protected:
    // Only the registry makes keys, so only Instance can create a singleton.
    class TInstanceKey {
        friend class TkvoSingleton;
        TInstanceKey() = default;
    };

public:
    // Singletons are obtained only through Instance: raises EkvoSingletonException
    // "Construtor inválido para singletons".
    TkvoSingleton();
    explicit TkvoSingleton(TInstanceKey) {}
    TkvoSingleton(const TkvoSingleton&) = delete;
    TkvoSingleton& operator=(const TkvoSingleton&) = delete;

    // The registered instance of T; the first call creates it, runs InitInstance and registers
    // it. The reference stays valid until FreeInstance<T>. A different class registered under
    // the same name raises EkvoSingletonException.
    template <class T>
    static T& Instance();

    // Unregisters the instance of T, runs its DoneInstance and destroys it; a later Instance
    // creates a new one. Nothing happens when none is registered.
    template <class T>
    static void FreeInstance() {
        FreeInstanceOf(T::kClassName);
    }

    static bool IsRegistered(std::string_view aClassName);

protected:
    virtual void InitInstance() {}
    virtual void DoneInstance() {}

private:
    using TFactory = std::unique_ptr<TkvoSingleton> (*)(TInstanceKey);
    static TkvoSingleton& InstanceOf(std::string_view aClassName, TFactory aMake);
    static void FreeInstanceOf(std::string_view aClassName);
    friend struct TSingletonRegistry;
};

template <class T>
T& TkvoSingleton::Instance() {
    static_assert(std::is_base_of_v<TkvoSingleton, T>, "Instance is for singleton classes");
    TkvoSingleton& found = InstanceOf(T::kClassName, [](TInstanceKey aKey) {
        return std::unique_ptr<TkvoSingleton>(std::make_unique<T>(aKey));
    });
    T* typed = dynamic_cast<T*>(&found);
    if (typed == nullptr)
        throw EkvoSingletonException("Classe registrada com outro tipo: %s", {T::kClassName});
    return *typed;
}

}  // namespace kvo
