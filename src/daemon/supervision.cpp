/*
 * Keeps the main thread cycling through three steps: play one LED blink, read the coordinator's
 * image type, then apply the wall-clock rules. LedPart copies the global state into a LedInputs,
 * main_LedPatternOf picks a LedBlink from it by calculation alone, and LedPart plays the two
 * halves, which mostly sets how long a pass takes. The rules in main_RunTimedChecks touch the
 * outside world through a SupervisionPort, so they can be driven with a chosen time and a
 * recording port. DaemonPort ties that interface to the real globals and actions. A failed wait,
 * in the blink or at the end of a pass, cuts the work short so that a stop request is noticed.
 */
#include "daemon/supervision.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "cloud/cloud_state.h"
#include "coord/coord_readout.h"
#include "daemon/start_sequence.h"
#include "net/gw_reboot.h"
#include "platform/clock.h"
#include "platform/hardware.h"
#include "platform/network.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "store/device_list.h"
#include "thing/services/gateway_time.h"
#include "thing/model/thing_state.h"

namespace {
// Floor for the length of a pass. When the LED part returns at once, as it does for the mini type
// during permit join, the loop would otherwise spin without rest.
constexpr auto kMinPass = std::chrono::milliseconds(100);
constexpr long kCoordLogDailyLimit = 102400;
constexpr long kDriveCodeDailyLimit = 10240;
constexpr long kGatewayLogDailyLimit = 2097152;
constexpr const char *kNoDeviceReason =
    "main_SafeFork,g_GwRunMode==0&&local_time->tm_hour == 3&&local_time->tm_min == 33&&local_time->tm_sec == 33,"
    "devliset is null";
constexpr const char *kTwiceMonthlyReason =
    "g_GwRunMode==0&&(local_time->tm_mday == 1||local_time->tm_mday == 15)&&local_time->tm_hour == 3&&"
    "local_time->tm_min == 3&&local_time->tm_sec == 3";

// The debug object of the rules and the probe: values as quoted strings, two keys twice, the home id masked.
std::string StatusObject(const char *key, const std::string &remark) {
    JsonPtr root(cJSON_CreateObject());
    cJSON *o = cJSON_AddObjectToObject(root.get(), key);
    // One copy of each shared text is taken, so the value and the length printed after it belong
    // together.
    std::string homeId = g_HomeIdChar.get(), state = g_StateCode.get();
    cJSON_AddStringToObject(o, "G_MqttClientEMQfd", std::to_string(G_MqttClientEMQfd.load()).c_str());
    cJSON_AddStringToObject(o, "g_HomeIdChar", homeId.empty() ? "" : "***");
    // cJSON appends a key without looking for an equal one, so both entries are printed: a home id
    // of 12 characters gives "***" first and "12" second.
    cJSON_AddStringToObject(o, "g_HomeIdChar", std::to_string(homeId.size()).c_str());
    cJSON_AddStringToObject(o, "g_StateCode", state.c_str());
    cJSON_AddStringToObject(o, "g_StateCode", std::to_string(state.size()).c_str());
    cJSON_AddStringToObject(o, "Remark", remark.c_str());
    return bus_PrintJson(root.get(), false);
}


void SetLed(const LedBlink &b, int level) {
    // With no open PWM device the level is dropped silently, but the caller still waits out its
    // blink and the pass keeps its length.
    if (b.gpio) {
        platform_GpioSet(kBlueLedPin, level);
    } else if (pwm_fd >= 0) {
        qzkEnablePWMCH0(static_cast<uint16_t>(level));
    }
}

// Each getter reads its global at the moment of the call and nothing is cached, so a rule that
// asks after probe() sees the values of that moment.
class DaemonPort : public SupervisionPort {
public:
    int runMode() override { return g_GwRunMode; }
    int ovaro() override { return GwType_GWOVARO; }
    int zigbee() override { return GwType_GWZigbee; }
    int imageType() override { return ZBGwImageType; }
    int ovaroStatus() override { return GwType_GWOVAROConfigStatus; }
    int cloudFd() override { return G_MqttClientEMQfd; }
    int reachable() override { return g_GwIfConnectBaiduOk; }
    int deviceCount() override { return g_ZigbeeNum; }
    bool stationKeySet() override { return g_WifiStationKeySet != 0; }
    int noAddress() override { return canNotGetIPFlag; }
    bool cloudKeySet() override { return !g_AESKey.empty(); }
    std::string homeId() override { return g_HomeIdChar.get(); }
    std::string accountId() override { return AccountId.get(); }
    void checkMemFree() override { main_CheckMemFree(); }
    void probe() override { main_CheckGwIfConnectBaiduOk("[(Zzmain)main_SafeFork]"); }
    void reboot(const std::string &reason) override { Device_GWZBCoordRebootLinux(reason.c_str()); }
    void coordinatorLog(const std::string &text) override { debuglog_EtcQzkdatZbCoordinatorDebugLog(text.c_str(), 0); }
    void trimLogs() override {
        debuglog_TrimCoordinatorLog(kCoordLogDailyLimit);
        debuglog_TrimDriveCodeCopy(kDriveCodeDailyLimit);
        debuglog_TrimGatewayLog(kGatewayLogDailyLimit);
    }
    void askGatewayTime() override { QuvixDevice_UserIpcCustomGatewayTimeGet(); }
    void publishDebug(const std::string &remark) override { bus_Debug(StatusObject("main_SafeFork", remark)); }
};

// Twelve zeros count as an id that was never assigned, just like an empty text.
bool RealId(const std::string &id) { return !id.empty() && id != "000000000000"; }

void LedPart() {
    std::string state = g_StateCode.get();
    // The values are matched to LedInputs by position: ten integers, then three flags. Two swapped
    // integers would still compile, so keep this order in step with the struct.
    LedInputs in{CloseAllLED, GwType_MiniGW, GwType_GWOVARO, GwType_GWZigbee, GwType_GWOVAROConfigStatus,
                 g_VEZAdidCloudStatus, canNotGetIPFlag, g_DevicePermitJoinFlag, MiniGwNightLightOnOffStatus,
                 G_MqttClientEMQfd, state == "Success" || state == "success" || state == "SUCCESS",
                 g_GwIfConnectBaiduOk == 1, !g_HomeIdChar.empty()};
    // The value 1 leaves the LED as it is and stretches the pass by five seconds. Other nonzero
    // values also leave it alone but return at once, and kMinPass then sets the pace.
    if (in.closeAllLed == 1) {
        runtime_Pause(std::chrono::seconds(5));
        return;
    }
    if (in.closeAllLed != 0) return;
    LedBlink b = main_LedPatternOf(in);
    if (b.none) return;
    SetLed(b, b.first);
    // A pause that returns false ends the blink here, without the second level and without the
    // address check.
    if (!runtime_Pause(b.each)) return;
    SetLed(b, b.second);
    if (!runtime_Pause(b.each)) return;
    if (b.recheckAddress) main_SafeForkCheckDHCP();
}
}  // namespace

