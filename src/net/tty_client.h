// Client of the local tty server "UdsTTYServer" for two serial ports (0 and 1): one Unix datagram socket per
// port, bound to the port's own path, sending to the server's path. Nothing starts it but ttyClient_Init.
// One receive task (joined at the daemon's stop; ttyClient_Deinit ends it earlier) serves every port; callbacks
// run on it under the client's lock, so a callback must not open or close ports.
#pragma once
#include <sys/un.h>

// Called with the data of each datagram received on the port.
using ttyClientCallback = void (*)(unsigned char *buffer, int len);

struct udsttyHandle;
using udsttyCallback = void (*)(udsttyHandle *handle, unsigned char *buffer, int len);

struct udsttyHandle {
    int socket = -1;
    sockaddr_un snd{};  // the server's address
    sockaddr_un rcv{};  // this port's own address, bound
    udsttyCallback callback = nullptr;
    udsttyHandle *next = nullptr;  // the list owns every record; changed under its lock
};

struct ttyClient {
    int enable = 0;  // 1 when open
    udsttyHandle *handle = nullptr;
    ttyClientCallback callback = nullptr;
};

// Clears both ports and starts the receive task: 0, or -1 when the task could not start.
int ttyClient_Init();
// 0, or -1 when the tty server is not running (exactly once), the port is not 0 or 1, or its socket failed.
int ttyClient_Open(int port, ttyClientCallback callback);
// The bytes sent, or -1 for a port that is not open.
int ttyClient_Send(int port, unsigned char *buffer, int len);
// Sends the 15-byte line-setting message of the port; the line parameters do not change it.
void ttyClient_SetBaudrate(int port, int baudrate, int startbit, int databit, int verify, int stopbit);
void ttyClient_Recv(udsttyHandle *handle, unsigned char *buffer, int len);
// 0 when exactly one tty server runs.
int ttyClient_DetectServer();
// Running processes whose name holds the last path component of proc, minus 1; -2 when that cannot be told.
int ProgressDetect(const char *proc);
void ttyClient_Deinit();

int UdsttyClient_Init();
udsttyHandle *UdsttyClient_Create(const char *Rpath, const char *Spath, udsttyCallback callback);
int UdsttyClient_Write(udsttyHandle *handle, unsigned char *buffer, int len);
void UdsttyClient_Deinit();
