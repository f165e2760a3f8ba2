// libFuzzer target for the alarm, button bind, special bind and door-lock line parsers: every line read back
// is composed again, and a composed line must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/button_bind_table.h"
#include "store/doorlock_log_table.h"
#include "store/doorlock_user_table.h"
#include "store/record_engine.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/security_zone_table.h"
#include "store/special_bind_table.h"

namespace {
template <typename Record, typename Parse, typename Compose>
void roundTrip(const std::string &line, Parse parse, Compose compose) {
    Record r;
    if (!sdb_ParseAccepted({nullptr, parse(line.c_str(), &r, nullptr), 0})) return;
    std::string out;
    if (compose(&r, &out) == nullptr) return;
    Record again;
    if (!sdb_ParseAccepted({nullptr, parse(out.c_str(), &again, nullptr), 0})) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();  // a line read from a file never holds a NUL
    roundTrip<SecurityRecord_t>(line, security_ParseLine, SecurityListComposeRecord);
    roundTrip<SecurityModeRecord_t>(line, securityMode_ParseLine, SecurityModeListComposeRecord);
    roundTrip<qzkBindRecord_t>(line, qzkBind_ParseLine, qzkBindListComposeRecord);
    roundTrip<doorlockUserInfoRecord_t>(line, doorlockUser_ParseLine, dbdoorlockUserInfoComposeRecord);
    roundTrip<doorlockLogInfoRecord_t>(line, doorlockLog_ParseLine, dbdoorlockLogInfoComposeRecord);
    SecurityUserLine user;
    securityUser_ParseLine(line.c_str(), &user, nullptr);
    SpecialBindRecord_t special;
    SpecialBindListParseLine(line.c_str(), &special, nullptr);  // every line reads
    std::string out;
    if (specialbind::StandBindListComposeRecord(&special, &out) != nullptr)
        SpecialBindListParseLine(out.c_str(), &special, nullptr);
    return 0;
}
