/*
 * Drives the coordinator's serial boot loader as a request and reply exchange in which a good
 * reply leads to the next request. A transfer begins by opening its file, which sets state 1, and
 * by setting the start address, which needs the run mode to be set already. The readers take one
 * frame off the port and pass it, by run mode, to the NV read or the write step machine. Both
 * machines work under sStepMutex, which also covers the files and the block buffer. A watchdog
 * thread repeats the current request on a stall and reports the failure when progress stays away.
 */
#include "coord/coord_bootloader.h"


#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bus/replies.h"
#include "coord/coord_ports.h"
#include "coord/coord_readout.h"
#include "coord/mscomm.h"
#include "coord/xmodem.h"
#include "runtime/bytes.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"

using namespace std::chrono_literals;

std::atomic<int> zbSocSblState{0};
// Atomic because the watchdog loop compares it between its pauses without holding sStepMutex.
std::atomic<uint32_t> zbSocCurrentImageBlockAddress{0};
std::atomic<int> IsGetSblHandshake{0};
std::atomic<int> WriteNum{0};
std::atomic<int> SaveNvResult{-1};
std::atomic<int> MG21CoordUboot_Mode{0};

namespace {
constexpr char kLogTag[] = "Zmscomm";
// Resends after a refused block: the first send plus five more, so the sixth refusal ends the
// write.
constexpr int kBlockRetries = 5;
constexpr int kMaxEmptyReads = 5;   // the 6th empty read abandons the frame
constexpr int kMaxFailedReads = 50; // the 51st failed read abandons it
// Bytes that count as 100 percent, which is 3840 blocks; the real image size is not consulted.
constexpr float kProgressSpan = 491520.0f;
constexpr int kMaxStalls = 4;

// Guards the block buffer, the image and NV files and the step machines: a watchdog's resend and a reply
// never interleave.
std::mutex sStepMutex;
FILE *zbSocSblImageFile = nullptr;
FILE *zbNVImageFile = nullptr;
std::array<unsigned char, 8 + kSblBlockSize> sBlock{};  // address, count, data
int sBlockRetries = kBlockRetries;
// Flash address of file offset 0; the watchdog subtracts it to find a block's place in the image.
uint32_t sWriteStart = kSblFirmwareStart;
// One per prepared transfer, so a watchdog of an ended transfer leaves the next one alone.
std::atomic<unsigned> sTransfer{0};
// Starts at a value that is not a multiple of ten, so the 0 percent of the first block is reported
// too.
int sLastPercent = 1;

// Returns 0 when there is nothing to read yet or a signal interrupted the call, and -1 for a real
// failure or a closed port, so that callers can give the two cases separate budgets.
ssize_t ReadSome(int fd, unsigned char *buf, size_t n) {
    if (fd < 0) return -1;
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return r;
}

// One boot-loader frame from the port, from CMD0 to FCS (LEN + 3 bytes); nullopt when none could be read.
std::optional<std::vector<unsigned char>> ReadLoaderFrame(bool pauses) {
    const int fd = serialPortFd;
    auto gap = [pauses] {
        if (pauses) std::this_thread::sleep_for(100us);
    };
    unsigned char sof = 0;
    gap();
    ssize_t n = ReadSome(fd, &sof, 1);
    gap();
    // A byte other than the start byte is consumed and dropped, so repeated calls step through
    // noise until they meet a frame.
    if (n != 1 || sof != 0xFE) return std::nullopt;
    unsigned char len = 0;
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, 10);  // the length byte follows its start byte
    gap();
    n = ReadSome(fd, &len, 1);
    gap();
    if (n != 1) return std::nullopt;
    // LEN counts the payload alone; CMD0, CMD1 and FCS add three. A returned frame therefore has
    // at least three bytes, and callers may index [0] and [1] unchecked.
    std::vector<unsigned char> buf(static_cast<size_t>(len) + 3);
    size_t got = 0;
    int empty = 0, failed = 0;
    // The two counters run over the whole frame and are not reset by progress. Both waits also
    // give up when runtime_WaitFor returns false.
    while (got < buf.size()) {
        gap();
        ssize_t r = ReadSome(fd, buf.data() + got, buf.size() - got);
        gap();
        if (r < 0) {
            if (++failed > kMaxFailedReads) return std::nullopt;
            if (!runtime_WaitFor(10ms)) return std::nullopt;
            continue;
        }
        if (r == 0) {
            if (++empty > kMaxEmptyReads) return std::nullopt;
            if (!runtime_WaitFor(100ms)) return std::nullopt;
            continue;
        }
        got += static_cast<size_t>(r);
    }
    return buf;
}

