// libFuzzer target: whatever the cloud broker sends is read packet by packet without reading past a packet or the
// read buffer; the session may close, the daemon goes on.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/fanout.h"
#include "cloud/cloud_ports.h"
#include "cloud/mqtt_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        fanout_SetPortsForTest(fanout_SilentPortsForTest());
        cloud_SetPorts({[](int, char *, int) {}, [](int, int) {}, [](const cJSON *, bool) { return std::string(); },
                        [] { return 0; }, [](const char *) {}});
        return true;
    }();
    (void)once;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    MqttClient_ResetForTest();
    G_MqttClientEMQfd = pair[0];
    if (size > 0) (void)!write(pair[1], data, size);
    shutdown(pair[1], SHUT_WR);
    // Every packet the bytes hold, until the session closes at the end of the stream.
    for (int i = 0; i < 64 && G_MqttClientEMQfd.load() == pair[0]; ++i) MqttClient_Read();
    if (G_MqttClientEMQfd.load() == pair[0]) close(G_MqttClientEMQfd.exchange(-1));
    close(pair[1]);
    return 0;
}
