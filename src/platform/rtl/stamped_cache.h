// Values read from files, kept while the files stay as they were read (rtl::FileStamp).
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/rtl/paths.h"

namespace kvo::rtl {

// A process-wide cache, safe across threads, of values each read from N files: a value is kept
// under its key while the stamps of its files are those taken before it was read (a change
// while reading leaves a stamp that no longer matches, and the next call reads again). The
// value is read outside the lock, so a slow disk holds up no reader of another key; a read
// that raises stores nothing. With maxEntries set, a full cache drops an entry for a new key.
template <class T, size_t N = 1>
class StampedCache {
public:
    using Stamps = std::array<FileStamp, N>;

    explicit StampedCache(size_t maxEntries = 0) : maxEntries_(maxEntries) {}

    template <class Read>
    T Get(const std::string& key, const Stamps& stamps, Read&& read) {
        {
            std::lock_guard lock(mutex_);
            const auto found = entries_.find(key);
            if (found != entries_.end() && found->second.first == stamps) return found->second.second;
        }
        T value = read();
        std::lock_guard lock(mutex_);
        if (maxEntries_ > 0 && entries_.size() >= maxEntries_ && entries_.find(key) == entries_.end())
            entries_.erase(entries_.begin());
        entries_.insert_or_assign(key, std::make_pair(stamps, value));
        return value;
    }

private:
    size_t maxEntries_;
    std::mutex mutex_;
    std::map<std::string, std::pair<Stamps, T>> entries_;
};

}  // namespace kvo::rtl
