// Serial port, writer and reader. The reader is called once per readiness by the serial reader thread and keeps
// no state between frames but its receive buffer. Pauses here are protocol pacing and are not scaled.
#include "coord/mscomm.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bus/fanout.h"
#include "coord/coord_bootloader.h"
#include "coord/coord_readout.h"
#include "coord/frame.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/pacer.h"

int zbSoc_fd = -1;
int serialPortFd = -1;
std::mutex cond_mutex_zbSocTransportWrite;

namespace {
constexpr char kLogTag[] = "Zmscomm";
constexpr auto kWritePause = std::chrono::milliseconds(2);
constexpr auto kByteGap = std::chrono::microseconds(100);
constexpr auto kBodyGap = std::chrono::microseconds(500);
constexpr auto kWriteBudget = std::chrono::milliseconds(200);  // a stuck port gives up a frame after this
constexpr int kMaxNormalLen = 512;
constexpr int kDrainLen = 1024;
constexpr int kMaxEmptyReads = 10;
constexpr int kMaxBadReads = 50;

unsigned char sRxBuf[1024];  // reader thread only
WritePacer sWritePacer(kWritePause);  // guarded by cond_mutex_zbSocTransportWrite
std::atomic<coord_FrameSink> sSink{nullptr};         // the dispatcher, given at start-up
std::atomic<coord_FrameSink> sSinkForTest{nullptr};  // a test's recorder, over the dispatcher
std::atomic<bool> sPacingOff{false};  // tests and fuzzing: the line's byte timing and write pause skipped

template <class Duration>
void Gap(Duration d) {
    if (!sPacingOff.load(std::memory_order_relaxed)) std::this_thread::sleep_for(d);
}

// Writes all bytes: the port is non-blocking, so a full output queue is waited out rather than cutting a frame.
bool WriteAll(int fd, const unsigned char *buf, int len) {
    auto deadline = std::chrono::steady_clock::now() + kWriteBudget;
    int done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, buf + done, static_cast<size_t>(len - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p {fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

void LogWrite(const unsigned char *buf, int len) {
    const bool print = print_switch == 1, mirror = debug_onoff == 1;
    if (print || mirror) {  // the hex text only when someone reads it
        std::string hex = coord_SentFrameLogHex(buf, static_cast<size_t>(len));
        if (print) Myprintf("mscomm_Write() :[[[ %s ]]]\n", hex.c_str());
        if (mirror) bus_Debug("[(Zmscomm)mscomm_Write]CharPrintf=" + hex);
    }
    if (g_printfbSwicth1 && len >= kSentHeaderLen) {
        Myprintf("[Zmscomm(mscomm_Write)] nwk:0x%02X%02X  clusterid:0x%02X%02X ep:%d  command:%d\n", buf[6], buf[5],
                 buf[11], buf[10], buf[7], buf[12]);
    }
}

// One read into buf; 0 for no data yet (a raw tty returns 0, a pipe or socket EAGAIN), -1 on failure.
ssize_t ReadSome(int fd, unsigned char *buf, size_t n) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return r;
}

// Waits up to gap for the descriptor to become readable; returns at once when it is (or is in error).
void WaitForBytes(int fd, std::chrono::microseconds gap) {
    struct pollfd p {fd, POLLIN, 0};
    struct timespec ts {0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(gap).count())};
    (void)ppoll(&p, 1, &ts, nullptr);
}

// Reads want bytes, waiting for them at most gap in all: what a single read after a pause of gap would have
// found, without that pause when the bytes are already there. The count read, or -1 when the read failed.
ssize_t ReadWithin(int fd, unsigned char *buf, size_t want, std::chrono::microseconds gap) {
    const auto deadline = std::chrono::steady_clock::now() + gap;
    size_t got = 0;
    for (;;) {
        ssize_t r = ReadSome(fd, buf + got, want - got);
        if (r < 0) return got > 0 ? static_cast<ssize_t>(got) : -1;
        got += static_cast<size_t>(r);
        if (got == want) return static_cast<ssize_t>(got);
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return static_cast<ssize_t>(got);
        WaitForBytes(fd, left);
    }
}

void Dispatch(unsigned char *body, unsigned short length) {
    coord_FrameSink sink = sSinkForTest.load();
    if (!sink) sink = sSink.load();
    if (sink) sink(body, length, 0);
}

speed_t SpeedOf(int nSpeed) {
    switch (nSpeed) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 115200: return B115200;
    default: return B9600;
    }
}
}  // namespace

int mscomm_Open(const char *devicePath) {
    int fd = ::open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    serialPortFd = fd;
    if (fd < 0) {
        MYPRINTF("open %s: %s\n", devicePath, std::strerror(errno));
        return -1;
    }
    mscomm_OpenSetOption(fd, 115200, 8, 'N', 1);
    tcflush(fd, TCIFLUSH);
    return fd;
}

