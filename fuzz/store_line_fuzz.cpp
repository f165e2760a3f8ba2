// libFuzzer target for the record-line parsers (device, other-gateway and group lines, comment block).
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/device_file.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/record_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string line(reinterpret_cast<const char *>(data), size);
    line = line.c_str();  // a line read from a file never holds a NUL
    epInfo_t e;
    devList_ParseLine(line.c_str(), &e);
    std::string out;
    devListComposeRecord(&e, &out);
    Elsedev_ParseLine(line.c_str(), &e);
    groupRecord_t g;
    group_ParseLine(line.c_str(), &g);
    return 0;
}
