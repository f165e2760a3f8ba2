/*
 * Holds property requests by sid until they are sent, answered or timed out.
 * QuvixDevice_ZCLCmdQueueIn stores a request with both flags 0; the send pass sets both to 1 and
 * translates it into ZCL commands, whose builders find their key again through
 * QuvixDevice_ZCLCmdQueueMark. Ticks then resend unanswered keys and end entries, after which a
 * request parked for the same sid (flags 2) moves into the queue and sem is posted. Both tables
 * are guarded by cond_mutex_LinkZCLQueue, and locks are taken in the order pass, mapping, queue.
 * The queue lock is let go around translation and reporting, because the code reached there takes
 * it itself.
 */
#include "thing/services/zcl_cmd_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include <cjson/cJSON.h>

#include "bus/json_fields.h"
#include "bus/replies.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "thing/services/property_down_kinds.h"
#include "thing/services/property_read.h"
#include "thing/services/property_up.h"
#include "thing/model/thing_ids.h"
#include "thing/model/thing_state.h"
#include "zcl/zcl_control_queue.h"

QueueSemaphore sem;

namespace {
constexpr char kLogTag[] = "Quvix_ZCLQueue";
constexpr size_t kLogCut = 2048;  // debug copies of a request are cut here

ZCLQueueTranslate sTranslate = nullptr;  // tests only; set before the threads run
// The worker's and the tick's passes exclude each other also while a pause lets the mapping lock go. Taken before
// the mapping lock, and by no one else.
std::mutex sPassMutex;
// The worker's or the tick's hold of the mapping lock, while one of their passes runs on this thread.
thread_local std::unique_lock<std::recursive_mutex> *tPassMapping = nullptr;

// Holds the pass lock and the mapping lock for a pass, and publishes the latter for its pauses.
class PassMapping {
public:
    PassMapping() : pass_(sPassMutex), lock_(operate_sid_list_mutex) { tPassMapping = &lock_; }
    ~PassMapping() { tPassMapping = nullptr; }
    PassMapping(const PassMapping &) = delete;
    PassMapping &operator=(const PassMapping &) = delete;

private:
    // Members are built in declaration order and destroyed in reverse, so this order is what takes
    // the pass lock before the mapping lock and releases it last. Swapping the two lines would
    // reverse the lock order.
    std::lock_guard<std::mutex> pass_;
    std::unique_lock<std::recursive_mutex> lock_;
};

int Translate(char *sid, uint16_t kind, cJSON *status, cJSON *zb, int resendflag) {
    if (sTranslate) return sTranslate(sid, kind, status, zb, resendflag);
    return QuvixDevice_ThingPropertyDownFunctionSidToZCLCmd(sid, kind, status, zb, resendflag);
}

bool IsThing(const ZCLControlSt &e) { return e.IsUsed == 1 && e.ZCLFrameIdTxByVEZAdid == 1; }
bool SidIs(const ZCLControlSt &e, const char *sid) { return std::strcmp(e.ZCLFrameIdTxByVEZAdidSid, sid) == 0; }
bool Parked(const ZCLControlSt &e) { return e.IsUsed == 1 && e.TXFlag == 2 && e.TXTimeoutFlag == 2; }

template <size_t N>
void Copy(char (&dst)[N], const char *src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// Multiplies in 64 bits, then keeps the low 32 bits, so the result wraps and can be negative. A
// time of 1700000000 seconds gives 1700000000000 ms, which is stored as -807049216. Such stamps
// only make sense as differences.
int32_t NowMs() {
    const long long ms = static_cast<long long>(platform_Time()) * 1000;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

void Log(const std::string &text) {
    const std::string cut = text.substr(0, kLogCut);
    Myprintf("%s\n", cut.c_str());
    debuglog_TmpZbGwDebugZbGwDebugLog(cut.c_str(), "", 0);
    debuglog_EtcQzkdatZbCoordinatorDebugLog(cut.c_str(), 0);
}

// Whether a request fits the fields: at most 50 items, keys and values of at most 31 characters, texts of at
// most 1023 characters. A request that does not fit is refused whole, so no key is cut into another.
bool Fits(const cJSON *status, const std::string &statusText, const std::string &zbText) {
    if (statusText.size() > kZCLControlTextMax || zbText.size() > kZCLControlTextMax) return false;
    if (cJSON_GetArraySize(status) > kSidAttributeCmds) return false;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, status) {
        const char *k = bus_String(item, "key"), *v = bus_String(item, "value");
        if ((k && std::strlen(k) > 31) || (v && std::strlen(v) > 31)) return false;
    }
    return true;
}

// Fills a free entry from a request (creation), with the given flags.
void Create(ZCLControlSt &e, const char *sid, uint16_t kind, const cJSON *status, const std::string &statusText,
            const cJSON *zb, const std::string &zbText, uint8_t flags) {
    // Resets every counter and flag first, so a reused entry inherits nothing from the request
    // that held it before.
    e = ZCLControlSt{};
    const char *mac = bus_String(zb, "mac"), *ep = bus_String(zb, "ep");
    e.IsUsed = 1;
    e.ZCLFrameIdTxByVEZAdid = 1;
    Copy(e.ZCLFrameIdTxByVEZAdidSid, sid);
    Copy(e.ZCLFrameIdTxByVEZAdidMac, mac);
    e.ZCLFrameIdTxByVEZAdidEp = static_cast<uint8_t>(ep ? std::strtol(ep, nullptr, 10) : 0);
    e.oid_type_spk = kind;
    e.TXFlag = e.TXTimeoutFlag = flags;
    e.TimeStampMs = NowMs();
    e.status_array_str = statusText;
    e.zbinfo_object_str = zbText;
    const int n = cJSON_GetArraySize(status);
    e.SidKeyTotalNum = static_cast<uint8_t>(n);
    int i = 0;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, status) {
        // The index stays inside the array because the item count was limited to kSidAttributeCmds
        // by Fits, and Merge adds a key only where a slot is free.
        SidAttributeToZbCmdSt &k = e.SidAttributeToZbCmd[static_cast<size_t>(i)];
        k.IsUsed = 1;
        Copy(k.Sid, sid);
        k.KeyTotalNum = static_cast<uint8_t>(n);
        k.KeyNumSN = static_cast<uint8_t>(i);
        ++i;
        const char *key = bus_String(item, "key");
        // An item without a key still occupies its slot and is counted in SidKeyTotalNum, the
        // number Step compares with the answered keys before it reports success.
        if (!key) continue;
        Copy(k.Key, key);
        const char *value = bus_String(item, "value");
        if (!value) continue;
        Copy(k.Value, value);
        Copy(k.Mac, e.ZCLFrameIdTxByVEZAdidMac);
        k.Ep = e.ZCLFrameIdTxByVEZAdidEp;
    }
}

// The new request's keys with their latest values merged into an entry of the same sid. A merge that would not
// fit the entry leaves it as it was.
void Merge(ZCLControlSt &e, const cJSON *status, const cJSON *zb, const std::string &zbText) {
    JsonPtr stored(cJSON_Parse(e.status_array_str.c_str()));
    if (!cJSON_IsArray(stored.get())) stored.reset(cJSON_CreateArray());
    // All changes go into this copy and the parsed array; the entry is written only after the last
    // check. Both early returns therefore drop the whole merge, not just the key that did not fit.
    ZCLControlSt next;
    next.SidAttributeToZbCmd.use() = e.SidAttributeToZbCmd.use();
    int total = e.SidKeyTotalNum;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, status) {
        const char *key = bus_String(item, "key"), *value = bus_String(item, "value");
        if (!key || !value) continue;
        SidAttributeToZbCmdSt *same = nullptr, *free = nullptr;
        for (SidAttributeToZbCmdSt &k : next.SidAttributeToZbCmd) {
            if (!same && k.IsUsed && std::strcmp(k.Key, key) == 0) same = &k;
            if (!free && !k.IsUsed) free = &k;
        }
        // A known key takes over the new value and adds nothing to the total. With key A at 1
        // stored, merging A at 0 and B at 5 leaves two keys, A at 0 and B at 5, and a total of 2.
        if (same) {
            Copy(same->Value, value);
            cJSON *s = nullptr;
            cJSON_ArrayForEach(s, stored.get()) {
                const char *sk = bus_String(s, "key");
                if (sk && std::strcmp(sk, key) == 0) cJSON_ReplaceItemInObject(s, "value", cJSON_CreateString(value));
            }
            continue;
        }
        if (!free) return;  // 50 keys already
        free->IsUsed = 1;
        Copy(free->Sid, e.ZCLFrameIdTxByVEZAdidSid);
        Copy(free->Key, key);
        Copy(free->Value, value);
        Copy(free->Mac, e.ZCLFrameIdTxByVEZAdidMac);
        free->Ep = e.ZCLFrameIdTxByVEZAdidEp;
        cJSON *added = cJSON_CreateObject();
        cJSON_AddStringToObject(added, "key", key);
        cJSON_AddStringToObject(added, "value", value);
        cJSON_AddItemToArray(stored.get(), added);
        ++total;
    }
    std::string text = bus_PrintJson(stored.get(), false);
    if (text.size() > kZCLControlTextMax) return;
    e.SidAttributeToZbCmd.use() = next.SidAttributeToZbCmd.use();
    e.status_array_str = std::move(text);
    e.zbinfo_object_str = zbText;
    e.SidKeyTotalNum = static_cast<uint8_t>(total);
    (void)zb;
}

