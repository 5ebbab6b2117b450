#include "foundation/kvoFileStamp.h"

#include <map>
#include <mutex>

#include "platform/rtl/paths.h"

namespace kvo {

std::shared_ptr<const rtl::TMemIniFile> SharedIniFile(const std::string& aFileName) {
    struct Entry {
        TkvoFileStamp stamp;
        std::shared_ptr<const rtl::TMemIniFile> ini;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;

    const std::string path = rtl::FixSlash(aFileName);
    // Stamped before reading: a change while the file is read leaves a stamp that no longer
    // matches, so the next call reads the file again. The INI expands a relative name itself.
    const TkvoFileStamp stamp = StampOf(path.empty() ? path : rtl::ExpandFileName(path));
    {
        std::lock_guard lock(mutex);
        const auto found = cache.find(path);
        if (found != cache.end() && found->second.stamp == stamp) return found->second.ini;
    }
    auto ini = std::make_shared<const rtl::TMemIniFile>(path);
    std::lock_guard lock(mutex);
    cache[path] = Entry{stamp, ini};
    return ini;
}

}  // namespace kvo