// Compares the low five bits of CMD0 and ignores the top three: 0x4D & 0x1F is 0x0D.
bool FromLoader(const std::vector<unsigned char> &f) { return (f[0] & 0x1F) == 0x0D; }

void CloseFile(FILE *&f) {
    if (f) std::fclose(f);
    f = nullptr;
}

// ---- write step (sStepMutex held) ----

void LoadBlock() {
    sBlockRetries = kBlockRetries;
    // Reads on from the current file position. Zero bytes, at the end of the image or without a
    // file, mean state 4, on which the caller sends the execute command instead of a block.
    const size_t n = zbSocSblImageFile ? std::fread(sBlock.data() + 8, 1, kSblBlockSize, zbSocSblImageFile) : 0;
    if (n == 0) {
        zbSocSblState = 4;
        return;
    }
    // The loader gets full blocks, so a short last one is padded with 0xFF: a 300-byte image ends
    // with 44 data bytes and 84 of padding.
    std::fill(sBlock.begin() + 8 + static_cast<long>(n), sBlock.end(), 0xFF);
    bytes_PutLe32(sBlock.data(), zbSocCurrentImageBlockAddress);
    bytes_PutLe32(sBlock.data() + 4, kSblBlockSize);
}

void SendBlock() {
    mscomm_ZBCoordWriteBOMBlockingSend(sBlock.data(), static_cast<int>(sBlock.size()));
    if (g_GwRunMode != 3) return;
    const float done = static_cast<float>(zbSocCurrentImageBlockAddress - sWriteStart);
    const int percent = static_cast<int>(done / kProgressSpan * 100.0f);
    // Many blocks share one percentage, hence the comparison with the last one sent. 10 percent is
    // first reached 49152 bytes in, after 384 blocks.
    if (percent % 10 == 0 && percent != sLastPercent) {
        sLastPercent = percent;
        SendUpdatePercent(percent);
    }
}

// Code 0 is success, 8 a block refused too often, 9 a refused execute and 10 a refused handshake,
// which ends the transfer without a result message. The caller holds sStepMutex.
void FinishWrite(int code) {
    // Must be read before the run mode is cleared below, since it selects command 501 or 502 and
    // the failure flag.
    const bool nvWrite = g_GwRunMode == 2;
    if (code != 10) {
        const int flag = code == 0 ? 0 : code == 9 ? 7 : (nvWrite ? 2 : 3);
        SendUpDateResult(0, nvWrite ? 501 : 502, flag, 1);
    }
    zbSocSblState = 0;
    g_GwRunMode = 0;
    CloseFile(zbSocSblImageFile);
}

// The failure a watchdog reports for a write in the current run mode.
void ReportWriteFailure() {
    if (g_GwRunMode == 3)
        SendUpDateResult(0, 502, 8, 1);
    else
        SendUpDateResult(0, 501, 2, 1);
}

// ---- read step (sStepMutex held) ----

void RequestNext() {
    // Kept in WriteNum for a resend and as the upper limit for the reply. The NV area is 0x6000
    // bytes, so full replies take 192 requests of 128.
    WriteNum = static_cast<int>(std::min<uint32_t>(kSblNvEnd - zbSocCurrentImageBlockAddress, kSblBlockSize));
    mscomm_ZBCoordReadNVBlockingSend(zbSocCurrentImageBlockAddress, static_cast<uint32_t>(WriteNum.load()));
}

void FinishRead(bool ok) {
    zbSocCurrentImageBlockAddress = kSblNvStart;
    // The dump counts only once it is on disk.
    if (zbNVImageFile && std::fclose(zbNVImageFile) != 0) ok = false;
    zbNVImageFile = nullptr;
    zbSocSblState = 0;
    mscomm_ZBCoordExecuteImage();
    g_GwRunMode = 0;
    SendUpDateResult(0, 500, ok ? 0 : 2, 1);
    // Stored last, so whoever sees the result finds the file closed and the run mode cleared.
    SaveNvResult = ok ? 0 : 2;
}

