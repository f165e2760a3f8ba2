// XMODEM-CRC transfer of a firmware image to the EFR32MG21 coordinator's boot loader. The reader side runs on the
// serial reader thread once the loader is in its XMODEM mode; a watchdog thread ends a transfer that stalls.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kXmodemBlockSize = 128;
constexpr int kXmodemFrameSize = 133;  // SOH, number, complement, data, CRC high, CRC low
constexpr unsigned char kXmodemSoh = 0x01;
constexpr unsigned char kXmodemEot = 0x04;
constexpr unsigned char kXmodemAck = 0x06;
constexpr unsigned char kXmodemNak = 0x15;
constexpr unsigned char kXmodemCan = 0x18;
constexpr unsigned char kXmodemPad = 0x1A;
constexpr unsigned char kXmodemLoaderReboot = 0x32;

extern std::atomic<int> block_num;      // blocks still to send; negative once the EOT went out
extern std::atomic<int> block_total;
extern std::atomic<uint8_t> DataBlockSeq;
extern std::atomic<int> percentCount;   // acknowledgements received

// CRC-16/XMODEM, one byte at a time.
uint16_t Xmodem_CommonCrc16(unsigned char newByte, uint16_t prevResult);
uint16_t Xmodem_Crc16(const unsigned char *data, size_t len);
// The 133-byte block of number seq over 128 data bytes.
void Xmodem_BuildBlock(unsigned char seq, const unsigned char *data, unsigned char *out);

// 0 once the image is loaded and the watchdog runs; -1 otherwise (a loaded transfer is abandoned).
int Xmodem_ZBCoordMG21OpenImageFile(const char *FilePathName);
void Xmodem_ZBCoordMG21ReadSerialData();
void Xmodem_SendImageDataBlock();
void Xmodem_ZBCoordMG21OpenImageFileThread(unsigned generation);
