// DESIGN: a replay is one thread at a time, owned by the busy flag (taken with an exchange, so two starters never
// both run). The thread hands each request text to the dispatcher on its own thread, then scans the fan-out's
// capture slots under their lock for the expected answer, pausing between scans through runtime_Pause, so a stop or
// run mode 4 ends it within one pause. The thread gets its own copy of the request.
#include "cloud/template_replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <cjson/cJSON.h>

#include "bus/fanout.h"
#include "bus/json_fields.h"
#include "bus/replies.h"
#include "cloud/cloud_ports.h"
#include "platform/paths.h"
#include "runtime/debuglog.h"
#include "runtime/gw_state.h"
#include "runtime/lifecycle.h"
#include "runtime/zip_unpack.h"

// Goes to 1 through the exchange in TakeBusy and back to 0 either in the destructor of BusyRelease
// or in StartReplay when the thread could not be started.
std::atomic<int> TemplateReplace_ReadExecJSONConfigurationFileThreadFlag{0};
// Cells of every step file of one template, counted before its thread starts; the base of the
// percentages and remaining times.
std::atomic<int> g_IniFileTotalCellNum{0};
// Grows by a whole step file at a time once that file has run, so progress stands still while a
// file's steps are waiting.
std::atomic<int> g_IniFileExecCellNum{0};

// The function-local static is built on first use, so subscribers in other translation units do
// not depend on the order in which globals are constructed.
Notifier<TemplateReplayProgress> &template_ReplayProgress() {
    static Notifier<TemplateReplayProgress> progress;
    return progress;
}

namespace {
constexpr char kLogTag[] = "ZTemplateReplace";
constexpr char kDataDir[] = "/home/qdu/qzkDat";
constexpr char kOutcomeLog[] = "/home/qdu/qzkDat/TemplateSetupLog.log";
constexpr char kListReplayLog[] = "/home/qdu/qzkDat/TemplateReplace.log";
// Limit for one file as a whole, not per row; cells after the 300th are dropped.
constexpr size_t kMaxCells = 300;
constexpr size_t kMaxCellText = 255;
// Applied to the path and to the name separately, before they are joined.
constexpr size_t kMaxImageText = 128;
constexpr size_t kMaxAnswer = 1023;
using std::chrono::milliseconds;

// Waits of one step type: further polls after the first, and the pause between them.
struct StepWait {
    int polls;
    milliseconds pause;
};
// The longest waits that result: type '5' 20 minutes in a list and 10 minutes in a template, type
// '6' 5 minutes and 2.5 minutes, the other types 10 s and 1.2 s.
StepWait WaitOf(char type, bool list) {
    if (type == '5') return list ? StepWait{600, milliseconds(2000)} : StepWait{2000, milliseconds(300)};
    if (type == '6') return list ? StepWait{150, milliseconds(2000)} : StepWait{500, milliseconds(300)};
    return list ? StepWait{10, milliseconds(1000)} : StepWait{4, milliseconds(300)};
}

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }
bool StartsWith(const std::string &text, const char *part) { return text.rfind(part, 0) == 0; }

// realpath needs an existing path, so nullopt also covers a file that is not there yet;
// ConfinedFile handles that case itself.
std::optional<std::string> RealPath(const std::string &path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) return std::nullopt;
    return std::string(buf);
}

// Compares whole path components: "/a/../b" is refused when the component at index 3 is reached,
// while "/a..b/c" passes.
bool HasDotDot(const std::string &path) {
    size_t at = 0;
    while (at <= path.size()) {
        size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        if (path.compare(at, next - at, "..") == 0 && next - at == 2) return true;
        at = next + 1;
    }
    return false;
}

std::string ExchangeRoot() {
    const char *v = std::getenv("MESHHUBD_THING_EXCHANGE");
    return v && *v ? v : "/home/qdu/ipc";
}