void SendCurrentReadAgain() {
    mscomm_ZBCoordReadNVBlockingSend(zbSocCurrentImageBlockAddress, static_cast<uint32_t>(WriteNum.load()));
}

// Common watchdog: every 5 s while the run mode lasts; resend on a stall, fail at the fourth or without handshake.
template <typename InMode, typename Resend, typename Fail>
void Watch(InMode inMode, Resend resend, Fail fail) {
    const unsigned transfer = sTransfer;
    uint32_t seen = zbSocCurrentImageBlockAddress;
    int stalls = 0;
    for (;;) {
        if (!runtime_Pause(5000ms)) return;
        if (!inMode() || transfer != sTransfer) return;
        // Without a handshake there is no block to repeat, so the transfer already fails at the
        // first wake-up.
        if (!IsGetSblHandshake) {
            fail();
            return;
        }
        const uint32_t addr = zbSocCurrentImageBlockAddress;
        // Progress restarts the count. Otherwise wake-ups one to three resend and the fourth
        // fails, roughly 20 s without progress plus the time the resends take.
        if (addr != seen || addr == 0) {
            seen = addr;
            stalls = 0;
            continue;
        }
        if (++stalls >= kMaxStalls) {
            fail();
            return;
        }
        resend();
    }
}

}  // namespace

void coord_ForgetCoordVersions() {
    ZbFwVersion = 0;
    g_ZigbeeAppVersion = 0;
}

// The start byte at msg[0] is left out of the sum. The bare handshake FE 00 4D 04 gives 00 ^ 4D ^
// 04 = 49.
void calcFcs(unsigned char *msg, int size) {
    if (msg == nullptr || size < 2) return;
    unsigned char x = 0;
    for (int i = 1; i < size - 1; ++i) x ^= msg[i];
    msg[size - 1] = x;
}

void mscomm_ZBCoordUboot_SPsend(unsigned char cmd, const unsigned char *payload, int payload_len) {
    // LEN is a single byte, so a longer payload cannot be framed; such a call sends nothing and
    // the caller is not told.
    if (payload_len < 0 || payload_len > 255 || (payload_len > 0 && payload == nullptr)) return;
    std::vector<unsigned char> f(static_cast<size_t>(payload_len) + 5);
    f[0] = 0xFE;
    f[1] = static_cast<unsigned char>(payload_len);
    f[2] = kSblCmd0;
    f[3] = cmd;
    std::copy(payload, payload + payload_len, f.begin() + 4);
    calcFcs(f.data(), static_cast<int>(f.size()));
    mscomm_WriteUboot(f.data(), static_cast<int>(f.size()));
}

void mscomm_ZBCoordEnterCmdlineMode() {
    MYPRINTF("...\n");
    mscomm_ZBCoordUboot_SPsend(kSblEnterCmdline, nullptr, 0);
}

void mscomm_ZBCoordHandshake() {
    MYPRINTF("...\n");
    mscomm_ZBCoordUboot_SPsend(kSblHandshake, nullptr, 0);
}

void mscomm_ZBCoordExecuteImage() { mscomm_ZBCoordUboot_SPsend(kSblExecute, nullptr, 0); }

void mscomm_ZBCoordWriteBOMBlockingSend(const unsigned char *buf, int size) {
    mscomm_ZBCoordUboot_SPsend(kSblWrite, buf, size);
}

void mscomm_ZBCoordReadNVBlockingSend(uint32_t address, uint32_t count) {
    unsigned char p[8];
    // Low byte first: 0x279800 goes out as 00 98 27 00.
    bytes_PutLe32(p, address);
    bytes_PutLe32(p + 4, count);
    mscomm_ZBCoordUboot_SPsend(kSblRead, p, 8);
}

void mscomm_MsZbHandshak2(int SocketFd) {
    static constexpr unsigned char kFrame[] = {0xFE, 0x00, kSblCmd0, kSblHandshake, 0x49};
    if (SocketFd < 0) return;
    // Carried to the microcontroller's host like every other boot-loader frame of its upgrade.
    COORD_UP(UnixSocketServer_STM32SerialPortVirtualDriver_UpgradeTx_BlockSendData, kFrame, sizeof kFrame, SocketFd);
}

