// Retransmission of commands that asked for a default response, the frame-id -> client map and the route records.
// The slot table has one lock: senders claim slots, the default-response handling (serial reader) releases them
// and one worker thread, started with the first registered frame, resends them at their deadlines; the lock is
// never held while a frame is written. The map and the route list each have a lock of their own.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "store/device_types.h"

extern std::atomic<uint8_t> g_Framid;  // frame id under which a requester is registered

constexpr int kRetransSlots = 200;
constexpr int kRetransDataMax = 128;

// One retransmission slot; read and written only under the table's lock.
struct RetransDataInfo_t {
    uint8_t IsAvail = 0;  // 1 while the slot waits for an answer
    uint8_t FrameId = 0;
    uint8_t RetranNum = 0;
    uint8_t Data[kRetransDataMax] = {};
    uint16_t DataLenth = 0;
    epInfo_t ZbInfo;  // copy of the device record, zero when none was given
};

// Claims the first free slot for the frame and queues its job: resent at 1.5 s and 3 s, then the device's
// network address is asked for at 4.5 s, unless a default response released the slot first. The slot, or
// null when all are waiting or the frame is empty or longer than a slot holds (a cut frame is never resent).
RetransDataInfo_t *Retransmission_threadPoolAddWork(uint8_t FrameId, const uint8_t *Data, int Len,
                                                    const epInfo_t *ZbInfo);
// Runs the steps of the slot's job that are due; false once the job has ended. The worker thread calls it.
bool Retransmission_threadPoolAddWorkThread(RetransDataInfo_t *DataInfo);
// Releases the first waiting slot with the frame id: 0, or -1 when none waits.
int Retransmission_threadPoolDataRspHandle(unsigned char FrameId);

// Registers the requesting client for the frame id (an existing entry of that id gets the new client).
void Retransmission_socketZCLFrameIdLinkedListAddSocketByFrameId(int clientFd, unsigned char FrameId);
// The client registered for the frame id, removing the entry; -1 when none.
int Retransmission_socketZCLFrameIdLinkedListGetSocketByFrameId(unsigned char FrameId);

// Relays through which a device's frames reach the coordinator.
struct ZbRouteRecord_t {
    uint8_t SrcAddr[2] = {};  // NWK address as received
    uint8_t RelayCnt = 0;
    std::vector<std::array<uint8_t, 2>> p_RelayList;
    uint8_t IsHaveAddr = 0;
    std::shared_ptr<ZbRouteRecord_t> next;
};

// The first record of the 2-byte address, or none; a record stays valid after it was deleted.
std::shared_ptr<const ZbRouteRecord_t> ZbRouteGetInfo(const unsigned char *SrcAddr);
// Removes the first record of the address: 1, or 0 when none.
int ZbRouteDelInfo(unsigned char *SrcAddr);
// Publishes every record as text on "CatRoute" for the client ("{\"No Route\"}" when there is none).
void ZbRouteSendAllInfo(int clientFd);
void ZbRouteDelAllInfo();

// Tests only: every slot free and every job dropped (the worker stays), the map emptied; a record at the head.
void retrans_ResetForTest();
void ZbRoute_AddForTest(const uint8_t SrcAddr[2], const std::vector<std::array<uint8_t, 2>> &relays);