// The real location of a template file: inside the data directory or the exchange root, links resolved.
std::optional<std::string> ConfinedFile(const std::string &systemPath) {
    if (systemPath.empty() || systemPath[0] != '/' || HasDotDot(systemPath)) return std::nullopt;
    const std::string local = platform_Path(systemPath);
    std::optional<std::string> real = RealPath(local);
    // For a file that does not exist, its directory is resolved instead and the last component is
    // put back, so the root check below still works on a resolved path. ReadText then returns an
    // empty text for it.
    if (!real) {
        const size_t slash = local.rfind('/');
        std::optional<std::string> dir = RealPath(local.substr(0, slash));
        if (!dir) return std::nullopt;
        real = *dir + local.substr(slash);
    }
    for (const std::string &root : {std::string(kDataDir), ExchangeRoot()}) {
        // The roots are resolved as well, because a root reached through a link would otherwise
        // never be a prefix of the resolved file. A root that does not exist is passed over.
        std::optional<std::string> realRoot = RealPath(platform_Path(root));
        // The added "/" keeps a sibling such as "/home/qdu/qzkDat2" from counting as inside
        // "/home/qdu/qzkDat".
        if (realRoot && (*real == *realRoot || StartsWith(*real, (*realRoot + "/").c_str()))) return real;
    }
    return std::nullopt;
}

// A file's whole text, read only; a missing one is empty.
std::string ReadText(const std::string &realPath) {
    const int fd = open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[8192];
    // A read error ends the loop just like the end of the file, and the caller gets the bytes read
    // up to then.
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// A file a cell or a list line names: relative to the data directory.
std::optional<std::string> DataFile(const std::string &name) {
    if (name.empty() || name[0] == '/') return std::nullopt;
    return ConfinedFile(std::string(kDataDir) + "/" + name);
}

// "ImagePath" + "/" + "ImageName" as the system path it names (a relative path is below the data directory).
std::optional<std::string> ImageFile(const cJSON *data) {
    std::optional<std::string> name = bus_Text(data, "ImageName"), path = bus_Text(data, "ImagePath");
    if (!name || !path) return std::nullopt;
    // Cutting comes before the slash test, so a "/" that ends up last through the cut is removed
    // too.
    std::string dir = path->substr(0, kMaxImageText);
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    if (dir.empty() || dir[0] != '/') dir = std::string(kDataDir) + (dir.empty() ? "" : "/" + dir);
    return dir + "/" + name->substr(0, kMaxImageText);
}

// A run of line breaks counts as one separator, so "a\r\n\r\nb" gives "a" and "b", and no entry is
// ever empty.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = text.find_first_not_of("\r\n", end);
        if (at == std::string::npos) break;
    }
    return out;
}

void Publish(const std::string &text, const char *topic) { bus_PublishText(0, text, topic, 1); }

void RestoreProgress(int percent, const char *message, int remain) {
    template_ReplayProgress().announce(TemplateReplayProgress{percent, message, remain});
}

// Drops what was captured before a step, so that an answer left over from an earlier request
// cannot satisfy the next one.
void FreeAllSlots() {
    std::lock_guard<std::mutex> lock(fanout_CaptureLock());
    for (TemplateReplaceReceiveJSON_st &slot : TemplateReplaceReceiveJSONArray) slot.Isused = 0;
}

// One scan of the capture slots; every slot in use that is looked at is freed, a match ends the scan.
bool ScanForAnswer(const std::string &topic, const std::string &expected, bool exactTopic) {
    std::lock_guard<std::mutex> lock(fanout_CaptureLock());
    for (TemplateReplaceReceiveJSON_st &slot : TemplateReplaceReceiveJSONArray) {
        if (!slot.Isused) continue;
        slot.Isused = 0;
        const std::string theme(slot.TemplateReplaceReceiveJSONTheme);
        // List replays need the same topic, with the expected one cut to 256 bytes; template
        // replays accept a captured topic that merely contains the expected text.
        const bool topicOk = exactTopic ? theme == topic.substr(0, 256) : Contains(theme, topic.c_str());
        // Compares only the length of the expected text, so a payload may go on after it: expected
        // {"a":1 matches {"a":1,"b":2}.
        if (topicOk && std::strncmp(slot.TemplateReplaceReceiveJSONPlayload, expected.c_str(), expected.size()) == 0)
            return true;
    }
    return false;
}

