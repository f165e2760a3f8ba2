// Bytes from the coordinator's serial line: the reader reassembles them from a pipe standing in for the port and
// hands each body to the received-frame dispatcher; other inputs are dispatched directly as one body. The line's
// byte timing is off, so the reader runs at the speed of the input.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "coord/dispatch.h"
#include "coord/mscomm.h"
#include "platform/paths.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

namespace {
void Setup() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string root = fuzz_MakeRoot("coord_reader_fuzz");
    platform_SetRootForTest(root.empty() ? "/tmp" : root);
    setenv("MESHHUBD_TIME_SCALE", "0.001", 1);
    mscomm_SetPacingOffForTest(true);
    runtime_SetWaitsOffForTest(true);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Setup();
    if (size > 4096) return 0;
    g_GwRunMode = 0;
    if (size > 0 && data[0] == 0xFE) {
        int p[2];
        if (pipe2(p, O_NONBLOCK) != 0) return 0;
        (void)!write(p[1], data, size);
        close(p[1]);
        serialPortFd = p[0];
        zbSoc_fd = p[0];
        int pending = 0;
        for (int i = 0; i < 4 && ioctl(p[0], FIONREAD, &pending) == 0 && pending > 0; ++i) mscomm_ReadInNormal();
        serialPortFd = -1;
        zbSoc_fd = -1;
        close(p[0]);
        return 0;
    }
    std::vector<unsigned char> body(data, data + size);
    body.resize(size + 2);  // the dispatcher may look at the CRC bytes that follow a body
    mscomm_ZBCoordRxInNormalResolveMsCommData(body.data(), static_cast<unsigned short>(size), 0);
    return 0;
}
