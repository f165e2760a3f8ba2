// Process start-up: directories, the single-instance pid file, signals, identity, options, then the start sequence.
// Everything here runs on the main thread before other threads exist, except the fault handler.
#pragma once
#include <ctime>

#include "runtime/shared_text.h"

extern const char g_Version[];
extern SharedText<33> CommDev;      // serial device of option -d; empty means "/dev/ttyS7"
extern SharedText<33> InputIfName;  // interface of option -s; empty means "wlan0"
extern SharedText<16> g_NicName;
extern char process_path[127];
extern int process_path_len;

// The process entry; returns the exit status.
int main_Entry(int argc, char **argv);
// Makes every level of ipath exist; 0 when the final directory opens, -1 otherwise.
int main_CheckDir(const char *ipath);
// -1 another live instance owns the pid file (or it cannot be written), 0 created, 1 replaced a stale one.
int main_SystemCheckRunning();
// Applies the options in command-line order; 0, or -1 on an option letter the option string does not hold.
// *notWaitAddress is set by -n.
int main_ParseOptions(int argc, char **argv, int *notWaitAddress);
// Releases the pid file's lock (orderly stop; the file itself stays).
void main_ReleasePidFile();
