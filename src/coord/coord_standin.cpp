#include "coord/coord_standin.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include "platform/board.h"
#include "runtime/debuglog.h"
#include "runtime/standin.h"

int zbSoc_fd = -1;
int serialPortFd = -1;
int ZbGwPowerDefault = 10;
std::atomic<int> ZbGwPower2{0};

int mscomm_Open(const char *devicePath) {
    int fd = open(devicePath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios tio {};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
    }
    tcflush(fd, TCIFLUSH);
    serialPortFd = fd;
    return fd;
}

void mscomm_Close() {
    if (serialPortFd >= 0) close(serialPortFd);
    serialPortFd = -1;
    zbSoc_fd = -1;
}

long Device_GetDiskInfo() {
    struct statvfs st {};
    if (statvfs("/", &st) != 0) return 0;
    return static_cast<long>(st.f_bavail * st.f_bsize / 1024);
}

void Device_GWReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_GWZBCoordReadImageTypeInfoDat() { standin_Skipped(__func__); }
void Device_PermitDeviceJoin_SPSend(unsigned char) { standin_Skipped(__func__); }
void Device_ZbGwSetPower_SPSend(unsigned char, unsigned char, unsigned char, unsigned char) {
    standin_Skipped(__func__);
}
void Device_GWZBCoordNormalReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_GWZBCoordRebootReadImageTypeInfo() { standin_Skipped(__func__); }
void Device_NewDeviceJoinHandleThread() { standin_Skipped(__func__); }
void Device_GetGWinfo(int) { standin_Skipped(__func__); }
void Device_GWPassthroughDataToCoord_SPsend(unsigned char, unsigned char, unsigned char, unsigned char *,
                                            unsigned short) {
    standin_Skipped(__func__);
}
void Device_GWZBCoordLEDControl_SPSend(unsigned short) { standin_Skipped(__func__); }
void Device_GWZBCoordCloseAllLedFromDB() { standin_Skipped(__func__); }
void Device_SyncUTCTimeToAllDevice() { standin_Skipped(__func__); }
void Device_GWZBCoordRebootLinux(const char *reason) {
    // Until the reboot routine is built, only the board's reboot is asked for.
    Myprintf("[(standin)Device_GWZBCoordRebootLinux]reason:%s\n", reason ? reason : "");
    platform_RunBoardCommand({"/usr/sbin/reboot"});
}

namespace {
int RecoveryInit() {
    standin_Skipped("recovery_coord_interface.init");
    return 0;
}
}  // namespace

recovery_coord_interface_t recovery_coord_interface = {RecoveryInit};
