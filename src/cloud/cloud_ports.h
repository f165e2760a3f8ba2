// What the cloud link needs from the floors above it (the command dispatcher, the start-up's address look-up).
// daemon/ fills the ports at start-up before any cloud thread runs; tests fill them with recorders.
#pragma once
#include <string>

struct cJSON;

struct CloudPorts {
    // The local command dispatcher: one request text (NUL-terminated) of a client (the cloud socket, or 0).
    void (*dispatch)(int clientFd, char *text, int length);
    // The error reply {"Data_ID":404,"Data":{"Error":code}} to that client.
    void (*sendError)(int clientFd, int code);
    // A request as text with every secret value masked, for the logs and the debug mirror.
    std::string (*maskedText)(const cJSON *request, bool formatted);
    // Looks the gateway's address up again (0 found, -1 not).
    int (*lookUpAddress)();
    // Reboots the gateway for the reason given (it announces the reboot and closes the links first).
    void (*reboot)(const char *reason);
};
const CloudPorts &cloud_Ports();
// Replaces the ports; returns the previous ones.
CloudPorts cloud_SetPorts(const CloudPorts &ports);