// Parks a request behind the sid's entry in flight, or merges it into the one already parked.
void ParkLocked(const char *sid, uint16_t kind, const cJSON *status, const std::string &statusText, const cJSON *zb,
                const std::string &zbText) {
    bool merged = false;
    for (ZCLControlSt &w : ZCLControlSameSidWaitForSend) {
        if (!Parked(w) || !SidIs(w, sid)) continue;
        Merge(w, status, zb, zbText);
        merged = true;
    }
    // Merging here keeps one parked request per sid, so a burst of changes during a long flight
    // collapses into a single later send with the latest values.
    if (merged) return;
    for (ZCLControlSt &w : ZCLControlSameSidWaitForSend) {
        if (w.IsUsed) continue;
        Create(w, sid, kind, status, statusText, zb, zbText, 2);
        return;
    }
    Log(std::string("[QuvixDevice_ZCLCmdQueueInSameSidCreateNewWaitSid]wait table full, dropped: ") + sid);
}

// Moves the parked request of the sid into the queue; true when one was parked.
bool MoveParkedLocked(const char *sid) {
    bool any = false;
    for (ZCLControlSt &w : ZCLControlSameSidWaitForSend) {
        if (!Parked(w) || w.ZCLFrameIdTxByVEZAdid != 1 || !SidIs(w, sid)) continue;
        JsonPtr status(cJSON_Parse(w.status_array_str.c_str())), zb(cJSON_Parse(w.zbinfo_object_str.c_str()));
        if (!status || !zb) continue;  // never moves; keeps its wait entry
        // Set as soon as a parked request is readable. The caller takes it to mean that a newer
        // request follows, and then skips the reports for the one that just ended.
        any = true;
        Log(std::string("[QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandleSameSidResend]") + sid + " " +
            w.status_array_str + " " + w.zbinfo_object_str);
        for (ZCLControlSt &e : ZCLControl) {
            if (e.IsUsed) continue;
            // Flags 0 make the entry look newly queued, so the next send pass picks it up. The
            // wait entry is freed only afterwards, since its texts are still read here.
            Create(e, sid, w.oid_type_spk, status.get(), w.status_array_str, zb.get(), w.zbinfo_object_str, 0);
            break;
        }
        ZCLControl_FreeLocked(w);
    }
    return any;
}

