// The singleton registry and the process-wide string cache.
#include <gtest/gtest.h>

#include <string>

#include "foundation/host_folder_fixture.h"
#include "foundation/kvoCachedStrings.h"
#include "foundation/kvoSingleton.h"
#include "platform/rtl/errors.h"

namespace kvo {
namespace {

using testing::MessageOf;

// Counts its set-up and finishing calls.
class TCountingSingleton : public TkvoSingleton {
public:
    static constexpr std::string_view kClassName = "TCountingSingleton";
    explicit TCountingSingleton(TInstanceKey aKey) : TkvoSingleton(aKey) {}
    // The counters are static so that they outlive the instance: dones can still be read after the
    // object has been freed.
    static inline int inits = 0;
    static inline int dones = 0;

protected:
    void InitInstance() override { ++inits; }
    void DoneInstance() override { ++dones; }
};

// A different class whose name differs from TCountingSingleton's only in letter case.
class TOtherSingleton : public TkvoSingleton {
public:
    static constexpr std::string_view kClassName = "tcountingsingleton";
    explicit TOtherSingleton(TInstanceKey aKey) : TkvoSingleton(aKey) {}
};

TEST(TkvoSingleton, InstanceCreatesOnceAndFreeInstanceFinishesAndUnregisters) {
    // Static counters keep their values for the whole process, so they are zeroed in case the test
    // is repeated.
    TCountingSingleton::inits = TCountingSingleton::dones = 0;
    TCountingSingleton& first = TkvoSingleton::Instance<TCountingSingleton>();
    EXPECT_EQ(&first, &TkvoSingleton::Instance<TCountingSingleton>());
    EXPECT_EQ(TCountingSingleton::inits, 1);
    EXPECT_TRUE(TkvoSingleton::IsRegistered("TCOUNTINGSINGLETON"));

    // The registry compares names without regard to case: the other class finds this one.
    EXPECT_EQ(MessageOf<EkvoSingletonException>([] { TkvoSingleton::Instance<TOtherSingleton>(); }),
              "Classe registrada com outro tipo: tcountingsingleton");

    TkvoSingleton::FreeInstance<TCountingSingleton>();
    EXPECT_EQ(TCountingSingleton::dones, 1);
    EXPECT_FALSE(TkvoSingleton::IsRegistered("TCountingSingleton"));
    TkvoSingleton::FreeInstance<TCountingSingleton>();  // nothing registered: nothing happens
    EXPECT_EQ(TCountingSingleton::dones, 1);

    // After the release a new call builds a fresh instance, and InitInstance runs a second time.
    TkvoSingleton::Instance<TCountingSingleton>();
    EXPECT_EQ(TCountingSingleton::inits, 2);
    TkvoSingleton::FreeInstance<TCountingSingleton>();
}

// Each test starts and ends without a cache instance.
class CachedStrings : public ::testing::Test {
protected:
    // The cache belongs to the whole process. An entry left by one test would make Add throw in
    // the next one that uses the same key. Freeing does nothing when no instance is registered, so
    // both calls may run at any time.
    void SetUp() override { TkvoSingleton::FreeInstance<TkvoCachedStrings>(); }
    void TearDown() override { TkvoSingleton::FreeInstance<TkvoCachedStrings>(); }
};

TEST_F(CachedStrings, IsOneInstanceAndRefusesDirectConstruction) {
    // The kvo:: prefix is needed because the fixture class has the same name as the function and
    // hides it inside the tests.
    EXPECT_EQ(&kvo::CachedStrings(), &TkvoSingleton::Instance<TkvoCachedStrings>());
    EXPECT_EQ(MessageOf<EkvoSingletonException>([] { TkvoCachedStrings direct; }),
              "Construtor inválido para singletons");
}

TEST_F(CachedStrings, AddLoadRemove) {
    TkvoCachedStrings& cache = kvo::CachedStrings();
    // A missing key gives an empty string, not an error, so KeyExists is the way to tell it from a
    // stored empty value.
    EXPECT_EQ(cache.Load("never added"), "");
    cache.Add("schema", "<xs:schema/>");
    EXPECT_TRUE(cache.KeyExists("schema"));
    EXPECT_EQ(cache.Load("schema"), "<xs:schema/>");

    EXPECT_EQ(MessageOf<EkvoCacheException>([&] { cache.Add("schema", "other"); }),
              "Cache já foi registrado para schema");
    // The refused Add must leave the first value in place; replacing an entry takes a Remove and
    // then an Add.
    EXPECT_EQ(cache.Load("schema"), "<xs:schema/>");

    cache.Remove("schema");
    EXPECT_FALSE(cache.KeyExists("schema"));
    // Unlike Load, Remove throws for a key that is not there.
    EXPECT_THROW(cache.Remove("schema"), rtl::EArgumentError);
}

TEST_F(CachedStrings, KeysThatLookAlikeAreDistinct) {
    struct Case {
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"Chave", "chave"},
        // Outside Windows-1252: the digest of a lossy conversion would make them one key.
        {"日", "本"},
    };
    TkvoCachedStrings& cache = kvo::CachedStrings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        cache.Add(c.first, "1");
        // Checked before the second key is added, while a mix-up would still show as a key that
        // already exists.
        EXPECT_FALSE(cache.KeyExists(c.second));
        cache.Add(c.second, "2");
        EXPECT_EQ(cache.Load(c.first), "1");
        EXPECT_EQ(cache.Load(c.second), "2");
    }
}

TEST_F(CachedStrings, FreeingTheInstanceEmptiesTheRegistryAndANewOneStartsEmpty) {
    kvo::CachedStrings().Add("key", "value");
    TkvoSingleton::FreeInstance<TkvoCachedStrings>();
    // This check has to come before the next CachedStrings call, which creates and registers a new
    // instance on demand.
    EXPECT_FALSE(TkvoSingleton::IsRegistered(TkvoCachedStrings::kClassName));
    EXPECT_FALSE(kvo::CachedStrings().KeyExists("key"));
    EXPECT_TRUE(TkvoSingleton::IsRegistered(TkvoCachedStrings::kClassName));
}

}  // namespace
}  // namespace kvo
