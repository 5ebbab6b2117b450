/*
 * Keeps parsed INI files in one process-wide cache keyed by the slash-normalised path; the file's
 * current stamp goes with each lookup, so a changed stamp makes the loader parse again.
 */
#include "foundation/kvoFileStamp.h"

#include "platform/rtl/paths.h"
#include "platform/rtl/stamped_cache.h"

namespace kvo {

std::shared_ptr<const rtl::TMemIniFile> SharedIniFile(const std::string& aFileName) {
    static rtl::StampedCache<std::shared_ptr<const rtl::TMemIniFile>> cache;
    const std::string path = rtl::FixSlash(aFileName);
    // The INI expands a relative name itself.
    const TkvoFileStamp stamp = StampOf(path.empty() ? path : rtl::ExpandFileName(path));
    return cache.Get(path, {stamp}, [&] { return std::make_shared<const rtl::TMemIniFile>(path); });
}

}  // namespace kvo
