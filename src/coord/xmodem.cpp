/*
 * Feeds a firmware image to the coordinator's loader block by block, each step driven by a byte
 * the loader sends back. Opening a file loads and pads it in memory, sets the counters and starts
 * a watchdog; then C asks for the first block and an ACK for the next, until an EOT and a reboot
 * command close the transfer. Opener, reader and watchdog share the image, its offset and the
 * counters under sMutex, and an empty image means that no transfer is loaded.
 */
#include "coord/xmodem.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "coord/coord_bootloader.h"
#include "coord/mscomm.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

using namespace std::chrono_literals;

std::atomic<int> block_num{0};
std::atomic<int> block_total{0};
std::atomic<uint8_t> DataBlockSeq{0};
std::atomic<int> percentCount{0};

namespace {
constexpr char kLogTag[] = "xmdem";
constexpr int kMaxStalls = 6;
constexpr int kMaxPasses = 501;

// Guards the image and the transfer counters: an ending on one side is seen by the other before it touches the
// image again.
std::mutex sMutex;
std::vector<unsigned char> p_ZbImageFile;
size_t p_temp = 0;  // offset of the next block
unsigned sGeneration = 0;  // one per loaded image, so an old watchdog leaves a newer transfer alone
// Last percentage sent up; starting at 1, no multiple of ten, lets a first value of 0 through.
int sLastPercent = 1;

void WriteByte(unsigned char b) { mscomm_Write(&b, 1); }

// sMutex held.
void Release() {
    p_ZbImageFile.clear();
    p_ZbImageFile.shrink_to_fit();
    p_temp = 0;
}

// sMutex held. The end every side shares: normal frames again, versions asked anew.
void BackToNormal() {
    MG21CoordUboot_Mode = 0;
    g_GwRunMode = 0;
    coord_ForgetCoordVersions();
}

// sMutex held.
void Fail() {
    Release();
    // Zero rather than a negative count, with the image gone, keeps the watchdog from logging a
    // completed upgrade.
    block_num = 0;
    percentCount = 0;
    SendUpDateResult(0, 502, 3, 1);
    BackToNormal();
}

// sMutex held.
void SendBlockLocked() {
    // Without an image, or past its end, nothing is sent and the sequence number stays as it is.
    if (p_ZbImageFile.empty() || p_temp + kXmodemBlockSize > p_ZbImageFile.size()) return;
    // Incremented before use: after the reset to 0 the first block is number 1, and the byte wraps
    // from 255 to 0 on long images.
    DataBlockSeq = static_cast<uint8_t>(DataBlockSeq + 1);
    unsigned char frame[kXmodemFrameSize];
    Xmodem_BuildBlock(DataBlockSeq, p_ZbImageFile.data() + p_temp, frame);
    p_temp += kXmodemBlockSize;
    mscomm_Write(frame, kXmodemFrameSize);
    Myprintf("[(xmdem)Xmodem_SendImageDataBlock]block_num=%d\n", block_num.load());
}

std::string Remark(const char *fn, const char *key, int value, const char *remark) {
    char text[192];
    std::snprintf(text, sizeof text, "{\"%s\":{\"%s\":%d,\"remark\":\"%s\"}}", fn, key, value, remark);
    return text;
}

std::string WatchText(int temp, int num, const char *remark) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"Xmodem_ZBCoordMG21OpenImageFileThread\":{\"block_numTemp\":%d,\"block_num\":%d,"
                  "\"Remark\":\"%s\"}}",
                  temp, num, remark);
    return text;
}

}  // namespace

// XORs the byte into the high half, then shifts out eight bits, applying the polynomial 0x1021
// whenever a 1 leaves the top. Byte 0x01 on a CRC of 0 starts as 0x0100, reaches 0x8000 after
// seven shifts and 0x1021 after the eighth.
uint16_t Xmodem_CommonCrc16(unsigned char newByte, uint16_t prevResult) {
    uint16_t crc = static_cast<uint16_t>(prevResult ^ (static_cast<uint16_t>(newByte) << 8));
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    return crc;
}

uint16_t Xmodem_Crc16(const unsigned char *data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) crc = Xmodem_CommonCrc16(data[i], crc);
    return crc;
}

