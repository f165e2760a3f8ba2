#include "bus/bus_standin.h"

#include "coord/gw_identity.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"
#include "runtime/start_sequence.h"

int udpSocket_fd = -1;
int BroadcastSocket_fd = -1;

void MqttClientServerUnixSocketServer_PublishMessage(int, char *, int, char *Theme, unsigned short Theme_length,
                                                     unsigned char) {
    Myprintf("[(standin)MqttClientServerUnixSocketServer_PublishMessage]no clients yet, topic %.*s dropped\n",
             static_cast<int>(Theme_length), Theme ? Theme : "");
}

int UnixSocketSever_SocketBindListen() {
    standin_Skipped(__func__);
    return -1;
}
void UnixSocketServer_GWRebootReadDriveCode() { standin_Skipped(__func__); }
void UnixSocketServer_TimingPingHeartbeatToClientThread() { standin_Skipped(__func__); }
int UDPServer_SocketBind() {
    standin_Skipped(__func__);
    return -1;
}
int Broadcast_Init() {
    standin_Skipped(__func__);
    return -1;
}

void broacdast_DiscoverMasterGW() {
    // Without a home id the election ends at once: the gateway stays master and keeps its lists unloaded.
    if (g_HomeIdChar.empty()) return;
    // No other gateway can answer until discovery is built, so this one is the master of its home.
    standin_Skipped(__func__);
    g_IfMasterGw = 1;
    main_GWLoadDBList();
}

int MqttServer_SocketBindListen(int) {
    standin_Skipped(__func__);
    return -1;
}

void bus_CloseServers() {}

MultipleGWTCPServerRecord_St *MultipleGWTCPServer_GetRecordInfoByGwId(char *) { return nullptr; }
void MultipleGWTCPServer_SendHexData(int, unsigned char *, int) { standin_Skipped(__func__); }
void MultipleGWTCPClient_SendHexData(unsigned char *, int) {}  // no master link: nothing to forward to
int UnixSocketServer_SendZbCoordMscommData(char *, int, int) {
    standin_Skipped(__func__);
    return -1;
}
void UDPServer_SocketRevCb() { standin_Skipped(__func__); }
void broadcast_SocketRevCb() { standin_Skipped(__func__); }
int UnixSocketSever_GetUnixSocketClientNum() { return -1; }
void UnixSocketSever_GetUnixSocketClientFdsPoint(int *, int) {}
void UnixsocketServer_Read(int, int) { standin_Skipped(__func__); }
int MqttServer_GetMqttClientsNum() { return -1; }
void MqttServer_GetClientRecord(int *, int) {}
void MqttServer_PollReventHandle(int, int) { standin_Skipped(__func__); }