// One resend of the whole stored request, the queue lock released meanwhile.
void Resend(std::unique_lock<std::mutex> &lock, ZCLControlSt &e) {
    JsonPtr status(cJSON_Parse(e.status_array_str.c_str())), zb(cJSON_Parse(e.zbinfo_object_str.c_str()));
    if (e.status_array_str.empty() || e.zbinfo_object_str.empty() || !status || !zb) return;
    char sid[32];
    Copy(sid, e.ZCLFrameIdTxByVEZAdidSid);
    const uint16_t kind = e.oid_type_spk;
    lock.unlock();
    Translate(sid, kind, status.get(), zb.get(), 1);
    lock.lock();
}

// cond_mutex_LinkZCLQueue held.
bool KeyAnsweredLocked(const char *sid, const char *key, const char *value) {
    for (const ZCLControlSt &e : ZCLControl) {
        if (!IsThing(e) || !SidIs(e, sid)) continue;
        for (const SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd)
            if (k.IsUsed == 1 && std::strcmp(k.Sid, sid) == 0 && std::strcmp(k.Key, key) == 0 &&
                std::strcmp(k.Value, value) == 0 && k.ZCLFrameTxFlag == 0 && k.ZCLTXRxDefaultRspIfSuccess == 1)
                return true;
    }
    return false;
}