// data must hold 128 bytes and out 133. Number 1 gets the complement 254; the CRC covers the data
// alone and goes high byte first.
void Xmodem_BuildBlock(unsigned char seq, const unsigned char *data, unsigned char *out) {
    out[0] = kXmodemSoh;
    out[1] = seq;
    out[2] = static_cast<unsigned char>(255 - seq);
    for (int i = 0; i < kXmodemBlockSize; ++i) out[3 + i] = data[i];
    const uint16_t crc = Xmodem_Crc16(data, kXmodemBlockSize);
    out[131] = static_cast<unsigned char>(crc >> 8);
    out[132] = static_cast<unsigned char>(crc);
}

int Xmodem_ZBCoordMG21OpenImageFile(const char *FilePathName) {
    MYPRINTF("...\n");
    unsigned generation;
    int blocks;
    {
        std::lock_guard<std::mutex> lock(sMutex);
        DataBlockSeq = 0;
        // A call during a transfer only cancels it and does not load the new file; a later call
        // can. The cancelled transfer's watchdog finds the image empty and leaves.
        if (block_num >= 1) {
            Release();
            block_num = 0;
            percentCount = 0;
            BackToNormal();
            return -1;
        }
        FILE *f = FilePathName ? std::fopen(FilePathName, "rb") : nullptr;
        if (f == nullptr) return -1;
        long size = -1;
        if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
        if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
            Myprintf("ftell ZbImageFile failed\n");
            std::fclose(f);
            return -1;
        }
        // Rounds up to whole blocks: 300 bytes give (300 + 127) / 128 = 3 blocks, a 384-byte
        // buffer whose last 84 bytes are padding. An empty file gives 0 blocks and is refused
        // below.
        blocks = static_cast<int>((size + kXmodemBlockSize - 1) / kXmodemBlockSize);
        p_ZbImageFile.assign(static_cast<size_t>(blocks) * kXmodemBlockSize, kXmodemPad);
        const size_t got = blocks ? std::fread(p_ZbImageFile.data(), 1, static_cast<size_t>(size), f) : 0;
        std::fclose(f);
        if (got == 0) {
            Myprintf("ret=%d\n", static_cast<int>(got));
            Release();
            return -1;
        }
        // Only what was read counts as image; the rest of its last block is padding.
        std::fill(p_ZbImageFile.begin() + static_cast<long>(got), p_ZbImageFile.end(), kXmodemPad);
        block_num = blocks;
        block_total = blocks;
        p_temp = 0;
        // Copied out under the lock, so the watchdog stays tied to this image even if another is
        // loaded before it starts.
        generation = ++sGeneration;
    }
    char text[96];
    std::snprintf(text, sizeof text, "{\"Xmodem_ZBCoordMG21OpenImageFile\":{\"block_num\":%d}}", blocks);
    bus_Debug(text, DebugGate::Always, 0);
    MYPRINTF("block_num=%d\n", blocks);
    if (!runtime_StartThread("Xmodem_ZBCoordMG21OpenImageFileThread", 0,
                             [generation] { Xmodem_ZBCoordMG21OpenImageFileThread(generation); }))
        Myprintf("create thread fail\n");
    runtime_Pause(50ms);
    return 0;
}

void Xmodem_SendImageDataBlock() {
    std::lock_guard<std::mutex> lock(sMutex);
    SendBlockLocked();
}

