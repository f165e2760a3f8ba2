// The coordinator's serial boot loader: firmware and NV writes in 128-byte blocks and the NV read-back of a
// CC2538-class chip, and the MG21 loader's menu up to its XMODEM mode. The readers run on the serial reader thread
// in run modes 1 to 3; one watchdog thread per transfer ends a transfer that stalls. One transfer at a time.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Boot-loader frame: FE, LEN, CMD0, CMD1, LEN payload bytes, FCS (XOR of LEN .. last payload byte).
constexpr unsigned char kSblCmd0 = 0x4D;
constexpr unsigned char kSblEnterCmdline = 0x10;
constexpr unsigned char kSblHandshake = 0x04;
constexpr unsigned char kSblWrite = 0x01;
constexpr unsigned char kSblRead = 0x02;
constexpr unsigned char kSblExecute = 0x03;
constexpr int kSblBlockSize = 128;
constexpr uint32_t kSblFirmwareStart = 0x200000;
constexpr uint32_t kSblNvStart = 0x279800;
constexpr uint32_t kSblNvEnd = 0x27F800;  // one past the last NV byte

extern std::atomic<int> zbSocSblState;  // 0 idle, 1 waiting for the handshake reply, 2 blocks, 4 execute sent
extern std::atomic<uint32_t> zbSocCurrentImageBlockAddress;
extern std::atomic<int> IsGetSblHandshake;
extern std::atomic<int> WriteNum;       // byte count of the last read request
extern std::atomic<int> SaveNvResult;   // last NV backup: 0 done, 1 file not created, 2 failed; -1 before any
// MG21 boot-loader phase: 0 boot-loader menu, 1 XMODEM transfer.
extern std::atomic<int> MG21CoordUboot_Mode;

// Writes the XOR of msg[1 .. size-2] into msg[size-1].
void calcFcs(unsigned char *msg, int size);
// A gateway boot-loader frame of the command and payload (payload_len <= 255), written with mscomm_WriteUboot.
void mscomm_ZBCoordUboot_SPsend(unsigned char cmd, const unsigned char *payload, int payload_len);
void mscomm_ZBCoordEnterCmdlineMode();
void mscomm_ZBCoordHandshake();
void mscomm_ZBCoordExecuteImage();
// buf: address (4, LE), count (4, LE), data; size is the whole payload.
void mscomm_ZBCoordWriteBOMBlockingSend(const unsigned char *buf, int size);
void mscomm_ZBCoordReadNVBlockingSend(uint32_t address, uint32_t count);
// The handshake frame to a microcontroller behind a Unix-socket driver client.
void mscomm_MsZbHandshak2(int SocketFd);

// 0, or 255 when the image cannot be opened; state 1.
int mscomm_OpenZBCoordHttpsDownloadFile(const char *filename);
// 0, or 255 when the NV backup file cannot be created (SaveNvResult 1); state 1. Created owner-only.
int mscomm_ZBCoordCreatNVImage(const char *filename);
// Start address by run mode (1, 2: NV; 3: firmware); clears IsGetSblHandshake.
void mscomm_ZBCoordSetROMAddr();

// Readers of run modes 1 to 3.
void mscomm_ReadInUboot2538();
void mscomm_ReadInUbootMG21();
void mscomm_ReadInUbootMG21Xmodem();
// Readers for a coordinator whose chip is not known yet.
void mscomm_ZBCoordRxHandleInUboot_Default();
void mscomm_checkZBCoordIsReboot();

// Step machines, fed one received frame (from CMD0 to FCS, len bytes; the status at [2] when LEN > 0) at a time.
// A null rpcBuff asks the write step to send the current block again (watchdog).
void mscomm_ZBCoordWriteROMBlocking(const unsigned char *rpcBuff, uint32_t Addr_WriteHead, int len = 0);
void mscomm_ZBCoordReadNVBlocking(const unsigned char *rpcBuff, int rpcBuffLen);
// Start the watchdog thread of a write (run mode 2 or 3) or NV read (run mode 1); false when it could not start.
bool mscomm_ZBCoordWriteROMBlockingThread();
bool mscomm_ZBCoordReadNVBlockingThread();

// Forget the coordinator's firmware and application versions so that they are asked again.
void coord_ForgetCoordVersions();
