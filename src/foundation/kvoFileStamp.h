// Telling one version of a file from the next (size, modification time, inode), and the
// process-wide cache of INI files read through it, for settings that many objects read again
// and again (the mapping files of the XSD data model).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/rtl/inifile.h"

namespace kvo {

// A missing file is a version of its own.
struct TkvoFileStamp {
    bool exists = false;
    off_t size = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const TkvoFileStamp& o) const {
        return exists == o.exists && size == o.size && inode == o.inode &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The stamp of the file at aPath (no expansion: pass the path that is read).
TkvoFileStamp StampOf(const std::string& aPath);

// The INI file at aFileName ("\" taken for "/"), as rtl::TMemIniFile reads it: parsed once per
// process and read again when the file changes; safe to call from several threads. A missing
// file gives an empty INI; an unreadable one raises on every call, as reading it does.
std::shared_ptr<const rtl::TMemIniFile> SharedIniFile(const std::string& aFileName);

}  // namespace kvo
