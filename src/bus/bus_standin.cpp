#include "bus/bus_standin.h"
#include "bus/tcp_app_server.h"

#include "coord/gw_identity.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"
#include "runtime/start_sequence.h"

void bus_CloseServers() {
    MqttServer_Shutdown();
    UnixSocketSever_Shutdown();
    UDPServer_Close();
    ZTcpServer_Shutdown();
    broadcast_Close();
    MultipleGWTCPClient_Close();
}