int mscomm_OpenZBCoordHttpsDownloadFile(const char *filename) {
    if (filename == nullptr) return 255;
    std::lock_guard<std::mutex> lock(sStepMutex);
    CloseFile(zbSocSblImageFile);
    zbSocSblImageFile = std::fopen(filename, "rb");
    if (zbSocSblImageFile == nullptr) return 255;
    // Raised only after a successful open. It makes a watchdog of the previous transfer quit at
    // its next wake-up.
    ++sTransfer;
    zbSocSblState = 1;
    return 0;
}

int mscomm_ZBCoordCreatNVImage(const char *filename) {
    std::lock_guard<std::mutex> lock(sStepMutex);
    CloseFile(zbNVImageFile);
    // The dump holds the network keys: owner-only, and never through a link.
    int fd = filename ? ::open(filename, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    // The mode given to open applies only when the file is created; one that already exists keeps
    // its old permissions until this call.
    if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        zbNVImageFile = ::fdopen(fd, "wb");
        // A successful fdopen takes over the descriptor, and CloseFile then closes it; after a
        // failure it still belongs to this function.
        if (zbNVImageFile == nullptr) ::close(fd);
    }
    if (zbNVImageFile == nullptr) {
        SaveNvResult = 1;
        return 255;
    }
    ++sTransfer;
    zbSocSblState = 1;
    return 0;
}

// Run modes other than 1 to 3 leave the address as it was. Clearing the handshake flag lets the
// watchdog tell whether this transfer got its reply.
void mscomm_ZBCoordSetROMAddr() {
    const int mode = g_GwRunMode;
    if (mode == 1 || mode == 2) zbSocCurrentImageBlockAddress = kSblNvStart;
    else if (mode == 3) zbSocCurrentImageBlockAddress = kSblFirmwareStart;
    IsGetSblHandshake = 0;
}

// For a 300-byte image, 0x84 triggers the block at 0x200000, two 0x81 replies those at 0x200080
// and 0x200100, and a third finds the file at its end and sends execute; 0x83 with status 0 then
// reports success.
void mscomm_ZBCoordWriteROMBlocking(const unsigned char *rpcBuff, uint32_t Addr_WriteHead, int len) {
    if (rpcBuff == nullptr) {
        // Watchdog: the current block again from its place in the image, after the loader had time to recover.
        uint32_t addr;
        {
            std::lock_guard<std::mutex> lock(sStepMutex);
            if (zbSocSblState != 2 || zbSocSblImageFile == nullptr) return;
            addr = zbSocCurrentImageBlockAddress;
            // Block 0x200100 of a firmware write lies at file offset 256. The read that follows
            // leaves the position just behind the block, where the next LoadBlock has to continue.
            if (std::fseek(zbSocSblImageFile, static_cast<long>(addr - sWriteStart), SEEK_SET) != 0) return;
            const size_t n = std::fread(sBlock.data() + 8, 1, kSblBlockSize, zbSocSblImageFile);
            std::fill(sBlock.begin() + 8 + static_cast<long>(n), sBlock.end(), 0xFF);
            bytes_PutLe32(sBlock.data(), addr);
            bytes_PutLe32(sBlock.data() + 4, kSblBlockSize);
        }
        // Runs without the lock, so replies are still handled during the wait; state and address
        // are therefore checked again afterwards.
        if (!runtime_Pause(3000ms)) return;
        std::lock_guard<std::mutex> lock(sStepMutex);
        // A reply that moved the transfer on meanwhile has sent its own block.
        if (zbSocSblState == 2 && zbSocCurrentImageBlockAddress == addr && zbSocSblImageFile)
            mscomm_ZBCoordWriteBOMBlockingSend(sBlock.data(), static_cast<int>(sBlock.size()));
        return;
    }
    if (len < 4) return;  // LEN 0: no status byte
    std::lock_guard<std::mutex> lock(sStepMutex);
    // A reply carries its command with the top bit set: 0x04 is answered by 0x84, 0x01 by 0x81 and
    // 0x03 by 0x83.
    const unsigned char reply = rpcBuff[1];
    const unsigned char status = rpcBuff[2];
    int code = -1;
    const int state = zbSocSblState;
    if (state == 1 && reply == 0x84) {
        if (status != 0) {
            code = 10;
        } else {
            zbSocSblState = 2;
            sWriteStart = Addr_WriteHead;
            zbSocCurrentImageBlockAddress = Addr_WriteHead;
            IsGetSblHandshake = 1;
            LoadBlock();
        }
    } else if (state == 2 && reply == 0x81) {
        if (status == 0) {
            // Advances before LoadBlock, which writes the address into the new block and renews
            // the retry count.
            zbSocCurrentImageBlockAddress += kSblBlockSize;
            LoadBlock();
        } else if (sBlockRetries == 0) {
            code = 8;
        } else {
            // Neither sBlock nor the state changes, so SendBlock below repeats the same block.
            --sBlockRetries;
        }
    } else if (state == 4 && reply == 0x83) {
        code = status == 0 ? 0 : 9;
    } else {
        return;
    }
    if (code >= 0) {
        FinishWrite(code);
        return;
    }
    if (zbSocSblState == 2) {
        SendBlock();
    } else if (zbSocSblState == 4) {
        // Reached once, right after the last block was accepted. The versions are dropped because
        // the chip may now run another image.
        mscomm_ZBCoordExecuteImage();
        coord_ForgetCoordVersions();
    }
}

