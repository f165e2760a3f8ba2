// Configuration-template replay (commands 400, 401, 402 and 405): request files of the local command protocol are
// handed to the command dispatcher one step at a time, as if a local client had sent them, and each step waits for
// its expected answer among the messages the fan-out captures. At most one replay runs, in a thread of its own
// (joined at the daemon's stop, ended by run mode 4); its files are read only, and only inside the data directory
// or the thing-model exchange root. Also the zip extraction of templates and driver packages.
#pragma once
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "runtime/notifier.h"

struct cJSON;

extern std::atomic<int> TemplateReplace_ReadExecJSONConfigurationFileThreadFlag;  // 1 while a replay runs
extern std::atomic<int> g_IniFileTotalCellNum;  // cells of the whole 402 template
extern std::atomic<int> g_IniFileExecCellNum;   // cells done so far

// A replay's progress as it starts and after each step, announced to whoever reports it on (the thing-model
// host's restore): percent done, a short text, the seconds still needed. Listeners run on the replay's thread;
// daemon/ subscribes them before any replay can start.
struct TemplateReplayProgress {
    int percent;
    const char *message;
    int remainTime;
};
Notifier<TemplateReplayProgress> &template_ReplayProgress();

void TemplateReplace_ReadJSONFile(int clientFd, cJSON *Data);                // 400
void TemplateReplace_ReadConfigurationFileList(int clientFd, cJSON *Data);   // 401
void TemplateReplace_ReadConfigurationFile(int clientFd, cJSON *Data);       // 402
int TemplateReplace_GetIniFileExecTimeRemaining(int clientFd, cJSON *Data);  // 405
// Counts the cells of every step file the list file names; 0, or -1 when "ImageName" or "ImagePath" is no text.
int TemplateReplace_GetIniFileTotalCellNum(cJSON *Data);

// Extracts a zip archive into destPath (which ends with "/"): entries that are absolute, hold a ".." component or
// do not fit are skipped, links in the destination are not followed, directories are made 0755. The archive's
// top-level name (from its first empty entry), or none when there is none or a target could not be made.
std::optional<std::string> unzip_file(const char *SrcFileWithPath, const char *destPath);
// 1 when the file exists or was made empty with its missing parent directories; else 0.
int CheckFile(const char *path);

// One cell of a step file.
struct TemplateCell {
    std::string text;  // at most 255 characters
    int pending = 1;
};
// The cells of a step file: rows at runs of CR and LF, cells at runs of commas, at most 300.
std::vector<TemplateCell> TemplateReplace_SplitCells(const std::string &text);