// kGaveUp fails the current step only and the replay goes on; kStopped makes RunSteps return false
// and ends the whole replay.
enum class Wait { kMatched, kGaveUp, kStopped };

Wait AwaitAnswer(const std::string &topic, const std::string &expected, char type, bool list) {
    const StepWait w = WaitOf(type, list);
    for (int polls = 0;; ++polls) {
        // Tested before the scan, so a stop wins over an answer that is already captured.
        if (g_GwRunMode.load() == 4 || runtime_StopRequested()) return Wait::kStopped;
        if (ScanForAnswer(topic, expected, list)) return Wait::kMatched;
        // Standing after the scan, this test lets the last pause be followed by one more scan
        // before the step is given up.
        if (polls >= w.polls) return Wait::kGaveUp;
        if (!runtime_Pause(w.pause)) return Wait::kStopped;
    }
}

// The dispatch port takes a writable char buffer, hence the local copy; it lives only until the
// call returns.
void Dispatch(const std::string &text) {
    std::string copy = text;
    cloud_Ports().dispatch(0, copy.data(), 0);
}

// Used by template replays only. The order decides when several names occur: the receive topic
// goes first, then the bind names, then MacRename, so a send file "SetBind_MacRename.json" with a
// plain receive topic waits 4 s, not 5 s.
milliseconds FirstWait(const std::string &sendTopic, const std::string &sendFile, const std::string &recvTopic) {
    if (Contains(recvTopic, "MacRename_Respon")) return milliseconds(5000);
    if (Contains(recvTopic, "SetBind_Respon") || Contains(recvTopic, "ClearBindInfo_Respon") ||
        Contains(recvTopic, "RemoveBind_Respon"))
        return milliseconds(4000);
    for (const std::string *s : {&sendTopic, &sendFile}) {
        if (Contains(*s, "ClearBindInfo") || Contains(*s, "SetBind") || Contains(*s, "RemoveBind"))
            return milliseconds(4000);
    }
    if (Contains(sendTopic, "MacRename") || Contains(sendFile, "MacRename")) return milliseconds(5000);
    return milliseconds(300);
}