void mscomm_ZBCoordReadNVBlocking(const unsigned char *rpcBuff, int rpcBuffLen) {
    if (rpcBuff == nullptr || rpcBuffLen < 3) return;
    std::lock_guard<std::mutex> lock(sStepMutex);
    const unsigned char reply = rpcBuff[1];
    if (rpcBuffLen < 4) {  // LEN 0: no status, not a reply to the request
        if (zbSocSblState == 2) SendCurrentReadAgain();
        return;
    }
    const unsigned char status = rpcBuff[2];
    const int state = zbSocSblState;
    if (state == 1) {
        if (reply == 0x84 && status == 0) {
            zbSocSblState = 2;
            zbSocCurrentImageBlockAddress = kSblNvStart;
            IsGetSblHandshake = 1;
            RequestNext();
        }
        return;
    }
    if (state != 2) return;
    if (reply != 0x82) {
        // Address and count are unchanged, so a stray frame costs a repeated request and leaves no
        // gap in the dump.
        SendCurrentReadAgain();
        return;
    }
    if (status != 0) {
        FinishRead(false);
        return;
    }
    // The payload is status (1), address (4), count (4) and then data, hence the minimum of 9 and
    // the data offset.
    const int payloadLen = rpcBuffLen - 3;  // LEN
    if (payloadLen < 9) {
        SendCurrentReadAgain();
        return;
    }
    // Never more than was asked for, whatever count the loader claims.
    const uint32_t count = std::min<uint32_t>(bytes_Le32(rpcBuff + 2 + 5), static_cast<uint32_t>(WriteNum.load()));
    // Missing data bytes stay 0xFF, which keeps file offsets in step with addresses: for a count
    // of 128, LEN 100 yields 91 bytes of data and 37 of filler.
    const uint32_t have = std::min<uint32_t>(static_cast<uint32_t>(payloadLen - 9), count);
    std::array<unsigned char, kSblBlockSize> data;
    data.fill(0xFF);
    std::copy(rpcBuff + 2 + 9, rpcBuff + 2 + 9 + have, data.begin());
    if (zbNVImageFile == nullptr || std::fwrite(data.data(), 1, count, zbNVImageFile) != count) {
        FinishRead(false);
        return;
    }
    zbSocCurrentImageBlockAddress += count;
    if (zbSocCurrentImageBlockAddress > kSblNvEnd - 1)
        FinishRead(true);
    else
        RequestNext();
}

bool mscomm_ZBCoordWriteROMBlockingThread() {
    return runtime_StartThread("mscomm_ZBCoordWriteROMBlockingThread", 0, [] {
        Watch([] { return g_GwRunMode == 2 || g_GwRunMode == 3; },
              [] { mscomm_ZBCoordWriteROMBlocking(nullptr, 0); },
              [] {
                  std::lock_guard<std::mutex> lock(sStepMutex);
                  const int mode = g_GwRunMode;
                  // A reply may have ended the transfer between the watchdog's check and taking
                  // the lock; without this test a second result would be sent.
                  if (mode != 2 && mode != 3) return;  // the reply side ended it first
                  CloseFile(zbSocSblImageFile);
                  ReportWriteFailure();
                  zbSocSblState = 0;
                  g_GwRunMode = 0;
                  mscomm_ZBCoordExecuteImage();
              });
    });
}

