// The Unix-domain socket server "/tmp/UNIX.domain": what the command bus calls of it.
#pragma once

// Sends one JSON frame (id 5) to every client logged in as an app; 0 when there is none.
int UnixSocketServer_SendJSONDataToAllUdsClient(const char *buf, int len);
// Sends one JSON frame (id 5) to one client.
int UnixSocketServer_SendJSONDataToUdsClient(const char *buf, int len, int SocketFd);