int mscomm_OpenSetOption(int fd, int nSpeed, int nBits, char nEvent, int nStop) {
    struct termios oldtio {};
    if (tcgetattr(fd, &oldtio) != 0) {
        std::perror("SetupSerial 1");
        return -1;
    }
    struct termios tio {};
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~CSIZE;
    tio.c_cflag |= nBits == 7 ? CS7 : CS8;
    switch (nEvent) {
    case 'O':
        tio.c_cflag |= PARENB | PARODD;
        tio.c_iflag |= INPCK | ISTRIP;
        break;
    case 'E':
        tio.c_cflag |= PARENB;
        tio.c_cflag &= ~PARODD;
        tio.c_iflag |= INPCK | ISTRIP;
        break;
    default:
        tio.c_cflag &= ~PARENB;
        break;
    }
    cfsetispeed(&tio, SpeedOf(nSpeed));
    cfsetospeed(&tio, SpeedOf(nSpeed));
    if (nStop == 2) tio.c_cflag |= CSTOPB; else tio.c_cflag &= ~CSTOPB;
    tio.c_cc[VTIME] = 0;
    tio.c_cc[VMIN] = 0;
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        std::perror("com set error");
        return -1;
    }
    std::puts("set done!");
    return 0;
}

void mscomm_Close() {
    std::lock_guard<std::mutex> lock(cond_mutex_zbSocTransportWrite);
    if (serialPortFd >= 0) {
        tcflush(serialPortFd, TCOFLUSH);
        ::close(serialPortFd);
    }
    serialPortFd = -1;
    zbSoc_fd = -1;
}

void mscomm_ClearUartRx() {
    if (serialPortFd >= 0) tcflush(serialPortFd, TCIFLUSH);
}

void mscomm_Write(unsigned char *buf, int len) {
    std::lock_guard<std::mutex> lock(cond_mutex_zbSocTransportWrite);
    if (!sPacingOff.load(std::memory_order_relaxed)) sWritePacer.beforeWrite();
    if (serialPortFd > 0 && len > 0 && buf) {
        if (!WriteAll(serialPortFd, buf, len)) MYPRINTF("write of %d bytes failed: %s\n", len, std::strerror(errno));
    }
    if (buf && len > 0) LogWrite(buf, len);
}

void mscomm_WriteUboot(unsigned char *buf, int len) {
    std::lock_guard<std::mutex> lock(cond_mutex_zbSocTransportWrite);
    ssize_t n = (serialPortFd > 0 && buf && len > 0) ? ::write(serialPortFd, buf, static_cast<size_t>(len)) : 0;
    Myprintf("[(Zmscomm)mscomm_WriteUboot]WriteNum=%d\n", static_cast<int>(n));
}

void mscomm_Read() {
    switch (g_GwRunMode.load()) {
    case 0:
        mscomm_ReadInNormal();
        return;
    case 1:
    case 2:
    case 3: {
        int image = ZbImageType.load();
        if (image == 2) {
            mscomm_ReadInUboot2538();
        } else if (image == 5 || image == 0xD5FB) {
            if (MG21CoordUboot_Mode == 0) mscomm_ReadInUbootMG21();
            else if (MG21CoordUboot_Mode == 1) mscomm_ReadInUbootMG21Xmodem();
        }
        return;
    }
    case 4: {
        unsigned char drop[512];
        (void)ReadSome(serialPortFd, drop, sizeof drop);
        return;
    }
    default:
        return;
    }
}

void mscomm_ReadInNormal() {
    const int fd = serialPortFd;
    unsigned char sof = 0;
    ssize_t n = ReadWithin(fd, &sof, 1, kByteGap);
    if (n != 1 || sof != kFrameStart) return;
    if (debug_onoff == 1) {
        char text[64];
        std::snprintf(text, sizeof text, "[(Zmscomm)mscomm_ReadInNormal]sofByte=%02x", sof);
        bus_Debug(text);
    }

    unsigned char lenBytes[2];
    n = ReadWithin(fd, lenBytes, 2, 2 * kByteGap);
    if (n != 2) return;
    const int length = lenBytes[0] + 256 * lenBytes[1];
    if (length > kMaxNormalLen) {
        unsigned char drain[kDrainLen];
        Gap(kByteGap);
        (void)ReadSome(fd, drain, sizeof drain);
        return;
    }

    // Each read waits up to its gap for bytes and goes on as soon as they are there; an empty read has waited two
    // gaps, as before. A failing descriptor is ready at once, so after a bad read the gaps are slept.
    int got = 0, empty = 0, bad = 0;
    bool lastBad = false;
    while (got < length) {
        if (lastBad) std::this_thread::sleep_for(kBodyGap); else WaitForBytes(fd, kBodyGap);
        ssize_t r = ReadSome(fd, sRxBuf + got, static_cast<size_t>(length - got));
        lastBad = r < 0 || r > length - got;
        if (lastBad) {
            if (++bad > kMaxBadReads) return;
            Gap(kBodyGap);
            continue;
        }
        if (r == 0) {
            if (++empty > kMaxEmptyReads) return;
            WaitForBytes(fd, kBodyGap);
            continue;
        }
        got += static_cast<int>(r);
    }

    if (length < kMaxNormalLen && print_switch == 1) {
        Myprintf("mscomm_ReadInNormal():Frame Is:[[[ %s ]]]\n",
                 coord_RxBodyLogHex(sRxBuf, static_cast<size_t>(length)).c_str());
    }
    // Shorter than its own header and CRC: nothing a handler could read.
    if (length < kRxMinBodyLen) return;
    Dispatch(sRxBuf, static_cast<unsigned short>(length));
}

void mscomm_SetFrameSink(coord_FrameSink sink) { sSink.store(sink); }
void mscomm_SetFrameSinkForTest(coord_FrameSink sink) { sSinkForTest.store(sink); }
void mscomm_SetPacingOffForTest(bool off) { sPacingOff.store(off); }
