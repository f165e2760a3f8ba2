/*
 * Opens, counts down and closes the window in which devices may join. Command 94 sends the frame,
 * sets g_DevicePermitJoinFlag and starts a countdown task; the task's end, the coordinator's end
 * report and a closing command clear that same flag, and a running task that finds it cleared
 * stops at its next pass. The flag is thus both the status answered to command 171 and the stop
 * signal, and has to be set before the task starts. The joining mode of command 180 is stored
 * separately and does not affect the countdown.
 */
#include "devices/permit_join.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "coord/mscomm.h"
#include "devices/devices_ports.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

std::atomic<int> DeviceJoiningMode{0};

namespace {
constexpr char kLogTag[] = "ZDevice_Mgr";
constexpr auto kFramePause = std::chrono::milliseconds(2);

// LED value while no window is open. Except on a mini gateway it equals the value 1 used for an
// open window, so there the LED command is the same in both states.
unsigned short LedRestValue() { return GwType_MiniGW ? 0 : 1; }

// Published when the window is re-opened after a coordinator restart, not on every second of the
// countdown.
void PublishNote(int remaining) {
    char text[80];
    std::snprintf(text, sizeof text, "{\"Device_PermitDeviceJoinThread time\":%d}", remaining);
    bus_PublishText(0, text, "ZBCoord/PermitDeviceJoinRsp", 1);
}

void CloseWindow() {
    Device_PermitDeviceJoin_SPSend(0);
    g_DevicePermitJoinFlag = 0;
    Device_GWZBCoordLEDControl_SPSend(LedRestValue());
}
}  // namespace

void Device_PermitDeviceJoin_SPSend(unsigned char time) {
    // Byte 1 holds 15, the number of bytes from index 3 to the end (3 + 15 = 18), and calcCRC is
    // given the same range. The duration sits at index 15 and must be in place before that call.
    unsigned char frame[18] = {kFrameStart, 15, 0, 0, 0, 0x00, 0x00, 0, 2, 1, 0x00, 0xFC, 0x00, 1, 0, time, 0, 0};
    calcCRC(frame + 3, 15);
    mscomm_Write(frame, sizeof frame);
    DEVICES_UP(UnixSocketServer_SendZbCoordMscommDataToAllUdsClient, reinterpret_cast<char *>(frame), sizeof frame);
}

void Device_PermitDeviceJoin(int clinetFd, cJSON *JsonItem_Data) {
    // A missing or non-numeric "Time" sends nothing; its task runs with 0 and so closes any open window.
    unsigned char duration = 0;
    // This lookup ignores case, so "time" is accepted as well.
    cJSON *time = cJSON_GetObjectItem(JsonItem_Data, "Time");
    if (cJSON_IsNumber(time)) {
        // Only the low 8 bits survive: 300 opens for 44, 256 gives 0 and closes, -1 gives 255. The
        // reply below carries the reduced value, not the requested one.
        duration = static_cast<unsigned char>(static_cast<unsigned>(static_cast<long long>(time->valuedouble)) & 0xFF);
        Device_PermitDeviceJoin_SPSend(duration);
        runtime_WaitFor(kFramePause);
        Device_PermitDeviceJoin_SPSend(duration);
        if (duration > 0) {
            g_DevicePermitJoinFlag = 1;
            Device_GWZBCoordLEDControl_SPSend(1);
        } else {
            g_DevicePermitJoinFlag = 0;
            Device_GWZBCoordLEDControl_SPSend(LedRestValue());
        }
    }
    if (!Device_StartPermitDeviceJoinThread(duration)) MYPRINTF("countdown task not started\n");
    runtime_WaitFor(kFramePause);
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 94);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "time", duration);
    bus_PublishText(clinetFd, bus_PrintJson(root.get(), true), "Device/SearchNewDevice", 1);
}

bool Device_StartPermitDeviceJoinThread(unsigned char time) {
    return runtime_StartThread("Device_PermitDeviceJoinThread", 0, [time] {
        // The duration travels inside the pointer value itself, so there is no memory to own or
        // free.
        Device_PermitDeviceJoinThread(reinterpret_cast<void *>(static_cast<uintptr_t>(time)));
    });
}

