// The supervision loop of the main thread: status LED, coordinator identity read-out, and the wall-clock rules
// that reboot a gateway which looks stuck. A pass lasts as long as its LED pattern and at least 100 ms; the rules of
// one wall-clock second run at most once. Every reboot goes through Device_GWZBCoordRebootLinux.
#pragma once
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>


// The reachability probe's debug notes on "DebugRsp" (when the debug mirror is on): who asked, and each step.
void main_ProbeAskedNote(const char *str);
void main_ProbeStepNote(const char *remark);

// What one pass shows on the status LED.
struct LedBlink {
    bool none = false;          // no LED part and no wait
    bool gpio = false;          // mini type's blue GPIO LED instead of the PWM LED
    int first = 0;              // level for the first half
    int second = 255;           // level for the second half
    std::chrono::milliseconds each{0};
    bool recheckAddress = false;  // re-read the address of "wlan0" after the blink
};
struct LedInputs {
    int closeAllLed, mini, ovaro, zigbee, ovaroStatus, vezCloud, noAddress, permitJoin, nightLight, cloudFd;
    bool stateSuccess, reachable, homeIdSet;
};
LedBlink main_LedPatternOf(const LedInputs &in);

// What the timed rules read and do; the daemon wires it to its globals, tests to a recording fake.
class SupervisionPort {
public:
    virtual ~SupervisionPort() = default;
    virtual int runMode() = 0;
    virtual int ovaro() = 0;
    virtual int zigbee() = 0;
    virtual int imageType() = 0;
    virtual int ovaroStatus() = 0;
    virtual int cloudFd() = 0;
    virtual int reachable() = 0;
    virtual int deviceCount() = 0;
    virtual bool stationKeySet() = 0;
    virtual int noAddress() = 0;
    virtual bool cloudKeySet() = 0;
    virtual std::string homeId() = 0;
    virtual std::string accountId() = 0;
    virtual void checkMemFree() = 0;
    virtual void probe() = 0;
    virtual void reboot(const std::string &reason) = 0;
    virtual void coordinatorLog(const std::string &text) = 0;
    virtual void trimLogs() = 0;
    virtual void askGatewayTime() = 0;
    virtual void publishDebug(const std::string &remark) = 0;
};

// Runs the rules of one pass for the local time t.
void main_RunTimedChecks(const struct tm &t, SupervisionPort &port);
// Whether mm:ss lies in one of the cloud windows of the hour.
bool main_InCloudWindow(int minute, int second);

// The loop; returns once a stop was requested.
void main_SupervisionLoop();