bool mscomm_ZBCoordReadNVBlockingThread() {
    return runtime_StartThread("mscomm_ZBCoordReadNVBlockingThread", 0, [] {
        Watch([] { return g_GwRunMode == 1; },
              [] {
                  std::lock_guard<std::mutex> lock(sStepMutex);
                  // Before the handshake reply or after the end there is no outstanding read to
                  // repeat.
                  if (zbSocSblState == 2) SendCurrentReadAgain();
              },
              [] {
                  std::lock_guard<std::mutex> lock(sStepMutex);
                  if (g_GwRunMode != 1) return;
                  FinishRead(false);
              });
    });
}

// ---- readers ----

void mscomm_ReadInUboot2538() {
    if (g_GwRunMode == 1) runtime_Pause(120ms);
    auto f = ReadLoaderFrame(false);
    if (!f || !FromLoader(*f)) return;
    const auto &b = *f;
    // These come before the run mode dispatch because they bring the loader to the point where a
    // transfer can start: 0x00 is answered with the command line request, 0x10 with the handshake,
    // and the resulting 0x84 goes to the step machine.
    switch (b[1]) {
    case 0x00:
        mscomm_ZBCoordEnterCmdlineMode();
        return;
    case 0x10:
        mscomm_ZBCoordHandshake();
        return;
    case 0x13:
        g_GwRunMode = 0;
        return;
    default:
        break;
    }
    switch (g_GwRunMode.load()) {
    case 1:
        mscomm_ZBCoordReadNVBlocking(b.data(), static_cast<int>(b.size()));
        break;
    case 2:
        mscomm_ZBCoordWriteROMBlocking(b.data(), kSblNvStart, static_cast<int>(b.size()));
        break;
    case 3:
        mscomm_ZBCoordWriteROMBlocking(b.data(), kSblFirmwareStart, static_cast<int>(b.size()));
        break;
    default:
        break;
    }
}

void mscomm_ReadInUbootMG21() {
    auto f = ReadLoaderFrame(true);
    if (!f) return;
    const auto &b = *f;
    // The frame begins at CMD0, so the payload starts at index 2 and is three bytes shorter than
    // the buffer.
    const std::string text = b.size() > 3 ? bytes_Hex(b.data() + 2, b.size() - 3, HexCase::Upper, ' ') : "";
    Myprintf("UART IN  <-- %d Bytes: SOF:%02X, Len:%02X, CMD0:%02X, CMD1:%02X, Payload:%s FCS:%02X\n",
             static_cast<int>(b.size() + 2), 0xFE, static_cast<unsigned>(b.size() - 3), b[0], b[1], text.c_str(),
             b.back());
    if (!FromLoader(b)) return;
    if (b[1] == 0x00) {
        mscomm_ZBCoordEnterCmdlineMode();
    } else if (b[1] == 0x10 && g_GwRunMode == 3) {
        // The phase changes only during a firmware update; in other run modes this reply is just
        // logged.
        MG21CoordUboot_Mode = 1;
        Myprintf("[(Zmscomm)mscomm_ReadInUbootMG21]MG21CoordUboot_Mode=1\n");
    }
}

void mscomm_ReadInUbootMG21Xmodem() {
    MYPRINTF("...\n");
    Xmodem_ZBCoordMG21ReadSerialData();
}

void mscomm_ZBCoordRxHandleInUboot_Default() {
    auto f = ReadLoaderFrame(false);
    if (!f || !FromLoader(*f)) return;
    // The loader's reply tells the chips apart: 0x10 and 0x14 each store their own ZbImageType,
    // and 0x10 also continues with the handshake.
    switch ((*f)[1]) {
    case 0x00:
        mscomm_ZBCoordEnterCmdlineMode();
        break;
    case 0x10:
        ZbImageType = 5;
        MG21CoordUboot_Mode = 1;
        mscomm_ZBCoordHandshake();
        break;
    case 0x14:
        ZbImageType = 2;
        g_GwRunMode = 0;
        break;
    case 0x13:
        g_GwRunMode = 0;
        break;
    default:
        break;
    }
}

void mscomm_checkZBCoordIsReboot() {
    auto f = ReadLoaderFrame(false);
    if (!f || !FromLoader(*f)) return;
    // Only records the restart and closes joining; unlike the other readers, it sends the loader
    // no answer to 0x00.
    if ((*f)[1] == 0x00) {
        ZBCoordRebootFlag = 1;
        g_DevicePermitJoinFlag = 0;
    }
}
