// The automatic daily backup, one module of the 20 ms module tick: at exactly 04:30:30 local time (run mode 0) it
// saves the coordinator's network state into the data directory and makes a fresh archive, uploaded to the cloud on
// a ZigBee-gateway board that is logged in with the automatic backup on. It also keeps "dir_save.json", a snapshot
// of the data directory's files made once and loaded at every start. Everything runs on the tick thread.
#pragma once
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"

// The module's operations, in the order the module tick knows them.
struct auto_abckup_detector_interface_t {
    void (*init)(const char *path);
    int (*is_allow_backup)();
    void (*handler)();
};
extern const auto_abckup_detector_interface_t auto_abckup_detector_interface;

// Loads the snapshot of the directory, or makes it when "dir_save.json" is missing or empty.
void AutoBackupDetector_Init(const char *path);
int AutoBackupDetector_IsAllowBackupNotUsed();
void AutoBackupDetector_Handler();
// The daily step: 0, or -1 when the coordinator did not deliver its state or a record file could not be read.
// It runs at most once in the second 04:30:30.
int AutoBackupDetector_DoingAutoBackupHandler();
// When the module next needs a tick: now while the backup second is due and not yet run, else the start of the
// next 04:30:30 local time.
WallTime AutoBackupDetector_NextTickNeeded(WallTime now);

// Tests only: forget the last run and the snapshot.
void AutoBackupDetector_ResetForTest();
// Tests only: the snapshot as loaded or made (root first).
struct SnapshotEntry {
    std::string path;
    time_t time;
};
std::vector<SnapshotEntry> AutoBackupDetector_SnapshotForTest();
