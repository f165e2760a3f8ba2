// libFuzzer target: what devices and clients hand the binding code (switch command data, property reports of the
// thing-model host, passthrough hex texts) is read only within what was given.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binding/bind_feedback.h"
#include "binding/bind_switch.h"
#include "binding/passthrough.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    // An exact-size heap copy so that ASan sees any read past the end.
    std::vector<uint8_t> copy(data + 4, data + size);
    SwitchFunctionState state;
    if (data[3] & 1) state.onOff = data[3] >> 1;
    state.brightness = data[2];
    const uint16_t cluster = static_cast<uint16_t>(data[0] | (data[1] & 0x03) << 8);
    (void)bind_SwitchCommandToProperty(cluster, data[2], copy.empty() ? nullptr : copy.data(), copy.size(), state);
    const std::string text(copy.begin(), copy.end());
    (void)bind_PassDataBytes(text.c_str());
    if (cJSON *status = cJSON_Parse(text.c_str())) {
        (void)bind_FunctionPropertyActions("0102030405060708090101010000", status);
        cJSON_Delete(status);
    }
    return 0;
}
