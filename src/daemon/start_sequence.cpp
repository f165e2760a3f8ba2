/*
 * Brings the gateway from an unknown board to a running daemon, in fixed stages on the calling
 * thread, which then stays in the supervision loop. The board type number is read first, because
 * the flags derived from it choose the LED driver, the access-point switch and the master role
 * later on. Links and tables are opened before the readers that serve them start, and the address
 * look-up settles the gateway id before a name is derived from it. A stage that can be interrupted
 * returns false on a stop, which ends the sequence and hands control back to the caller. Results
 * travel mostly through gateway-wide globals.
 */
#include "daemon/start_sequence.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "automation/logic_check.h"
#include "automation/logic_site.h"
#include "automation/logic_trigger.h"
#include "bus/fanout.h"
#include "automation/scene_run.h"
#include "automation/scene_state.h"
#include "binding/bind_set.h"
#include "cloud/cloud_state.h"
#include "cloud/crypto.h"
#include "cloud/gw_identity.h"
#include "cloud/mqtt_client.h"
#include "commands/command_dispatch.h"
#include "coord/coord_backup.h"
#include "coord/coord_passthrough.h"
#include "coord/coord_readout.h"
#include "coord/mscomm.h"
#include "coord/radio_settings.h"
#include "daemon/module_tick.h"
#include "daemon/reader_threads.h"
#include "daemon/startup.h"
#include "daemon/supervision.h"
#include "devices/permit_join.h"
#include "devices/registry_messages.h"
#include "net/broadcast.h"
#include "net/gw_info.h"
#include "net/mqtt_server.h"
#include "net/udp_server.h"
#include "net/uds_server.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "platform/hardware.h"
#include "platform/network.h"
#include "platform/paths.h"
#include "runtime/ctimer.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/pwm_led.h"
#include "runtime/small_file.h"
#include "store/button_bind_table.h"
#include "store/device_file.h"
#include "store/device_list.h"
#include "store/doorlock_user_table.h"
#include "store/else_device_table.h"
#include "store/group_table.h"
#include "store/logic_table.h"
#include "store/scene_table.h"
#include "store/security_mode_table.h"
#include "store/security_user_table.h"
#include "store/special_bind_table.h"
#include "store/standbind_table.h"
#include "thing/link/thing_settings.h"
#include "thing/services/gateway_time.h"
#include "thing/topics/zbdriver.h"
#include "zcl/file_transfer.h"
#include "zcl/zcl_reboot_reads.h"
#include "zcl/zcl_time.h"

