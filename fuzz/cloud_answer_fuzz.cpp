// libFuzzer target: what the cloud answers to a login (old and device-secret kinds) and any Base64 text are parsed
// without reading past their ends, whatever they hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "cloud/base64.h"
#include "cloud/cloud_login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        fanout_SetPortsForTest(fanout_SilentPortsForTest());
        return true;
    }();
    (void)once;
    const std::string text(reinterpret_cast<const char *>(data), size);
    (void)base64_Decode(text);
    // Nothing listens on loopback's discard port: a folder listing after a decrypted answer fails at once.
    HttpsNewDomain.set("127.0.0.1:9");
    cJSON *json = cJSON_Parse(text.c_str());
    if (json) {
        curlpost_HttpsQzkLoginRSPHandle(json);
        cJSON_Delete(json);
    }
    curlpost_HttpsQzkLoginNewDistributedServerByPrivateKeyRSPHandle(text.c_str(), "s3cret");
    return 0;
}
