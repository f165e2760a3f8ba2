// Firmware upgrade of a microcontroller served by a host process that logs in to the Unix-domain server as a
// virtual driver: the host is restarted, and once it is back the image goes through it block by block in the
// serial boot-loader frames, carried in Unix-socket frames with id 6. One upgrade at a time for the process.
#pragma once
#include <atomic>
#include <cstddef>

#include "runtime/shared_text.h"

struct UnixSocketRecord_t;
struct cJSON;

extern SharedText<256> G_SlaveOTAImage;  // "ImagePath/ImageName" of the last request
extern std::atomic<int> G_DriveCode;     // driver code of the host named by the last request

// Command 504: "Data" {"ImageName", "ImagePath", "DriveCode"}; results on "VirtualDrive/Upgrade_Respon".
void UnixSocketServer_STM32VirtualDriverUpdate(int clinetFd, cJSON *Data);
// Command 508: restarts the host and repeats the boot-loader handshake without an image.
void UnixSocketServer_STM32VirtualDriverReboot(int clinetFd, cJSON *Data);
// Command 509: accepted, does nothing.
void UnixSocketServer_STM32VirtualDriverReadAMSStatus(int clinetFd, cJSON *Data);

// Every id-6 frame of the Unix-domain server; rpcBuff points at command byte 0 of the boot-loader frame and
// holds rpcBuffLen bytes.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRxHandle(unsigned char *rpcBuff, size_t rpcBuffLen,
                                                                   UnixSocketRecord_t *SocketRecord);
// The state machine, per answer of the co-processor.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx(unsigned char *rpcBuff, size_t rpcBuffLen,
                                                             unsigned int Addr_WriteHead,
                                                             UnixSocketRecord_t *SocketRecord);
// A boot-loader frame (FE, length, 0x4D, cmd, payload, XOR check) to the client; bytes written, or -1.
int UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSend(unsigned char cmd, unsigned char *payload,
                                                                      unsigned char payload_len, int clientFd);
// Any boot-loader frame as a Unix-socket frame F8 06, length (2, low first), frame; bytes written, or -1.
int UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData(const unsigned char *buf, int len,
                                                                          int SocketFd);
// Result report: Data_ID 504 to every client and the matching text to the thing-model host.
void UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeRsp(int DeviceCode, int Result, int Percent);