void Device_PermitDeviceJoinThread(void *Parameter) {
    int remaining = static_cast<int>(reinterpret_cast<uintptr_t>(Parameter) & 0xFF);
    // Each pass is one second of the window; a stop of the daemon ends the task between passes.
    while (!runtime_StopRequested()) {
        if (g_DevicePermitJoinFlag == 0) {  // closed by somebody else
            Device_GWZBCoordLEDControl_SPSend(LedRestValue());
            return;
        }
        if (remaining > 0) {
            // The count drops before the wait. A duration of 3 runs 3 to 2, wait, 2 to 1, wait, 1
            // to 0, close; a duration of 1 closes in the first pass.
            --remaining;
            if (ZBCoordRebootFlag == 1) {
                ZBCoordRebootFlag = 0;
                // The coordinator gets three seconds after its restart before the remaining time
                // is sent again. These seconds are not taken off the count, and the flag is set
                // anew in case it was cleared meanwhile.
                if (!runtime_Pause(std::chrono::seconds(3))) return;
                Device_PermitDeviceJoin_SPSend(static_cast<unsigned char>(remaining));
                g_DevicePermitJoinFlag = 1;
                Device_GWZBCoordLEDControl_SPSend(1);
                PublishNote(remaining);
            }
        }
        if (remaining > 0) {
            if (!runtime_Pause(std::chrono::seconds(1))) return;
            continue;
        }
        // Frame, flag and LED value are all given twice on closing, once in CloseWindow and once
        // below.
        CloseWindow();
        Device_GWZBCoordLEDControl_SPSend(LedRestValue());
        Device_PermitDeviceJoin_SPSend(0);
        g_DevicePermitJoinFlag = 0;
        return;
    }
}

void Device_PermitDeviceJoinGetStatus(int clinetFd, cJSON *) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 171);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "DevicePermitJoinStatus", g_DevicePermitJoinFlag.load());
    bus_PublishText(clinetFd, bus_PrintJson(root.get(), true), "Device/SearchNewDeviceStatusRsp", 1);
}

void Device_SetJoiningMode(int clinetFd, cJSON *JsonItem_Data) {
    cJSON *mode = cJSON_GetObjectItem(JsonItem_Data, "mode");
    // Text is read up to its first non-digit, so "1x" gives 1 and "abc" gives 0; a number loses
    // its fraction. Any other type leaves the mode unchanged and gets no reply.
    if (cJSON_IsString(mode) && mode->valuestring) {
        DeviceJoiningMode = static_cast<int>(std::strtoul(mode->valuestring, nullptr, 10));
    } else if (cJSON_IsNumber(mode)) {
        DeviceJoiningMode = static_cast<int>(mode->valuedouble);
    } else {
        return;
    }
    char text[80];
    std::snprintf(text, sizeof text, "{\"Data_ID\":180,\"Data\":{\"Result\":%d,\"mode\":\"%d\"}}", 0,
                  DeviceJoiningMode.load());
    bus_PublishText(clinetFd, text, "SetJoiningMode_Respon", 0);
}

void Device_GWZBCoordLEDRspHandle(const coord_RxFrame &rx, unsigned char) {
    // The report carries at least the two words it tests.
    if (rx.dataLen < 4) return;
    const unsigned first = rx.data[0] | rx.data[1] << 8;
    const unsigned second = rx.data[2] | rx.data[3] << 8;
    if (first != 0 || second != 0) return;
    // Clearing the flag also makes a running countdown task finish at its next pass.
    g_DevicePermitJoinFlag = 0;
    Device_GWZBCoordLEDControl_SPSend(LedRestValue());
}

void Device_GWZBCoordLEDRspHandle(unsigned char *rpcBuff, unsigned char commandid) {
    if (rpcBuff) Device_GWZBCoordLEDRspHandle(coord_RxHeaderOf(rpcBuff), commandid);
}