enum class Ending { None, Success, Timeout };

// Steps one in-flight entry by a tick; what its end asks for is done by the caller outside the queue lock.
Ending Step(std::unique_lock<std::mutex> &lock, ZCLControlSt &e, const ZCLQueueKindTiming &t) {
    for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
        if (k.IsUsed != 1 || k.ZCLFrameTxFlag != 1) continue;
        if (++k.ZCLFrameTxRetryCheck < t.resendTicks) continue;
        k.ZCLFrameTxRetryCheck = 0;
        // Sends the whole stored request again, not just this key, so two keys that fall due on
        // the same tick cause two full resends.
        Resend(lock, e);
        ++k.ZCLFrameTxCount;
    }
    int answered = 0, unreported = 0;
    for (const SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
        if (k.IsUsed != 1 || k.ZCLFrameTxFlag != 0 || k.ZCLTXRxDefaultRspIfSuccess != 1) continue;
        ++answered;
        unreported += k.ZCLReportMappingKeyValueIfSuccess != 1;
    }
    // Success needs every counted key both answered and reported. With 3 keys answered and 2
    // reported, unreported is 1 and the entry waits on. The test for answered above 0 keeps a
    // request without items, where 0 equals 0, from succeeding at once. Kinds without successUp
    // end by timeout alone.
    if (t.successUp && answered > 0 && unreported == 0 && answered == e.SidKeyTotalNum) return Ending::Success;
    if (++e.TXTimeoutCheck >= t.timeoutTicks) return Ending::Timeout;
    return Ending::None;
}

// Carries what the reports need out of the entry, which is already freed, and perhaps reused by
// the parked request, when Finish runs.
struct Finished {
    char sid[32];
    Ending ending;
    bool parked, answered;
    ZCLQueueKindTiming timing;
};

void Finish(const Finished &f) {
    char sid[32];
    Copy(sid, f.sid);
    // The finished request has been overtaken by a newer one, so its outcome is not reported; the
    // post wakes the waiter on sem to send the successor.
    if (f.parked) {
        sem.post();
        return;
    }
    if (f.ending == Ending::Success) {
        QuvixDevice_ThingPropertyUp(sid);
        return;
    }
    // Some keys were answered but the request did not complete, so the property is read back
    // before the timeout is reported. The reply of that read is not needed here and is freed at
    // once.
    if (f.answered && f.timing.readAtTimeout) {
        JsonPtr read(thing_NewEnvelope());
        cJSON *object = cJSON_CreateObject();
        cJSON_AddStringToObject(object, "sid", sid);
        cJSON_AddItemToArray(cJSON_AddArrayToObject(read.get(), "objects"), object);
        cJSON_Delete(QuvixDevice_ThingPropertyRead(read.get()));
    }
    if (f.timing.timeoutUp) QuvixDevice_ThingPropertyUpTimeout(sid);
}
}  // namespace