void main_ProbeAskedNote(const char *str) {
    if (debug_onoff != 1) return;
    char text[256];
    std::snprintf(text, sizeof text, "{\"[(Zzmain)main_CheckGwIfConnectBaiduOk]\":str=%s}", str ? str : "");
    bus_Debug(text);
}

void main_ProbeStepNote(const char *remark) {
    if (debug_onoff == 1) bus_Debug(StatusObject("[(Zzmain)main_CheckGwIfConnectBaiduOk]", remark));
}

// The tests run from the strongest condition to the weakest and the first match wins, so moving
// one changes what the LED shows. Equal levels in both halves give a steady light, and the time
// then only sets the length of the pass: blink(1, 1000, 1) is two seconds of steady light.
LedBlink main_LedPatternOf(const LedInputs &in) {
    using std::chrono::milliseconds;
    LedBlink b;
    // Fills the captured b and returns a copy, so gpio or recheckAddress must be set before the
    // call to be part of the result.
    auto blink = [&b](int level, int ms, int second) {
        b.first = level;
        b.second = second;
        b.each = milliseconds(ms);
        return b;
    };
    if (!in.mini) {
        if (in.ovaro) {
            switch (in.ovaroStatus) {
            case 1: return blink(0, 1000, 255);
            case 5: return blink(0, 3000, 255);
            case 7: return blink(0, 300, 255);
            default: return blink(0, 6000, 255);
            }
        }
        if (in.noAddress == 1) {
            b.recheckAddress = true;
            return blink(0, 5000, 255);
        }
        if (in.zigbee) {
            // A descriptor of 0 meets neither this test nor the next and ends in the slow pattern.
            // With -1 and the internet reachable, the halves last 500 ms at levels 200 and 255.
            if (in.cloudFd > 0 && in.stateSuccess) return blink(0, 1000, 255);
            if (in.reachable && in.cloudFd < 0) return blink(200, 500, 255);
            return blink(200, 1000, 255);
        }
        if (in.vezCloud == 1) return blink(0, 1000, 255);
        if (in.reachable && in.vezCloud == 0) return blink(200, 500, 255);
        return blink(200, 1000, 255);
    }
    b.gpio = true;
    // While joining is permitted the mini type's LED is not written at all, so another owner's
    // pattern is not disturbed.
    if (in.permitJoin) {
        b.none = true;
        return b;
    }
    bool addressKnown = in.noAddress != 1;
    if (in.nightLight) return addressKnown && in.cloudFd > 0 ? blink(1, 1000, 1) : blink(1, 6000, 1);
    if (in.ovaro) {
        switch (in.ovaroStatus) {
        case 1: return blink(1, 1000, 1);
        case 5: return blink(0, 3000, 1);
        case 7: return blink(0, 300, 1);
        default: return blink(0, 6000, 1);
        }
    }
    if (addressKnown && in.cloudFd > 0) return blink(1, 1000, 1);
    if (in.vezCloud == 1) return blink(1, 6000, 1);
    // The two faster blinks need a home id. Without one, a mini gateway with an address but no
    // cloud connection falls through to the steady light at the end.
    if (in.reachable && addressKnown && in.cloudFd < 0 && in.homeIdSet) return blink(0, 500, 1);
    if (!in.reachable && addressKnown && in.cloudFd < 0 && in.homeIdSet) return blink(0, 1000, 1);
    if (!addressKnown) return blink(0, 6000, 1);
    return blink(1, 6000, 1);
}

