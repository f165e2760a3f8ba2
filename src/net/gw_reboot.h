// The gateway's own reboot, locate blink and system upgrade. Every operation runs on the requester's thread except
// the locate blink, which has its own short-lived thread. On this machine the reboot and the upgrade tool are only
// recorded by the board layer.
#pragma once
#include <cstdint>

struct cJSON;

constexpr long kSystemImageMaxBytes = 29360128;   // 28 MiB; one byte more is too big
constexpr uint32_t kSystemImageMagic = 0x27051956;  // first four bytes, big-endian
constexpr char kSysUpgradeTool[] = "/sbin/sysupgrade";

// The one reboot request of every self-check and command: announces the reboot, closes the clients and asks the
// board to reboot. It returns to the caller.
void Device_GWZBCoordRebootLinux(const char *reason);
// Command 85: blinks the board LED for 3 s and answers the client; nothing is answered when the blink cannot start.
void Device_GWZBCoordLocateGwLinux(int clinetFd);
void *Device_GWZBCoordLocateGwLinuxThread(void *Parameter);
// Command 166: tells the thing-model host where clients upload files; the client gets no answer.
void Device_LinuxUpdateGetPathFile(int clinetFd, cJSON *Data);
// Command 503: checks the image "ImagePath"/"ImageName" and hands it to the system upgrade tool.
void Device_LinuxUpdateByApp(int clinetFd, cJSON *Data);
// 0 when the file starts with the system image magic; -1 when it cannot be opened, is shorter or starts otherwise.
int Device_LinuxUpdate_IsLegal(const char *ImgBin);
// Memory use from "/proc/meminfo"; reboots above 99.00 %.
void main_CheckMemFree();
// Memory use in hundredths of a percent from the meminfo total and free values (kB); -1 when total is 0.
int main_MemUsePercent(long total, long freeKb);
