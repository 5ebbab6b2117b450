#include "framework/kvoCollectionRegistry.h"

#include <mutex>

#include "framework/kvoAbrasfCollection.h"

namespace kvo {

namespace {

constexpr TkvoCollectionRegistration kColecoes[] = {
    {kAbrasfCollectionName, &RegisterAbrasfCollection},
};

}  // namespace

std::span<const TkvoCollectionRegistration> RegisteredCollections() { return kColecoes; }

void RegisterAllCollections(TkvoCollectionFactory& aFactory) {
    for (const TkvoCollectionRegistration& colecao : kColecoes) colecao.Register(aFactory);
}

void RegisterAllCollections() {
    static std::once_flag registrado;
    std::call_once(registrado, [] { RegisterAllCollections(CollectionFactory()); });
}

}  // namespace kvo