bool QueueSemaphore::initTimerWake() {
    if (mTimerWake < 0) mTimerWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return mTimerWake >= 0;
}

bool QueueSemaphore::init() {
    // In semaphore mode a read takes one count, so three posts yield three successful waits. The
    // timer's descriptor above lacks that flag: there one read collects all posts so far.
    // Non-blocking mode keeps wait from hanging in read if another reader took the count after
    // poll returned.
    if (mFd < 0) mFd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    return mFd >= 0;
}

void QueueSemaphore::post() {
    if (mFd < 0) return;
    uint64_t one = 1;
    (void)!write(mFd, &one, sizeof one);
    if (mTimerWake >= 0) (void)!write(mTimerWake, &one, sizeof one);  // the timer ticks the queue from now on
}

// Blocks until a post is consumed (true) or the runtime stops (false). The stop descriptor is
// checked first, so a stop wins over posts still pending. An interrupted poll or a read that finds
// no count simply goes round again.
bool QueueSemaphore::wait() {
    pollfd fds[2] = {{mFd, POLLIN, 0}, {runtime_StopFd(), POLLIN, 0}};
    while (!runtime_StopRequested()) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return false;
        uint64_t n;
        if (read(mFd, &n, sizeof n) == sizeof n) return true;
    }
    return false;
}

// The rows are filled by position and must follow the field order of ZCLQueueKindTiming. A kind
// not listed gets the default row.
ZCLQueueKindTiming QuvixDevice_ZCLCmdQueueKindTiming(uint16_t kind) {
    switch (kind) {
    case 0x0202: case 0x0203: return {55, 100, false, true, true};
    case 0x0204: case 0x0205: return {15, 15, false, false, false};
    case 0x0301: case 0x0303: case 0x0304: return {45, 80, false, false, false};
    case 0x0701: case 0x0801: case 0x1301: return {205, 400, false, false, true};
    case 0xF002: return {50, 100, false, false, false};
    default: return {45, 80, true, true, true};
    }
}

// Only a null argument gives -1; a request that is too large or meets a full queue is dropped and
// still returns 0. Nothing here posts sem, so waking the sender is left to the caller.
int QuvixDevice_ZCLCmdQueueIn(const char *sid, uint16_t oid_type_spk, const cJSON *status_array,
                              const cJSON *zbinfo_object) {
    if (status_array == nullptr || zbinfo_object == nullptr || sid == nullptr) return -1;
    const std::string statusText = bus_PrintJson(status_array, false), zbText = bus_PrintJson(zbinfo_object, false);
    if (std::strlen(sid) > 31 || !Fits(status_array, statusText, zbText)) {
        Log(std::string("[QuvixDevice_ZCLCmdQueueIn]request does not fit the queue, dropped: ") + sid);
        return 0;
    }
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        if (e.IsUsed != 1 || !SidIs(e, sid)) continue;
        // A request in flight must keep its values, since answers are matched against them. If key
        // A is in flight with 1 and then 0 and 1 arrive, the 0 is parked and the second 1 merges
        // into it, so one more send follows, with 1.
        if (e.TXTimeoutFlag == 1) {
            ParkLocked(sid, oid_type_spk, status_array, statusText, zbinfo_object, zbText);
            return 0;
        }
        if (e.TXTimeoutFlag == 0) {
            Merge(e, status_array, zbinfo_object, zbText);
            return 0;
        }
    }
    for (ZCLControlSt &e : ZCLControl) {
        if (e.IsUsed) continue;
        Create(e, sid, oid_type_spk, status_array, statusText, zbinfo_object, zbText, 0);
        return 0;
    }
    return 0;  // full: the host saw the free count in its reply
}