void Xmodem_ZBCoordMG21ReadSerialData() {
    unsigned char buf[1024];
    const int fd = serialPortFd;
    // Read before taking sMutex, so a read that waits cannot hold up the watchdog.
    ssize_t n = fd >= 0 ? ::read(fd, buf, sizeof buf) : -1;
    if (n <= 0) {
        Myprintf("read xmodem data failed\n");
        return;
    }
    std::lock_guard<std::mutex> lock(sMutex);
    if (block_num == 0) {
        if (p_ZbImageFile.empty()) return;  // nothing loaded: no EOT to send
        // The last block has gone out. At -1 this branch is not entered again, and the next ACK
        // reaches the closing steps below.
        block_num = -1;
        Myprintf("block_num == 0\n");
        WriteByte(kXmodemEot);
        bus_Debug(Remark("Xmodem_ZBCoordMG21ReadSerialData", "block_num==0", block_num, "Send EOT"),
                  DebugGate::Always, 0);
        return;
    }
    const char *fn = "Xmodem_ZBCoordMG21ReadSerialData";
    // With 3 blocks, C leaves block_num at 2 and sends block 1; two ACKs leave 1 and 0 and send
    // blocks 2 and 3; the next answer brings the EOT and -1, and the EOT's ACK gives -2 and ends
    // the transfer.
    switch (buf[0]) {
    case 'C':
        Myprintf("recv C\n");
        if (p_ZbImageFile.empty()) return;
        --block_num;
        SendBlockLocked();
        break;
    case kXmodemAck: {
        Myprintf("ACK\n");
        if (p_ZbImageFile.empty()) return;
        --block_num;
        ++percentCount;
        // The ACK answered with the EOT is not counted but the EOT's own is, so 3 blocks still end
        // at 3 * 100 / 3 = 100.
        const int percent = block_total > 0 ? percentCount * 100 / block_total : 0;
        // Integer division repeats values: with 1000 blocks, ACKs 100 to 109 all give 10, and only
        // the first is reported.
        if (percent % 10 == 0 && percent != sLastPercent) {
            sLastPercent = percent;
            SendUpdatePercent(percent);
        }
        if (block_num >= 0) {
            SendBlockLocked();
            break;
        }
        Myprintf("block_num <= -1\n");
        WriteByte(kXmodemLoaderReboot);
        bus_Debug(Remark(fn, "block_num<=-1", block_num, "Send cmd=0x32 zbcoord reboot"), DebugGate::Always, 0);
        // block_num stays negative here: with the empty image it tells the watchdog that the
        // upgrade completed, and it lets the next open load a file.
        Release();
        SendUpDateResult(0, 502, 0, 1);
        percentCount = 0;
        BackToNormal();
        break;
    }
    case kXmodemNak:
        Myprintf("NAK\n");
        bus_Debug(Remark(fn, "block_num", block_num, "recv NAK"), DebugGate::Always, 0);
        break;
    case kXmodemSoh:
        Myprintf("SOH\n");
        bus_Debug(Remark(fn, "block_num", block_num, "recv SOH"), DebugGate::Always, 0);
        break;
    case kXmodemEot:
    case kXmodemCan:
        Myprintf(buf[0] == kXmodemEot ? "EOT\n" : "CAN\n");
        bus_Debug(Remark(fn, "block_num", block_num, buf[0] == kXmodemEot ? "recv EOT" : "recv CAN"),
                  DebugGate::Always, 0);
        if (p_ZbImageFile.empty()) return;
        Fail();
        break;
    default:
        break;
    }
}

void Xmodem_ZBCoordMG21OpenImageFileThread(unsigned generation) {
    Myprintf("Enter Xmodem_ZBCoordMG21OpenImageFileThread()\n");
    const char *fn = "Xmodem_ZBCoordMG21ReadSerialData";
    // The reader ends a transfer by releasing the image (after the EOT's acknowledgement on success); a newer image
    // belongs to its own watchdog. Either way this one only says how it ended.
    auto endedElsewhere = [generation] {
        if (generation != sGeneration) return true;
        if (!p_ZbImageFile.empty()) return false;
        if (block_num < 0) bus_Debug(WatchText(block_num, block_num, "upgrade complete"), DebugGate::Always, 0);
        return true;
    };
    int sample = 0;
    int stalls = 0;
    bool sampled = false;
    for (int pass = 0;;) {
        {
            std::lock_guard<std::mutex> lock(sMutex);
            if (endedElsewhere()) return;
            // sampled skips the first pass, when sample holds no real count yet. Later passes
            // compare with the count taken before the two-second pause.
            if (sampled && block_num == sample && ++stalls >= kMaxStalls) {
                bus_Debug(Remark(fn, "block_num", block_num, "upgrade fail,block_numTemp==block_num"),
                          DebugGate::Always, 0);
                Fail();
                return;
            }
            sample = block_num;
            sampled = true;
        }
        if (!runtime_Pause(2000ms)) return;
        std::lock_guard<std::mutex> lock(sMutex);
        if (endedElsewhere()) return;
        // Bounds the whole transfer even while blocks still move: the 501st pause ends after about
        // 501 * 2 s = 1002 s.
        if (++pass >= kMaxPasses) {
            bus_Debug(Remark(fn, "block_num", block_num, "Timeout"), DebugGate::Always, 0);
            Fail();
            return;
        }
        bus_Debug(WatchText(sample, block_num, "upgrading"), DebugGate::Always, 0);
    }
}
