/*
 * Resends a frame up to twice while its default response is missing, and keeps two look-up lists
 * beside that: requesting clients by frame id and route records by address.
 * Retransmission_threadPoolAddWork fills a slot and the job of the same index and wakes the
 * worker, which runs Retransmission_threadPoolAddWorkThread over the table on each pass. An answer
 * just clears the slot's IsAvail and FrameId; the worker ends the job when it next looks at it. A
 * client entry is used up by the look-up that finds it, while route records are handed out as
 * shared pointers.
 */
#include "coord/retransmission.h"

// Design: one worker thread drives every waiting slot. A slot's job has three steps, each due one resend period
// (1.5 s, scaled like the other mandated waits) after the previous one: two resends, then the network-address
// request. The worker sleeps in poll() on the stop fd and its wake-up eventfd until the nearest deadline, and
// leaves at the daemon's stop. Frames are copied out under the table lock and written after it is released.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "bus/fanout.h"
#include "coord/coord_passthrough.h"
#include "coord/route.h"
#include "platform/clock.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"

std::atomic<uint8_t> g_Framid{0};

namespace {
constexpr char kLogTag[] = "Zretransmission";
using Steady = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kResendPeriod(1500);  // the 15 checks of 100 ms between steps
constexpr int kResends = 2;
constexpr unsigned char kCommandNwkAddrReq = 0x27;

// Shares its index with a slot, but the two end separately: an answered slot can keep an active
// job until the worker looks at it, and after the address request the slot waits on with its job
// ended.
struct Job {
    bool active = false;
    int stepsDone = 0;
    Steady::time_point due;
};

std::mutex sTableLock;
RetransDataInfo_t RetransDataArray[kRetransSlots];  // guarded by sTableLock
Job sJobs[kRetransSlots];                            // guarded by sTableLock
bool sWorkerRunning = false;                         // guarded by sTableLock
int sWakeFd = -1;                                    // guarded by sTableLock; open while the worker runs

Steady::duration Period() {
    return std::max<Steady::duration>(platform_ScaledWait(kResendPeriod), std::chrono::milliseconds(1));
}

void WakeWorker() {  // sTableLock held
    if (sWakeFd < 0) return;
    const uint64_t one = 1;
    // The eventfd keeps a count, so a wake-up posted while the worker is still scanning makes its
    // next poll() return at once.
    if (write(sWakeFd, &one, sizeof one) < 0) MYPRINTF("wake-up lost\n");
}

// Milliseconds to the nearest deadline, -1 when no job is active.
int MsToNextDue() {
    std::lock_guard<std::mutex> lock(sTableLock);
    std::optional<Steady::time_point> next;
    for (const Job &j : sJobs)
        if (j.active && (!next || j.due < *next)) next = j.due;
    if (!next) return -1;
    // Rounded up so that the worker does not wake short of the deadline: 0.4 ms left gives 1,
    // where rounding down would give 0 and a busy loop until the job is due. The clamp turns an
    // overdue job into 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Steady::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

void WorkerLoop() {
    int wakeFd;
    {
        // Blocks until the caller of StartWorker lets go of the table lock, by which time sWakeFd
        // and sWorkerRunning are both set.
        std::lock_guard<std::mutex> lock(sTableLock);
        wakeFd = sWakeFd;
    }
    while (!runtime_StopRequested()) {
        for (RetransDataInfo_t &slot : RetransDataArray) {
            if (runtime_StopRequested()) break;
            Retransmission_threadPoolAddWorkThread(&slot);
        }
        pollfd fds[2] = {{runtime_StopFd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (poll(fds, 2, MsToNextDue()) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t v;
            // Resets the counter; left unread, the descriptor would stay readable and later poll()
            // calls would return immediately.
            [[maybe_unused]] ssize_t got = read(wakeFd, &v, sizeof v);
        }
    }
    // Closing and clearing under the lock keeps WakeWorker from writing to a closed descriptor,
    // and lets a later registration go through StartWorker afresh.
    std::lock_guard<std::mutex> lock(sTableLock);
    close(sWakeFd);
    sWakeFd = -1;
    sWorkerRunning = false;
}

bool StartWorker() {  // sTableLock held
    if (sWorkerRunning) return true;
    // Created before the thread, which takes its copy at the start. If the thread cannot start, it
    // is closed again so that the next registration can retry.
    sWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (sWakeFd < 0) return false;
    sWorkerRunning = runtime_StartThread("Retransmission_threadPool", 0, WorkerLoop);
    if (!sWorkerRunning) {
        close(sWakeFd);
        sWakeFd = -1;
    }
    return sWorkerRunning;
}

// ---- frame id -> client ----
struct FrameBindSocket_t {
    uint8_t FrameId = 0;
    int socket = -1;
    std::unique_ptr<FrameBindSocket_t> next;
};
std::mutex sFrameBindLock;
// Holds at most one entry per frame id, because adding looks for the id first under the same lock;
// that bounds the list at 256 entries.
std::unique_ptr<FrameBindSocket_t> p_FrameBindSockHead;  // guarded by sFrameBindLock; new entries at the head

// ---- route records ----
std::mutex sRouteLock;
std::shared_ptr<ZbRouteRecord_t> g_p_ZbRouteHead;  // guarded by sRouteLock

void DropRoutes(std::shared_ptr<ZbRouteRecord_t> head) {  // node by node: a long list never recurses
    while (head) head = std::move(head->next);
}
}  // namespace

RetransDataInfo_t *Retransmission_threadPoolAddWork(uint8_t FrameId, const uint8_t *Data, int Len,
                                                    const epInfo_t *ZbInfo) {
    if (Data == nullptr || Len <= 0 || Len > kRetransDataMax) {
        MYPRINTF("frame of %d bytes not registered\n", Len);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(sTableLock);
    for (int i = 0; i < kRetransSlots; ++i) {
        RetransDataInfo_t &slot = RetransDataArray[i];
        if (slot.IsAvail) continue;
        // Started before the slot is touched, so a failure leaves the slot free.
        if (!StartWorker()) {
            MYPRINTF("no worker, frame id %d not registered\n", FrameId);
            return nullptr;
        }
        slot.FrameId = FrameId;
        slot.RetranNum = 0;
        std::memcpy(slot.Data, Data, static_cast<size_t>(Len));
        slot.DataLenth = static_cast<uint16_t>(Len);
        // A zero record makes coord_RouteOf choose the serial port.
        slot.ZbInfo = ZbInfo ? *ZbInfo : epInfo_t{};
        slot.IsAvail = 1;  // last: the slot is whole before it counts as waiting
        // Replaces whatever job the slot's previous frame left behind, including one the worker
        // has not ended yet.
        sJobs[i] = Job{true, 0, Steady::now() + Period()};
        WakeWorker();
        return &slot;
    }
    MYPRINTF("all %d slots waiting, frame id %d not registered\n", kRetransSlots, FrameId);
    return nullptr;
}

bool Retransmission_threadPoolAddWorkThread(RetransDataInfo_t *DataInfo) {
    const std::ptrdiff_t i = DataInfo - RetransDataArray;
    if (DataInfo == nullptr || i < 0 || i >= kRetransSlots) return false;
    uint8_t frame[kRetransDataMax];
    uint16_t len;
    epInfo_t record;
    int step;
    {
        std::lock_guard<std::mutex> lock(sTableLock);
        Job &job = sJobs[i];
        if (!job.active) return false;
        if (!DataInfo->IsAvail) {  // answered
            job.active = false;
            return false;
        }
        if (Steady::now() < job.due) return true;
        // Copied because the slot may be answered and claimed for another frame as soon as the
        // lock is released. An answer arriving in that gap does not stop this resend.
        len = DataInfo->DataLenth;
        std::memcpy(frame, DataInfo->Data, len);
        record = DataInfo->ZbInfo;
        // step is the count before this one. At 1.5, 3 and 4.5 s it is 0, 1 and 2: the first two
        // resend, and the third raises stepsDone to 3, which ends the job and asks for the
        // address.
        step = job.stepsDone++;
        job.due = Steady::now() + Period();
        job.active = job.stepsDone <= kResends;
    }
    if (step < kResends) {
        mscomm_ZbDataSendNew(frame, len, &record);
        return true;
    }
    // Still silent: it may have rejoined under a new address. The slot stays waiting for its answer.
    Device_PassthroughDataToCoord_ZDO_SPsend(record.nwkAddr, kCommandNwkAddrReq, record.MacAddr, 8);
    return false;
}

int Retransmission_threadPoolDataRspHandle(unsigned char FrameId) {
    std::lock_guard<std::mutex> lock(sTableLock);
    for (RetransDataInfo_t &slot : RetransDataArray) {
        if (!slot.IsAvail || slot.FrameId != FrameId) continue;
        // The job stays active here and needs no wake-up, because the worker drops it at its next
        // pass. Two waiting slots with the same id need two answers, the lowest index being
        // released first.
        slot.IsAvail = 0;
        slot.FrameId = 0;
        return 0;
    }
    return -1;
}

void Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(int clientFd, unsigned char FrameId) {
    std::lock_guard<std::mutex> lock(sFrameBindLock);
    for (FrameBindSocket_t *e = p_FrameBindSockHead.get(); e; e = e->next.get()) {
        if (e->FrameId != FrameId) continue;
        e->socket = clientFd;
        return;
    }
    auto e = std::make_unique<FrameBindSocket_t>();
    e->FrameId = FrameId;
    e->socket = clientFd;
    e->next = std::move(p_FrameBindSockHead);
    p_FrameBindSockHead = std::move(e);
}

int Retransmission_socketZCLFrameIdLinkedListGetSocketByFrameId(unsigned char FrameId) {
    std::lock_guard<std::mutex> lock(sFrameBindLock);
    // Walks the links instead of the entries, so that the head and a middle entry are unlinked
    // alike.
    for (std::unique_ptr<FrameBindSocket_t> *link = &p_FrameBindSockHead; *link; link = &(*link)->next) {
        if ((*link)->FrameId != FrameId) continue;
        const int fd = (*link)->socket;
        *link = std::move((*link)->next);
        return fd;
    }
    return -1;
}

std::shared_ptr<const ZbRouteRecord_t> ZbRouteGetInfo(const unsigned char *SrcAddr) {
    if (SrcAddr == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(sRouteLock);
    for (auto n = g_p_ZbRouteHead; n; n = n->next)
        if (std::memcmp(n->SrcAddr, SrcAddr, 2) == 0) return n;
    return nullptr;
}

int ZbRouteDelInfo(unsigned char *SrcAddr) {
    if (SrcAddr == nullptr) return 0;
    std::lock_guard<std::mutex> lock(sRouteLock);
    for (std::shared_ptr<ZbRouteRecord_t> *link = &g_p_ZbRouteHead; *link; link = &(*link)->next) {
        if (std::memcmp((*link)->SrcAddr, SrcAddr, 2) != 0) continue;
        // Holds the record while the link changes. Its next is copied, not moved, so a reader
        // still holding the removed record can go on from it.
        std::shared_ptr<ZbRouteRecord_t> gone = std::move(*link);
        *link = gone->next;
        return 1;
    }
    return 0;
}

void ZbRouteSendAllInfo(int clientFd) {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(sRouteLock);
        int no = 0;
        for (auto n = g_p_ZbRouteHead; n; n = n->next) {
            char part[96];
            std::snprintf(part, sizeof part, "{ No.%d , SrcAddr : %02x%02x , RelayCnt: %d \r\n", ++no, n->SrcAddr[0],
                          n->SrcAddr[1], n->RelayCnt);
            std::string text = part;
            // The smaller number keeps the index inside the list: a count of 3 with two listed
            // relays prints two.
            const size_t relays = std::min<size_t>(n->RelayCnt, n->p_RelayList.size());
            for (size_t r = 0; r < relays; ++r) {
                std::snprintf(part, sizeof part, "->%02x%02x", n->p_RelayList[r][0], n->p_RelayList[r][1]);
                text += part;
            }
            texts.push_back(text + " }\r\n");
        }
    }
    if (texts.empty()) texts.push_back("{\"No Route\"}");
    // Published after the lock is released, so a slow client does not hold up route look-ups.
    for (const std::string &t : texts) bus_PublishText(clientFd, t, "CatRoute", 0);
}

void ZbRouteDelAllInfo() {
    std::shared_ptr<ZbRouteRecord_t> head;
    {
        std::lock_guard<std::mutex> lock(sRouteLock);
        // Under the lock the list is just detached; freeing the nodes happens after it is
        // released.
        head = std::move(g_p_ZbRouteHead);
    }
    DropRoutes(std::move(head));
}

void retrans_ResetForTest() {
    {
        std::lock_guard<std::mutex> lock(sTableLock);
        for (int i = 0; i < kRetransSlots; ++i) {
            RetransDataArray[i].IsAvail = 0;
            RetransDataArray[i].FrameId = 0;
            sJobs[i] = Job{};
        }
    }
    std::lock_guard<std::mutex> lock(sFrameBindLock);
    while (p_FrameBindSockHead) p_FrameBindSockHead = std::move(p_FrameBindSockHead->next);
}

void ZbRoute_AddForTest(const uint8_t SrcAddr[2], const std::vector<std::array<uint8_t, 2>> &relays) {
    auto n = std::make_shared<ZbRouteRecord_t>();
    std::memcpy(n->SrcAddr, SrcAddr, 2);
    n->RelayCnt = static_cast<uint8_t>(relays.size());
    n->p_RelayList = relays;
    n->IsHaveAddr = 1;
    std::lock_guard<std::mutex> lock(sRouteLock);
    // At the head, the new record is found before an older one of the same address.
    n->next = std::move(g_p_ZbRouteHead);
    g_p_ZbRouteHead = std::move(n);
}
