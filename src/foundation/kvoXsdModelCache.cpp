/*
 * Keeps generation records in one process-wide map under one mutex. A lookup compares the mapping
 * file's stamp under the lock, then stamps the schema files anew and returns null at the first
 * difference. A stale entry is not erased by the lookup: it stays until a store with the same key
 * replaces it.
 */
#include "foundation/kvoXsdModelCache.h"

#include <mutex>

namespace kvo {

namespace {

struct Entry {
    TkvoFileStamp mapping;
    std::shared_ptr<const TkvoXsdModelRecord> record;
};

std::mutex& CacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Entry>& Cache() {
    static std::map<std::string, Entry> cache;
    return cache;
}

bool FilesUnchanged(const TkvoXsdModelRecord& aRecord) {
    for (const auto& [path, stamp] : aRecord.files)
        if (!(StampOf(path) == stamp)) return false;
    return true;
}

}  // namespace

std::shared_ptr<const TkvoXsdModelRecord> FindXsdModelRecord(const std::string& aKey, const TkvoFileStamp& aMapping) {
    std::shared_ptr<const TkvoXsdModelRecord> record;
    {
        std::lock_guard lock(CacheMutex());
        const auto found = Cache().find(aKey);
        if (found == Cache().end() || !(found->second.mapping == aMapping)) return nullptr;
        // This copy of the shared pointer keeps the record alive if another thread replaces the
        // entry once the lock is released.
        record = found->second.record;
    }
    // The record is immutable: its files are checked outside the lock.
    return FilesUnchanged(*record) ? record : nullptr;
}

void StoreXsdModelRecord(const std::string& aKey, const TkvoFileStamp& aMapping,
                         std::shared_ptr<const TkvoXsdModelRecord> aRecord) {
    std::lock_guard lock(CacheMutex());
    Cache()[aKey] = Entry{aMapping, std::move(aRecord)};
}

}  // namespace kvo
