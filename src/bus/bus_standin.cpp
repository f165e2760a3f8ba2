/*
 * Gives an orderly stop one call that closes the servers and links in sequence.
 */
#include "bus/bus_standin.h"
#include "net/tcp_app_server.h"

#include "runtime/debuglog.h"
#include "runtime/standin.h"

void bus_CloseServers() {
    MqttServer_Shutdown();
    UnixSocketSever_Shutdown();
    UDPServer_Close();
    ZTcpServer_Shutdown();
    broadcast_Close();
    MultipleGWTCPClient_Close();
}

