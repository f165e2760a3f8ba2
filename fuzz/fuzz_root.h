// A scratch root for one fuzz run: under $TMPDIR when set (the brief run points it at a directory it removes at its
// end), else under /tmp. Empty when it cannot be made.
#pragma once
#include <cstdlib>
#include <string>

inline std::string fuzz_MakeRoot(const char *name) {
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "_XXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
}