// Runs the steps of one file's cells; false when the replay must end (run mode 4 or the daemon's stop).
bool RunSteps(std::vector<TemplateCell> &cells, bool list) {
    const size_t n = cells.size();
    // Reading past the end gives an empty text, so a last step with fewer than five cells runs
    // without an index error and waits for no answer.
    auto cell = [&cells, n](size_t i) -> std::string { return i < n ? cells[i].text : std::string(); };
    auto clear = [&cells, n](size_t i) {
        if (i < n) cells[i].pending = 0;
    };
    size_t t = 0;
    while (t < n) {
        // Only the first character counts as the type, so "1" and "1abc" both open a step of type
        // '1'.
        const char type = cells[t].text.empty() ? '\0' : cells[t].text[0];
        if (type < '1' || type > '6') {
            // Moves on by a single cell until a type digit turns up; the cells passed over stay
            // pending.
            ++t;
            continue;
        }
        const std::string sendTopic = cell(t + 1), sendFile = cell(t + 2), recvTopic = cell(t + 3),
                          recvFile = cell(t + 4);
        clear(t);
        clear(t + 1);
        // Must come before the dispatch: an answer can be captured while the request is still
        // being handled, and freeing the slots afterwards would throw it away.
        FreeAllSlots();
        if (StartsWith(sendFile, "none")) {
            clear(t + 2);
        } else if (Contains(sendFile, ".json")) {
            if (std::optional<std::string> file = DataFile(sendFile)) {
                const std::string text = ReadText(*file);
                if (!text.empty()) {
                    Dispatch(text);
                    // A list replay counts the send file as done once it is dispatched; a template
                    // replay clears it only further down, with the matched answer or when no
                    // answer is expected.
                    if (list) clear(t + 2);
                }
            }
        }
        clear(t + 3);
        if (!runtime_Pause(list ? milliseconds(200) : FirstWait(sendTopic, sendFile, recvTopic))) return false;
        // "none" as the receive topic is enough in a template replay; a list replay looks at the
        // receive file alone.
        const bool noWait = StartsWith(recvFile, "none") || (!list && recvTopic == "none");
        if (noWait) {
            clear(t + 4);
            if (!list) clear(t + 2);
        } else if (Contains(recvFile, ".json")) {
            std::optional<std::string> file = DataFile(recvFile);
            const std::string expected = file ? ReadText(*file).substr(0, kMaxAnswer) : std::string();
            // An empty expected text would equal the start of any payload on the topic, so it is
            // not waited for and the receive file cell stays pending.
            if (!expected.empty()) {
                const Wait w = AwaitAnswer(recvTopic, expected, type, list);
                if (w == Wait::kStopped) return false;
                if (w == Wait::kMatched) {
                    clear(t + 4);
                    if (!list) clear(t + 2);
                }
                if (!list && !runtime_Pause(milliseconds(100))) return false;
            }
        }
        // Steps over all five cells whatever the outcome, so a failed step does not shift the ones
        // after it.
        t += 5;
    }
    return true;
}

size_t Pending(const std::vector<TemplateCell> &cells) {
    size_t pending = 0;
    for (const TemplateCell &c : cells) pending += c.pending ? 1 : 0;
    return pending;
}

// The meaning of count depends on countKey: callers pass the number of cells with a success key
// and the number of pending cells with a failure key. Ten cells with two pending give Result 1, a
// total of 10 and a count of 2.
std::string FileMessage(int dataId, bool ok, int total, int count, const char *countKey, const char *fileKey,
                        const std::string &file) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", dataId);
    cJSON *data = cJSON_AddObjectToObject(root.get(), "Data");
    cJSON_AddNumberToObject(data, "Result", ok ? 0 : 1);
    cJSON_AddNumberToObject(data, dataId == 402 ? "CellTotalNum" : "ActualCellNum", total);
    cJSON_AddNumberToObject(data, countKey, count);
    cJSON_AddStringToObject(data, fileKey, file.c_str());
    cJSON_AddStringToObject(data, "Remark", ok ? "Success" : "Failsure");
    return bus_PrintJson(root.get(), false);
}

// Appends, so the log collects all step files of one template replay; ReplayTemplate empties it at
// the start. Only cells naming a .json file get a line.
void WriteOutcomeLog(const std::vector<TemplateCell> &cells) {
    std::FILE *f = std::fopen(platform_Path(kOutcomeLog).c_str(), "a");
    for (const TemplateCell &c : cells) {
        if (!Contains(c.text, ".json")) continue;
        if (f) std::fprintf(f, "%s:%s\n", c.pending ? "Failsure" : "Success", c.text.c_str());
        // A stop leaves the loop instead of returning, so the file is still closed. Each logged
        // cell costs 20 ms, so 50 of them add a second.
        if (!runtime_Pause(milliseconds(20))) break;
    }
    if (f) std::fclose(f);
}

