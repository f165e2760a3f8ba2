// libFuzzer target for the scene, logic and standard bind line parsers: every line read back is composed
// again, and a composed line must read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/logic_table.h"
#include "store/record_engine.h"
#include "store/scene_table.h"
#include "store/standbind_table.h"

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
    roundTrip<SceneRecord_t>(line, scene_ParseLine, sceneListComposeRecord);
    roundTrip<LogicRecord_t>(line, logic_ParseLine, LogicListComposeRecord);
    roundTrip<StandBindRecord_t>(line, standBind_ParseLine, StandBindListComposeRecord);
    return 0;
}