// Does nothing on a thread that is not running a pass, or inside another pause, where the lock is
// already released. The mutex is recursive, so just the pass's own level is given up; an outer
// hold by the same thread remains. The pass lock stays held throughout.
ZCLQueueMappingPause::ZCLQueueMappingPause() {
    if (tPassMapping == nullptr || !tPassMapping->owns_lock()) return;
    tPassMapping->unlock();
    released_ = true;
}

ZCLQueueMappingPause::~ZCLQueueMappingPause() {
    // Relocks only if this object did the unlocking, so a nested pause cannot take the lock back
    // early. The pass lock is still held, which keeps the usual lock order.
    if (released_) tPassMapping->lock();
}

int QuvixDevice_ThingPropertyDownZCLCmdQueueHandle() {
    PassMapping mapping;
    std::unique_lock<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        // Skips entries already in flight. An entry whose texts do not parse is left untouched and
        // stays queued.
        if (!IsThing(e) || e.TXFlag != 0 || e.status_array_str.empty() || e.zbinfo_object_str.empty()) continue;
        JsonPtr status(cJSON_Parse(e.status_array_str.c_str())), zb(cJSON_Parse(e.zbinfo_object_str.c_str()));
        if (!status || !zb) continue;
        // Both flags are set before the lock is released, so a request arriving for the same sid
        // during translation is parked instead of changing the one being sent. A request stored
        // meanwhile in a slot this loop has passed waits for the next pass.
        e.TXFlag = 1;
        e.TXTimeoutFlag = 1;
        e.InFlightSince = std::chrono::steady_clock::now();
        ++e.ZCLFrameIdTxCount;
        char sid[32];
        Copy(sid, e.ZCLFrameIdTxByVEZAdidSid);
        const uint16_t kind = e.oid_type_spk;
        Log(std::string("[QuvixDevice_ThingPropertyDownZCLCmdQueueHandle]") + sid + " " + e.status_array_str + " " +
            e.zbinfo_object_str);
        lock.unlock();
        Translate(sid, kind, status.get(), zb.get(), 0);
        lock.lock();
    }
    return 0;
}

namespace {
// One tick; with tickStart, only for the entries in flight when it began.
int Tick(const std::chrono::steady_clock::time_point *tickStart) {
    PassMapping mapping;
    std::vector<Finished> finished;
    {
        std::unique_lock<std::mutex> lock(cond_mutex_LinkZCLQueue);
        for (ZCLControlSt &e : ZCLControl) {
            if (!IsThing(e) || e.TXTimeoutFlag != 1) continue;
            // Spares a request sent after the tick began, for example while this pass was waiting
            // for the locks; otherwise it would lose one tick of its time before a resend or
            // timeout.
            if (tickStart && e.InFlightSince > *tickStart) continue;
            const ZCLQueueKindTiming t = QuvixDevice_ZCLCmdQueueKindTiming(e.oid_type_spk);
            const Ending ending = Step(lock, e, t);
            if (ending == Ending::None) continue;
            Finished f{};
            Copy(f.sid, e.ZCLFrameIdTxByVEZAdidSid);
            f.ending = ending;
            f.timing = t;
            // Has to be gathered before the entry is freed below. One answered key is enough to
            // set it.
            for (const SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) f.answered |= k.ZCLTXRxDefaultRspIfSuccess == 1;
            // Freed first: the parked request then always finds a free entry.
            ZCLControl_FreeLocked(e);
            f.parked = MoveParkedLocked(f.sid);
            finished.push_back(f);
        }
    }
    // Runs after the queue lock is released, but still under the pass and mapping locks.
    for (const Finished &f : finished) Finish(f);
    return 0;
}
}  // namespace

int QuvixDevice_ThingPropertyDownZCLCmdQueueRetryHandle() { return Tick(nullptr); }

int QuvixDevice_ZCLCmdQueueTickFrom(std::chrono::steady_clock::time_point tickStart) { return Tick(&tickStart); }