namespace {
constexpr const char *kBoardFile = "/home/qdu/LinuxVersionInfo";
constexpr const char *kDataDir = "/home/qdu/qzkDat/";
constexpr const char *kDefaultIfName = "wlan0";
// Each failed attempt blinks for two halves of 3 seconds, so 46 attempts wait 276 seconds, plus
// the time of the look-ups themselves.
constexpr int kMaxLookUpAttempts = 46;
constexpr int kSsidCheckAttempt = 2;
constexpr auto kBlinkHalf = std::chrono::seconds(3);
constexpr auto kOneSecond = std::chrono::seconds(1);
constexpr size_t kThreadStack = 1024 * 1024;

bool Contains(std::initializer_list<int> set, int v) {
    for (int x : set)
        if (x == v) return true;
    return false;
}

// Line 1 of the board file, opened "a+" so that a missing file is created empty.
int ReadBoardTypeNumber() {
    int fd = open(platform_Path(kBoardFile).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // Type 0 is in none of the type sets, so an unreadable or empty board file yields a gateway
    // with all three flags clear.
    if (fd < 0) return 0;
    std::FILE *f = fdopen(fd, "a+");
    if (!f) {
        close(fd);
        return 0;
    }
    std::rewind(f);
    char line[32] = {};
    // At most 31 characters of the line are looked at.
    int n = std::fgets(line, sizeof line, f) ? main_ParseBoardTypeLine(line) : 0;
    std::fclose(f);
    return n;
}

// Either replaces the whole file or adds to its end. A failed open for appending is passed over
// silently, so callers must not depend on the text having been written.
void WriteTextFile(const char *systemPath, const std::string &text, bool append) {
    if (!append) {
        runtime_ReplaceFile(platform_Path(systemPath), text);
        return;
    }
    std::FILE *f = std::fopen(platform_Path(systemPath).c_str(), "a");
    if (!f) return;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Adopts a non-zero interface MAC as the gateway id and rewrites the identity file.
void AdoptMacAsGatewayId() {
    // An all-zero address means that no interface has supplied one yet. Keeping the stored id then
    // matters, because adopting the zeros would overwrite the identity file with them.
    std::string mac = main_HwAddrText();
    if (mac == "000000000000") return;
    g_GWId.set(mac);
    Device_GwSetHomeIdWrite();
}

// Uses the output that DetectBoard opened for this kind of board: the GPIO pin on a mini gateway,
// PWM channel 0 elsewhere. Without an open PWM driver the call does nothing, so the look-up can
// blink unconditionally.
void SetBlinkLevel(int gpioLevel, int pwmLevel) {
    if (GwType_MiniGW) {
        platform_GpioSet(kBlueLedPin, gpioLevel);
    } else if (pwm_fd >= 0) {
        qzkEnablePWMCH0(static_cast<uint16_t>(pwmLevel));
    }
}

void SwitchWifiToAccessPoint() {
    if (!GwType_GWOVARO) platform_RunBoardCommand({"wifimode", "ap"});
}

// The name is captured as a pointer, not copied, so it must outlive the thread; a string literal
// does.
void StartThread(const char *name, size_t stack, void (*body)()) {
    // Every thread names itself in the thread list file first.
    runtime_StartThread(name, stack, [name, body] {
        debug_WriteProcessThreadPid(name, -1);
        body();
    });
}

// File transfer serves broker clients and the cloud link; its root exists before the first request.
void StartFileTransfer() {
    // The cloud descriptor is read when the port is called, not here, so a reconnect that changes
    // it is followed. The ports are set before the initialisation so that they are in place once
    // transfers can begin.
    fileTransfer_SetPorts({[](int fd) { return MqttServer_GetClientRecordBySocketfd(fd) != nullptr; },
                           [] { return G_MqttClientEMQfd.load(); }});
    FileTransfer_Init();
}

// Each loader that fills memory comes after the call that opens its own table, and that pairing
// must survive any reordering. The path text is a temporary that lives only until its call
// returns.
void OpenRecordTables() {
    auto at = [](const char *file) { return platform_Path(std::string(kDataDir) + file); };
    dbdoorlockUserInfoInitDatabase(at("doorlockUserInfoFile.dat").c_str());
    sceneListInitDatabase(at("ZbGwScenelistFile.dat").c_str());
    LogicListInitDatabase(at("ZbGwLogiclistFile.dat").c_str());
    SecurityListInitDatabase(at("ZbGwSecurityZoneInfoFile.dat").c_str());
    SecurityModeListInitDatabase(at("ZbGwSecurityModeInfoFile.dat").c_str());
    SecurityUserInfoListInitDatabase(at("ZbGwSecurityUserInfoFile.dat").c_str());
    StandBindListInitDatabase(at("ZbGwBindlistFile.dat").c_str());
    SpecialBindListInitDatabase(at("SpecicalBindFile.dat").c_str());
    SpecialBindLoadDBToMem();
    qzkBindListInitDatabase(at("ZbGwQzkButtonBindFile.dat").c_str());
    qzkButtonBindToMemory();
    groupListInitDatabase(at("ZbGwGrouplistFile.dat").c_str());
    groupListToMemory();
    ElsedevListInitDatabase(at("ZbGwElseDevicelistFile.dat").c_str());
    ElseDevDatabaseToDevList();
    devListInitDatabase(at("ZbGwDevicelistFile.dat").c_str());
    dbdevice_LoadDBToMemDeviceList();
}
}  // namespace

int main_ParseBoardTypeLine(const char *line) { return line ? std::atoi(line) : 0; }

// The sets overlap, so one number can raise several flags: 13 is mini and zigbee, 30 is mini and
// ovaro, 33 is zigbee only, and 0 raises none. The number itself is passed on unchanged as the
// image type.
GwTypeFlags main_GwTypeFlagsOf(int n) {
    return GwTypeFlags{
        Contains({11, 13, 23, 24, 29, 30}, n) ? 1 : 0,
        Contains({29, 30, 31, 32}, n) ? 1 : 0,
        Contains({1, 6, 10, 11, 12, 13, 15, 16, 33}, n) ? 1 : 0,
        n,
    };
}

// These four getters each read the board file again and keep nothing, so they can be called before
// DetectBoard has filled the globals.
int main_GetGwTypeIsMiniGw() { return main_GwTypeFlagsOf(ReadBoardTypeNumber()).mini; }
int main_GetGwTypeIsGwOVARO() { return main_GwTypeFlagsOf(ReadBoardTypeNumber()).ovaro; }
int main_GetGwTypeIsZigbeeGw() { return main_GwTypeFlagsOf(ReadBoardTypeNumber()).zigbee; }
int main_GetGwImageType() { return ReadBoardTypeNumber(); }

// Reads at most 63 bytes, and a line end in the file stays part of the name. A missing file is
// created and gives an empty name with result 0; on -1 the old g_GwName is left alone.
int main_GetGwName() {
    int fd = open(platform_Path("/home/qdu/qzkDat/ZbGwName").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::FILE *f = fdopen(fd, "a+");
    if (!f) {
        close(fd);
        return -1;
    }
    std::rewind(f);
    char name[64] = {};
    size_t n = std::fread(name, 1, sizeof name - 1, f);
    std::fclose(f);
    name[n] = '\0';
    g_GwName.set(name);
    return 0;
}

// Tries until the interface has an address, a stop comes, or a reason to give up appears. The
// returned count does not tell these apart: giving up sets canNotGetIPFlag, while success and a
// stop leave it as it was. The look-up is passed in, so the loop can run without a real interface.
int main_AddressLookUp(int IsNotBroadcast, const std::function<int(const char *)> &lookUp) {
    int attempts = 0;
    for (int counter = 0;;) {
        ++counter;
        ++attempts;
        std::string ifName = InputIfName.get();
        // The default interface does not adopt the MAC here. In the start sequence FindAddress
        // does so right after the loop, for both branches.
        if (ifName.empty()) {
            std::printf("[(Zzmain)main_SafeFork]while1 Get MAC address and IP address WLAN_IFNAME %s\n\n", kDefaultIfName);
            if (lookUp(kDefaultIfName) == 0) {
                std::printf("[(Zzmain)main_SafeFork]main_SafeFork GwIP:%s\n\n", g_GwIp.get().c_str());
                return attempts;
            }
        } else {
            Myprintf("[(Zzmain)main_SafeFork]while1 Get MAC address and IP address %s\n", ifName.c_str());
            if (lookUp(ifName.c_str()) == 0) {
                Myprintf("[(Zzmain)main_SafeFork]while1 Get MAC address and IP address success\n");
                AdoptMacAsGatewayId();
                std::printf("main_SafeFork GwIP:%s\n\n", g_GwIp.get().c_str());
                return attempts;
            }
        }
        std::printf("main_SafeFork GwIP:%s\n\n", g_GwIp.get().c_str());
        SetBlinkLevel(0, 240);
        // A false result means a stop, which leaves at once without switching the wireless mode or
        // setting the flag.
        if (!runtime_Pause(kBlinkHalf)) return attempts;
        SetBlinkLevel(1, 255);
        if (!runtime_Pause(kBlinkHalf)) return attempts;
        // This is tested after the blink, so a caller that does not want to wait still gets one
        // attempt and one full blink before the board becomes an access point.
        if (IsNotBroadcast || counter == kMaxLookUpAttempts) {
            canNotGetIPFlag = 1;
            SwitchWifiToAccessPoint();
            return attempts;
        }
        // Checked once, after about 12 seconds of blinking. With no station network configured, or
        // with the name UplinkAp, the search ends here instead of running through all 46 attempts.
        if (counter == kSsidCheckAttempt) {
            std::string ssid = platform_BoardCommandLine(" uci get wireless.sta.ssid", 127);
            if (ssid.empty() || ssid == "UplinkAp") {
                canNotGetIPFlag = 1;
                MiniGwNightLightOnOffStatus = 0;
                SwitchWifiToAccessPoint();
                return attempts;
            }
        }
    }
}

// The counterpart of a look-up that gave up: success clears canNotGetIPFlag again. On failure the
// flag and the gateway id stay as they are.
int main_GetDHCPIP() {
    std::string ifName = InputIfName.get();
    if (broadcast_GetGWIP(ifName.empty() ? kDefaultIfName : ifName.c_str()) != 0) return -1;
    canNotGetIPFlag = 0;
    if (!ifName.empty()) AdoptMacAsGatewayId();
    return 0;
}

// Turns the result round: the look-up reports 0 for success, this returns 1. It tries the default
// interface even when another was named, and leaves canNotGetIPFlag and the gateway id alone.
int main_SafeForkCheckDHCP() { return broadcast_GetGWIP(kDefaultIfName) == 0 ? 1 : 0; }

namespace {
// The board's kind and image, its drivers, the timers, logs and settings.
void DetectBoard() {
    syslog(LOG_DEBUG, "[(Zzmain)main_SafeFork]...\n");
    std::puts("[(Zzmain)main_SafeFork]...\n");
    std::printf("[(Zzmain)main_SafeFork]lo_RomSize=%ld\n\n", Device_GetDiskInfo());

    // The flags come before the drivers because the choice below depends on them, as do
    // SetBlinkLevel and SwitchWifiToAccessPoint later. Moving them down would make a mini gateway
    // skip its GPIO set-up.
    GwType_MiniGW = main_GetGwTypeIsMiniGw();
    std::printf("[(Zzmain)main_SafeFork]main_safefork:GwType_MiniGW-%d\n\n", GwType_MiniGW.load());
    GwType_GWOVARO = main_GetGwTypeIsGwOVARO();
    std::printf("[(Zzmain)main_SafeFork]main_safefork:GwType_GWOVARO-%d\n\n", GwType_GWOVARO.load());
    GwType_GWZigbee = main_GetGwTypeIsZigbeeGw();
    std::printf("[(Zzmain)main_SafeFork]:GwType_GWZigbee=%d\n\n", GwType_GWZigbee.load());
    ZBGwImageType = main_GetGwImageType();
    std::printf("[(Zzmain)main_SafeFork]:ZBGwImageType-%d\n\n", ZBGwImageType.load());

    qzkOpenPWMDriver();
    if (GwType_MiniGW) {
        get_shm(init_shm());
        platform_GpioOpen();  // the MT76x8 GPIO block
    }
    Device_GWReadImageTypeInfoDat();
    start_CTimerManager(1000, 10);
    debuglog_OpenAll();
    automation_ClearWeather();
    read_config_file();
    WriteTextFile("/home/qdu/qzkDat/ZbGwAppVersion", RequestVersion.get(), false);
}

// The serial line to the coordinator, the Unix-domain server and the cloud key pair.
void OpenLinks(const char *commdev) {
    std::printf("[(Zzmain)main_SafeFork]else:mscom_open;CommDev=%s\n\n", commdev);
    // A failed open does not end the start. The descriptor stays -1, which poll ignores, so the
    // serial reader can still run and serve the UDP socket while the cloud switch is off.
    zbSoc_fd = mscomm_Open(commdev);
    if (zbSoc_fd == -1) {
        syslog(LOG_DEBUG, "[(Zzmain)main_SafeFork]mscom_open fail\n");
        std::puts("[(Zzmain)main_SafeFork]mscom_open fail");
        closelog();
    }
    std::puts("[(Zzmain)main_SafeFork]mscom_open success");

    if (UnixSocketSever_SocketBindListen() == -1) std::puts("[(Zzmain)main_SafeFork]UnixSocketSever_SocketBindListen fail");
    curlpost_RSACreateKey();
    curlpost_RSANToPkcs(PubPem);
}

// The record tables and what the automation keeps between runs.
void LoadTables() {
    Device_GWZBCoordReadImageTypeInfoDat();
    Logic_ReadSite();
    UnixSocketServer_GWRebootReadDriveCode();
    Scene_SceneExecRecordFromDB();

    OpenRecordTables();
    store_ClearSecurityUsers();
    // Placed before StartReaders and StartServers, so no local or cloud reader is running yet when
    // the transfer root is prepared.
    StartFileTransfer();
}

// The coordinator's first settings, then the serial and Unix-domain readers.
void StartReaders() {
    Device_PermitDeviceJoin_SPSend(0);
    Device_ZbGwSetPower_SPSend(0, 0, 2, static_cast<unsigned char>(ZbGwPowerDefault));
    // Records the level just sent, so the remembered power matches the coordinator's setting from
    // the start.
    ZbGwPower2 = ZbGwPowerDefault;
    recovery_coord_interface.init();

    // The socket is bound before the serial reader starts. With the cloud switch off that reader
    // waits without a time-out on the descriptors it saw when the pass began, so a socket bound
    // later would go unnoticed until serial input or a stop ended the wait.
    udpSocket_fd = UDPServer_SocketBind();
    if (udpSocket_fd == -1) std::puts("[(Zzmain)main_SafeFork]UDPServer_SocketBind fail");
    main_MscommReadPollThread();
    main_UdsServerReadPollThread();
    Device_GWZBCoordNormalReadImageTypeInfo();
}

// The gateway's address, identity and name; false when a stop came while looking.
bool FindAddress(int IsNotBroadcast) {
    // The attempt count is ignored on purpose of the flow: a gateway without an address still goes
    // on to start its servers, and only a stop ends the sequence here.
    main_AddressLookUp(IsNotBroadcast, broadcast_GetGWIP);
    if (runtime_StopRequested()) return false;

    std::printf("[(Zzmain)main_SafeFork]g_GWId:%s \n\n", g_GWId.get().c_str());
    std::printf("[(Zzmain)main_SafeFork]Mac:%s \n\n", main_HwAddrText().c_str());
    // Covers the default interface, for which the look-up adopts nothing. It must precede the name
    // below, which is built from the id.
    AdoptMacAsGatewayId();

    g_NicName.set(kDefaultIfName);
    main_GetGwName();
    std::printf("[(Zzmain)main]GwName:%s \n\n", g_GwName.get().c_str());
    // An empty or unreadable name file gets a generated name, for example Name-001122334455 for
    // the id 001122334455. It is written back, so the next start reads the same name even if the
    // id has changed.
    if (g_GwName.empty()) {
        g_GwName.set("Name-" + g_GWId.get());
        WriteTextFile("/home/qdu/qzkDat/ZbGwName", g_GwName.get(), false);
    }
    Device_GWZBCoordNormalReadImageTypeInfo();
    return true;
}

// Discovery, the join worker, the heartbeat to local clients, the broker and the cloud link.
void StartServers() {
    BroadcastSocket_fd = Broadcast_Init();
    // Without a discovery socket there is nothing to read, so the thread is not started and the
    // rest of the start goes on.
    if (BroadcastSocket_fd != -1) main_UdpBroadcastReadPollThread();

    Device_NewDeviceJoinHandleThread();
    UnixSocketServer_TimingPingHeartbeatToClientThread();
    if (MqttServer_SocketBindListen(1883) < 0) std::puts("[(Zzmain)main_SafeFork]MqttServer_SocketBindListen fail");
    // Started even when listening failed: a reader that finds no descriptors waits out the poll
    // time-out on each pass instead of spinning.
    main_MqttServerReadPollThread();

    // The same switch decides who reads the UDP socket. When it is 1 the serial reader leaves that
    // socket to the cloud reader, so this thread is needed for UDP as well as for the cloud link.
    if (g_IfQuenvaleSystem == 1) {
        main_MqttClientReadPollThread();
        MqttClient_TimingSendHeartbeatThread();
        MqttClient_HttpsLoginAndMqttLoginThread();
    }
}

// The gateway's place among gateways, the devices' state read back, automation and the driver; false on a stop.
bool AnnounceAndSettle() {
    if (!runtime_Pause(kOneSecond)) return false;
    Device_GWZBCoordRebootReadImageTypeInfo();
    // A zigbee board looks for a master among the gateways on the network; any other board
    // declares itself master and loads the lists. Either way the question is settled before the
    // held commands are released.
    if (GwType_GWZigbee) {
        broacdast_DiscoverMasterGW();
    } else {
        g_IfMasterGw = 1;
        main_GWLoadDBList();
    }
    // The master's tables are loaded now, or this gateway does not load them: what waited for them runs.
    commands_ReleaseMasterTableCommands();

    Device_GetGWinfo(0);
    Device_GWRebootGetDeviceNecessaryAttributesMain();
    if (!runtime_Pause(kOneSecond)) return false;
    Scene_GWRebootSceneActionDeviceStatus();
    Logic_TimingCheckLogicActionsIsOKThread();

    // The driver is initialised before its handler thread starts, so the handler never runs ahead
    // of the set-up.
    driver_interface.init();
    StartThread("Driver_Handler", 0, driver_interface.handler);

    // The wait grows with the number of devices, giving each its interval to answer: 20 devices at
    // an interval of 100 would wait 2000 milliseconds. With no devices it is zero. The cast makes
    // the product a long.
    if (!runtime_Pause(std::chrono::milliseconds(static_cast<long>(g_ZigbeeNum) * GWREBOOT_GETDEVSTATUS_INTERNAL_TIME))) {
        return false;
    }

    unsigned char heartbeat = 1;
    Device_GWPassthroughDataToCoord_SPsend(0, 0, 23, &heartbeat, 1);
    if (!GwType_GWZigbee) {
        unsigned char heartbeatTime = 80;
        Device_GWPassthroughDataToCoord_SPsend(0, 0, 25, &heartbeatTime, 1);
        std::printf("[(Zzmain)main]zbcoord HeartbeatTime=%d\n\n", heartbeatTime);
    }
    curlpost_GWRebootDataToCloudSwitchThread();
    return true;
}

// LEDs, time to the devices, the start's records and the thing-model bridge; false on a stop.
bool FinishStart() {
    Device_GWZBCoordLEDControl_SPSend(GwType_MiniGW ? 0 : 1);
    Device_GWZBCoordCloseAllLedFromDB();
    Device_SyncUTCTimeToAllDevice();
    if (!GwType_GWZigbee) QuvixDevice_UserIpcCustomGatewayTimeGet();

    const char *loop = "main:while(1)";
    debuglog_TmpZbGwDebugZbGwDebugLog(loop, "", 0);
    // Only whether a station key is set matters later; the key itself is not kept.
    g_WifiStationKeySet = platform_BoardCommandLine(" uci get wireless.sta.key", 127).empty() ? 0 : 1;

    main_CheckGwIfConnectBaiduOk("[(Zzmain)main_SafeFork]");
    Bind_ReadcontrolledSid();
    debuglog_TmpZbGwDebugZbGwDebugLog(g_Version, "", 0);
    WriteTextFile("/home/qdu/qzkDat/ZbVersion.txt", std::string(g_Version) + "\n", false);
    debuglog_EtcQzkdatZbCoordinatorDebugLog("zigbee driver start...", 0);
    {
        char date[64];
        time_t now = platform_Time();
        struct tm t = platform_LocalTime(now);
        std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Z %Y\n", &t);
        // Appended, not replaced, so the file collects one line for each start that gets this far.
        WriteTextFile("/tmp/time.txt", date, true);
    }
    // Two separate pauses, and the second is skipped when a stop ends the first.
    if (!runtime_Pause(kOneSecond) || !runtime_Pause(kOneSecond)) return false;

    if (g_IfRebootGetDeviceAttrValueStatus == 1) Device_GWRebootGetDeviceNecessaryAttributesThread();

    g_MqttClientId.set(g_GWId.get());
    macMark.set(g_GWId.get());
    // The bridge has its own start; it runs once the product tables and the device list are loaded.
    if (thing_BridgeEnabled()) ZBDriver_Init();
    return true;
}
}  // namespace

void main_SafeFork(const char *commdev, int IsNotBroadcast) {
    // Clients reach the Unix-domain server and the broker before the master's tables load: until then the
    // requests that use them wait.
    commands_HoldMasterTableCommands();
    // The order of the stages is a dependency chain: flags, then links, then tables, then readers,
    // then the address and the servers that need it. The early returns clean up nothing, because
    // main_Entry joins the threads and closes the descriptors for them.
    DetectBoard();
    OpenLinks(commdev);
    LoadTables();
    StartReaders();
    if (!FindAddress(IsNotBroadcast)) return;
    StartServers();
    if (!AnnounceAndSettle() || !FinishStart()) return;
    std::puts("[(Zzmain)main_SafeFork]main:while(1)");
    main_SupervisionLoop();
}