void TruncateFile(const char *systemPath) {
    // With O_NOFOLLOW the open fails when the last component is a link, and the file behind the
    // link keeps its content.
    const int fd = open(platform_Path(systemPath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

// The busy flag, released when the replay thread ends however it ends.
struct BusyRelease {
    ~BusyRelease() { TemplateReplace_ReadExecJSONConfigurationFileThreadFlag = 0; }
};

void ReplayList(const JsonPtr &data) {
    BusyRelease busy;
    const cJSON *list = cJSON_GetObjectItem(data.get(), "FileList");
    if (!cJSON_IsArray(list)) return;
    const cJSON *entry = nullptr;
    cJSON_ArrayForEach(entry, list) {
        std::optional<std::string> image = ImageFile(entry);
        // An entry without a name or path ends the whole list, whereas a file outside the allowed
        // directories is only skipped.
        if (!image) return;
        std::optional<std::string> file = ConfinedFile(*image);
        if (!file) continue;
        std::vector<TemplateCell> cells = TemplateReplace_SplitCells(ReadText(*file));
        if (!RunSteps(cells, true)) return;
        // Each pending cell gets its own message with its zero-based index, then one summary for
        // the file follows on the same topic.
        for (size_t i = 0; i < cells.size(); ++i) {
            if (!cells[i].pending) continue;
            JsonPtr root(cJSON_CreateObject());
            cJSON_AddNumberToObject(root.get(), "Data_ID", 401);
            cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
            cJSON_AddNumberToObject(d, "Result", 1);
            cJSON_AddNumberToObject(d, "ActualCellNum", static_cast<double>(cells.size()));
            cJSON_AddNumberToObject(d, "i", static_cast<double>(i));
            cJSON_AddStringToObject(d, "FileContentColumnArray[i].FileContentColumn", cells[i].text.c_str());
            cJSON_AddStringToObject(d, "ImageName", image->c_str());
            cJSON_AddStringToObject(d, "Remark", "Failsure");
            Publish(bus_PrintJson(root.get(), false), "TemplateReplace/StartConfigurationFileListRsp");
        }
        const size_t pending = Pending(cells);
        const int total = static_cast<int>(cells.size());
        Publish(pending == 0 ? FileMessage(401, true, total, total, "FileContentColumnArrayExecResultSucessCount",
                                           "ImageName", *image)
                             : FileMessage(401, false, total, static_cast<int>(pending),
                                           "FileContentColumnArrayExecResultFailsureCount", "ImageName", *image),
                "TemplateReplace/StartConfigurationFileListRsp");
    }
    TruncateFile(kListReplayLog);
}

// Relies on the total that TemplateReplace_ReadConfigurationFile counted from the same request
// before starting this thread.
void ReplayTemplate(const JsonPtr &data) {
    BusyRelease busy;
    std::optional<std::string> image = ImageFile(data.get());
    if (!image) return;
    g_IniFileExecCellNum = 0;
    std::optional<std::string> listFile = ConfinedFile(*image);
    if (!listFile) return;
    TruncateFile(kOutcomeLog);
    const std::string listText = ReadText(*listFile);
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "Data_ID", 402);
    cJSON *d = cJSON_AddObjectToObject(root.get(), "Data");
    // Result 2 says that the list file was read; the later messages of the same Data_ID carry 0 or
    // 1 for each step file.
    cJSON_AddNumberToObject(d, "Result", 2);
    cJSON_AddStringToObject(d, "ReadConfigurationTotalFileImage", image->c_str());
    cJSON_AddStringToObject(d, "Remark", "ReadIniSuccess");
    Publish(bus_PrintJson(root.get(), false), "TemplateReplace/StartConfigurationFileRsp");
    for (const std::string &line : Lines(listText)) {
        std::optional<std::string> stepFile = DataFile(line);
        // TemplateReplace_GetIniFileTotalCellNum leaves out the same lines, so skipped ones do not
        // keep the progress below 100.
        if (!stepFile) continue;
        std::vector<TemplateCell> cells = TemplateReplace_SplitCells(ReadText(*stepFile));
        // A stop ends the replay without a log entry, a result message or a progress step for the
        // file in work.
        if (!RunSteps(cells, false)) return;
        g_IniFileExecCellNum += static_cast<int>(cells.size());
        WriteOutcomeLog(cells);
        const size_t pending = Pending(cells);
        const int total = static_cast<int>(cells.size());
        const std::string path = std::string(kDataDir) + "/" + line;
        Publish(pending == 0 ? FileMessage(402, true, total, total, "CellExecSucessCount", "ConfigurationFile", path)
                             : FileMessage(402, false, total, static_cast<int>(pending), "CellExecFailsureCount",
                                           "ConfigurationFile", path),
                "TemplateReplace/StartConfigurationFileRsp");
        // With 40 cells in all and 10 done this announces 10 * 100 / 40 = 25 percent and 30 * 200
        // / 1000 = 6 remaining. Integer division rounds down, so fewer than five remaining cells
        // give 0.
        const int all = g_IniFileTotalCellNum.load(), done = g_IniFileExecCellNum.load();
        // A template without cells is done at once.
        RestoreProgress(all > 0 ? done * 100 / all : 100, "doing...", (all - done) * 200 / 1000);
    }
}

// Takes the busy flag; false when a replay runs.
bool TakeBusy() { return TemplateReplace_ReadExecJSONConfigurationFileThreadFlag.exchange(1) == 0; }

// The caller must hold the busy flag. The thread keeps the name pointer, not a copy, so name has
// to be a string literal or live as long as the thread.
bool StartReplay(const char *name, cJSON *Data, void (*body)(const JsonPtr &)) {
    // A deep copy, since the caller may free Data as soon as this returns. The shared_ptr lets the
    // lambda be copied while there is still one JSON tree. Null Data becomes an empty object, in
    // which the body finds nothing to replay.
    auto copy = std::make_shared<JsonPtr>(Data ? cJSON_Duplicate(Data, 1) : cJSON_CreateObject());
    const bool started = runtime_StartThread(name, 0, [copy, body, name] {
        debug_WriteProcessThreadPid(name, -1);
        body(*copy);
    });
    if (!started) {
        // Without a thread no BusyRelease exists, so the flag is given back here; otherwise every
        // later replay would be refused.
        TemplateReplace_ReadExecJSONConfigurationFileThreadFlag = 0;
        MYPRINTF("createthreadfail\n");
    }
    return started;
}

}  // namespace

// Rows and empty cells leave no trace: "1,,t\nnone" gives "1", "t", "none". A step may therefore
// span rows, but an unused position has to be written as "none", because leaving it empty shifts
// the cells behind it. Every cell starts as pending.
std::vector<TemplateCell> TemplateReplace_SplitCells(const std::string &text) {
    std::vector<TemplateCell> cells;
    for (const std::string &row : Lines(text)) {
        size_t at = 0;
        while (at < row.size() && cells.size() < kMaxCells) {
            size_t end = row.find(',', at);
            if (end == std::string::npos) end = row.size();
            if (end > at) cells.push_back({row.substr(at, std::min(end - at, kMaxCellText)), 1});
            at = end + 1;
        }
    }
    return cells;
}

// Returns -1 and leaves the total alone when the name or path is absent; a list file outside the
// allowed directories gives 0 and a total of 0. It overwrites the shared total, so a call during a
// replay changes that replay's percentages.
int TemplateReplace_GetIniFileTotalCellNum(cJSON *Data) {
    std::optional<std::string> image = ImageFile(Data);
    if (!image) return -1;
    int total = 0;
    if (std::optional<std::string> list = ConfinedFile(*image)) {
        for (const std::string &line : Lines(ReadText(*list))) {
            if (std::optional<std::string> step = DataFile(line))
                total += static_cast<int>(TemplateReplace_SplitCells(ReadText(*step)).size());
        }
    }
    g_IniFileTotalCellNum = total;
    return 0;
}

// Sends a single request on the caller's thread, without the busy flag and without waiting for an
// answer.
void TemplateReplace_ReadJSONFile(int, cJSON *Data) {
    std::optional<std::string> image = ImageFile(Data);
    if (!image) return;
    std::optional<std::string> file = ConfinedFile(*image);
    if (!file) {
        MYPRINTF("request file outside the template directories\n");
        return;
    }
    const std::string text = ReadText(*file);
    if (!text.empty()) Dispatch(text);
}

// While another replay runs the request is dropped without a message.
void TemplateReplace_ReadConfigurationFileList(int, cJSON *Data) {
    if (!TakeBusy()) return;
    if (!StartReplay("TemplateReplace_ReadConfigurationFileListThread", Data, ReplayList)) return;
    runtime_Pause(milliseconds(50));
}

void TemplateReplace_ReadConfigurationFile(int, cJSON *Data) {
    // Taken before the counters are reset, so a refused request leaves the numbers of the running
    // replay untouched.
    if (!TakeBusy()) return;
    g_IniFileTotalCellNum = 0;
    g_IniFileExecCellNum = 0;
    // Reads every step file on the caller's thread, because the needed time is published before
    // the replay starts: 50 cells give 50 * 200 / 1000 = 10.
    TemplateReplace_GetIniFileTotalCellNum(Data);
    const int needTime = g_IniFileTotalCellNum.load() * 200 / 1000;
    char text[96];
    std::snprintf(text, sizeof text, "{\"Data_ID\":403,\"Data\":{\"Stauts\":1,\"NeedTime\":%d}}", needTime);
    Publish(text, "TemplateReplace/DoingAboutNeedTimeRsp");
    Publish("{\"Data_ID\":402,\"Data\":{\"Result\":0,\"Remark\":\"starting...\"}}",
            "TemplateReplace/StartConfigurationFileRsp");
    if (!StartReplay("TemplateReplace_ReadConfigurationFileThread", Data, ReplayTemplate)) return;
    if (!runtime_Pause(milliseconds(50))) return;
    RestoreProgress(1, "starting...", needTime);
}

int TemplateReplace_GetIniFileExecTimeRemaining(int, cJSON *) {
    // With 50 cells in all and 10 done this is 40 * 100 / 1000 = 4. After a complete replay both
    // counters are equal and the answer is 0.
    const int remaining = (g_IniFileTotalCellNum.load() - g_IniFileExecCellNum.load()) * 100 / 1000;
    char text[80];
    std::snprintf(text, sizeof text, "{\"Data_ID\":406,\"Data\":{\"TimeRemaining\":%d}}", remaining);
    Publish(text, "TemplateReplace/DoingTimeRemainingRsp");
    return 0;
}

std::optional<std::string> unzip_file(const char *SrcFileWithPath, const char *destPath) {
    if (SrcFileWithPath == nullptr || destPath == nullptr) return std::nullopt;
    const ZipUnpackResult r = runtime_UnpackZip(SrcFileWithPath, destPath, ZipUnsafeEntry::kSkip);
    // A partly unpacked archive is reported as nullopt, so the top entry is handed on only after a
    // complete run.
    return r.complete ? r.top : std::nullopt;
}

// Does more than look: a missing file is created empty, along with its directories. 1 means the
// path exists now, 0 that it could not be made.
int CheckFile(const char *path) {
    if (path == nullptr) return 0;
    struct stat st {};
    // lstat does not follow links, so a link counts as present even when its target is gone, and
    // so does a directory.
    if (lstat(path, &st) == 0) return 1;
    const std::string p = path;
    const size_t slash = p.rfind('/');
    // Nothing is created for a bare file name without a directory, nor for a path that ends in
    // "/".
    if (slash == std::string::npos || slash + 1 == p.size()) return 0;
    const std::string dir = p.substr(0, slash + 1);
    // "/a/b/c.txt" is split into the base "/" and the directories "a/b/"; a relative path gets an
    // empty base.
    if (!runtime_MakeDirsBelow(dir[0] == '/' ? "/" : "", dir[0] == '/' ? dir.substr(1) : dir, true)) return 0;
    // O_EXCL makes the open fail if the path has appeared since the lstat, so an existing file is
    // never opened for writing here.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    close(fd);
    return 1;
}
