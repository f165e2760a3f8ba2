/*
 * Holds the three arm/disarm codes and answers questions about them. The first question parses the
 * environment setting under a lock and keeps the outcome, good or bad, so later changes to the
 * environment have no effect; each question then works on its own copy.
 */
#include "automation/logic_codes.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
struct Codes {
    bool set = false;
    std::array<std::string, 3> code;
};

std::mutex sCodesLock;
bool sLoaded = false;  // guarded by sCodesLock
Codes sCodes;          // guarded by sCodesLock

bool SixDigits(const std::string &s) {
    if (s.size() != 6) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

Codes Parse(const char *setting) {
    Codes out;
    if (setting == nullptr) return out;
    std::string text(setting);
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t comma = text.find(',', at);
        // The first two codes must end at a comma and the third must not, so two or four codes are
        // refused. One bad part discards all three: "111111,22222,333333" gives no codes, as the
        // second has five digits.
        if ((i < 2) != (comma != std::string::npos)) return {};
        out.code[i] = text.substr(at, i < 2 ? comma - at : std::string::npos);
        if (!SixDigits(out.code[i])) return {};
        at = comma + 1;
    }
    out.set = true;
    return out;
}

Codes Current() {
    std::lock_guard<std::mutex> lock(sCodesLock);
    if (!sLoaded) {
        sCodes = Parse(std::getenv("MESHHUBD_LOGIC_CODES"));
        sLoaded = true;
    }
    return sCodes;
}
}  // namespace

bool logic_ActionCodesSet() { return Current().set; }

bool logic_IsActionCode(const char *text) {
    if (text == nullptr) return false;
    Codes c = Current();
    if (!c.set) return false;
    for (const std::string &code : c.code)
        if (code == text) return true;
    return false;
}

std::optional<std::string> logic_DuressCode() {
    Codes c = Current();
    if (!c.set) return std::nullopt;
    return c.code[1];
}

void logic_SetActionCodesForTest(const char *setting) {
    std::lock_guard<std::mutex> lock(sCodesLock);
    sCodes = Parse(setting);
    sLoaded = true;
}