// Parked requests count as well, even though they are not stepped themselves, because they still
// have to be moved and sent.
bool QuvixDevice_ZCLCmdQueueHasEntries() {
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (const ZCLControlSt &e : ZCLControl)
        if (IsThing(e)) return true;
    for (const ZCLControlSt &w : ZCLControlSameSidWaitForSend)
        if (w.IsUsed) return true;
    return false;
}

// The value buffer must hold 32 bytes. It is left as it was when the key is not found, and the
// result is still 0, so the caller should preset it. If the key occurs more than once, the last
// one wins. An item lacking key or value ends the search with -1, possibly after a value was
// already written.
int QuvixDevice_ZCLCmdQueueGetDownSidStatusArray(const char *sid, const char *key, char *value) {
    if (sid == nullptr || key == nullptr || value == nullptr) return -1;
    for (const std::string &text : QuvixDevice_ZCLCmdQueueStatusTexts(sid)) {
        JsonPtr items(cJSON_Parse(text.c_str()));
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, items.get()) {
            const char *k = bus_String(item, "key"), *v = bus_String(item, "value");
            if (!k || !v) return -1;
            if (std::strcmp(k, key) == 0) std::snprintf(value, 32, "%s", v);
        }
    }
    return 0;
}

// Returns copies, so callers can parse them without the queue lock. Covers queued and in-flight
// requests; parked ones are not included.
std::vector<std::string> QuvixDevice_ZCLCmdQueueStatusTexts(const char *sid) {
    std::vector<std::string> texts;
    if (sid == nullptr) return texts;
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (const ZCLControlSt &e : ZCLControl)
        if (e.IsUsed == 1 && SidIs(e, sid) && !e.status_array_str.empty() && !e.zbinfo_object_str.empty())
            texts.push_back(e.status_array_str);
    return texts;
}

bool QuvixDevice_ZCLCmdQueueWaitKeyAnswered(const char *sid, const char *key, const char *value,
                                            std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(cond_mutex_LinkZCLQueue);
    // The condition is tested before waiting, so a key already answered returns true at once. The
    // queue lock is released while waiting. False means the bound passed, which also happens if
    // the entry was freed before its answer was seen here. The three texts must not be null, as
    // they go straight to strcmp.
    return ZCLControl_Answered().wait_for(lock, bound, [&] { return KeyAnsweredLocked(sid, key, value); });
}

void QuvixDevice_ZCLCmdQueueMark(const char *sid, const char *key, const char *value, const char *mac, int ep,
                                 uint16_t cluster, uint16_t cmdOrAttr, bool isWrite) {
    if (!sid || !key || !value || !mac) return;
    std::lock_guard<std::mutex> lock(cond_mutex_LinkZCLQueue);
    for (ZCLControlSt &e : ZCLControl) {
        if (!IsThing(e) || !SidIs(e, sid)) continue;
        for (SidAttributeToZbCmdSt &k : e.SidAttributeToZbCmd) {
            // Every part has to match, including the current value and the target's address;
            // otherwise nothing is marked and the caller is not told.
            if (k.IsUsed != 1 || std::strcmp(k.Sid, sid) != 0 || std::strcmp(k.Key, key) != 0 ||
                std::strcmp(k.Value, value) != 0 || std::strcmp(k.Mac, mac) != 0 || k.Ep != ep)
                continue;
            k.ClusterId = cluster;
            // Writes and commands keep their id in different fields: an attribute id needs all 16
            // bits, while a command id is stored in 8.
            if (isWrite) k.AttrbuteId = cmdOrAttr;
            else k.CmdId = static_cast<uint8_t>(cmdOrAttr);
            k.KeyActualSend = 1;
        }
    }
}

void QuvixDevice_ZCLCmdQueueMarkWrite(const char *sid, const char *key, const char *value, const char *mac, int ep,
                                      uint16_t cluster, uint16_t attr) {
    QuvixDevice_ZCLCmdQueueMark(sid, key, value, mac, ep, cluster, attr, true);
}

void QuvixDevice_ZCLCmdQueueSetTranslateForTest(ZCLQueueTranslate translate) { sTranslate = translate; }