bool main_InCloudWindow(int minute, int second) {
    // Minute 1 has its own window. In the other minutes divisible by five the window moves with
    // the minute: 10 gives seconds 11 to 14, and 55 gives 56 to 59, so it stays inside the minute.
    // Minute 0 has none.
    if (minute == 1) return second >= 2 && second <= 4;
    if (minute % 5 != 0 || minute == 0) return false;
    return second >= minute + 1 && second <= minute + 4;
}

// No rule returns after reboot(), so if that call comes back the later checks still run. A port
// that merely records can therefore see several reasons for one second.
void main_RunTimedChecks(const struct tm &t, SupervisionPort &port) {
    int mode = port.runMode();
    if (mode == 0 && t.tm_hour == 3 && t.tm_min == 33 && t.tm_sec == 33) {
        port.checkMemFree();
        // Reachability and the cloud descriptor are read after the probe, so whatever it changes
        // counts in this same check.
        port.probe();
        if (port.reachable() == 1 && port.cloudFd() < 0) {
            if (port.ovaro()) port.reboot("main_SafeFork,daily check,internet reachable and cloud down,GwType_GWOVARO");
            else if (port.zigbee()) port.reboot("main_SafeFork,daily check,internet reachable and cloud down,GwType_GWZigbee");
        }
        if (port.ovaro()) port.reboot("main_SafeFork,daily check,GwType_GWOVARO");
        if (port.deviceCount() == 0) {
            // An image type of 0 turns the reboot for an empty device list into a log entry.
            if (port.imageType() == 0) port.coordinatorLog(std::string("ZBGwImageType==0;do not reboot;") + kNoDeviceReason);
            else port.reboot(kNoDeviceReason);
        }
        port.trimLogs();
        if (!port.zigbee()) port.askGatewayTime();
    }
    if (mode == 0 && (t.tm_mday == 1 || t.tm_mday == 15) && t.tm_hour == 3 && t.tm_min == 3 && t.tm_sec == 3 &&
        port.imageType() != 0) {
        port.reboot(kTwiceMonthlyReason);
    }
    // This rule ignores the run mode and can apply every hour, at three minutes and three seconds
    // past. An ovaro gateway is rebooted by it just in status 7.
    if (port.stationKeySet() && port.noAddress() == 1 && t.tm_min == 3 && t.tm_sec == 3) {
        port.publishDebug("strlen(lo_SSIDKEY)>0&&canNotGetIPFlag==1");
        if (port.ovaro()) {
            if (port.ovaroStatus() == 7)
                port.reboot("main_SafeFork,strlen(lo_SSIDKEY)>0&&canNotGetIPFlag==1,GwType_GWOVAROConfigStatus==7");
        } else {
            port.reboot("main_SafeFork,strlen(lo_SSIDKEY)>0&&canNotGetIPFlag==1,else");
        }
    }
    if (main_InCloudWindow(t.tm_min, t.tm_sec)) {
        // The probe runs in each checked second of the window and in every run mode; the
        // conditions below limit the reboot alone.
        port.probe();
        if (mode == 0 && port.cloudKeySet() && port.reachable() == 1 && port.cloudFd() < 0 && port.imageType() > 0 &&
            RealId(port.homeId()) && RealId(port.accountId())) {
            port.publishDebug("cloud window,internet reachable and cloud down");
            port.reboot("main_SafeFork,cloud window,internet reachable and cloud down");
        }
    }
}

void main_SupervisionLoop() {
    DaemonPort port;
    // No current time equals -1, so the first pass runs the rules.
    time_t lastChecked = -1;
    while (!runtime_StopRequested()) {
        auto passStart = std::chrono::steady_clock::now();
        LedPart();
        Myprintf("[(Zzmain)main_safeFork]Device_GWZBCoordNormalReadImageTypeInfo");
        Device_GWZBCoordNormalReadImageTypeInfo();
        time_t now = platform_Time();
        // The test is for a different second, not a later one, so the rules go on after the clock
        // is set back. With passes of 100 ms, about ten fall into one second and the first of them
        // runs the rules.
        if (now != lastChecked) {
            lastChecked = now;
            main_RunTimedChecks(platform_LocalTime(now), port);
        }
        auto spent = std::chrono::steady_clock::now() - passStart;
        // Waits out the rest of the floor: after 30 ms of work, 70 ms remain. The steady clock
        // keeps this independent of changes to the wall time.
        if (spent < kMinPass &&
            !runtime_WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kMinPass - spent))) {
            break;
        }
    }
}
