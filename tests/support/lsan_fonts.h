// Include in exactly one source of a test program that renders text: fontconfig keeps its
// font cache for the life of the process, which LeakSanitizer would report at exit.
#pragma once

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libpangoft2\nleak:libharfbuzz.so\n";
}
