// The stamp that tells one version of a file from the next (rtl::FileStamp), and the
// process-wide cache of INI files read through it, for settings that many objects read again
// and again (the mapping files of the XSD data model).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include "platform/rtl/inifile.h"
#include "platform/rtl/paths.h"

namespace kvo {

// A missing file is a version of its own (rtl::FileStamp).
using TkvoFileStamp = rtl::FileStamp;
using rtl::StampOf;

// The INI file at aFileName ("\" taken for "/"), as rtl::TMemIniFile reads it: parsed once per
// process and read again when the file changes; safe to call from several threads. A missing
// file gives an empty INI; an unreadable one raises on every call, as reading it does.
std::shared_ptr<const rtl::TMemIniFile> SharedIniFile(const std::string& aFileName);

}  // namespace kvo
