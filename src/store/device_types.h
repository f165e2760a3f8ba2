// Shared record types of the device list: the stored endpoint record, the list node and the join record.
// Fixed-size texts keep the sizes of the device file; cluster lists are owned by their record.
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

struct GroupInfoSt {
    uint16_t GroupId = 0;  // 0: entry free
    char GroupName[128] = {};
    char LinkGroupSid[64] = {};
    char LinkGroupName[128] = {};
    char LinkSidsSid[64] = {};
    char LinkSidsSidSpk[64] = {};
    char Reserve1[64] = {};
    char Reserve2[64] = {};
    char Reserve3[64] = {};
};

constexpr int kEpGroupSlots = 50;

// A fixed number of slots whose storage exists only once one is written: most endpoints are in no group, and 50
// group entries would be most of an endpoint's memory. Reading an unused set gives empty entries.
template <class T, size_t N>
class LazySlots {
public:
    LazySlots() = default;
    LazySlots(const LazySlots &o) : mSlots(o.mSlots ? std::make_unique<std::array<T, N>>(*o.mSlots) : nullptr) {}
    LazySlots &operator=(const LazySlots &o) {
        if (this != &o) mSlots = o.mSlots ? std::make_unique<std::array<T, N>>(*o.mSlots) : nullptr;
        return *this;
    }
    LazySlots(LazySlots &&) noexcept = default;
    LazySlots &operator=(LazySlots &&) noexcept = default;

    // Reading never gives the slots storage, whether the set is const or not: only write() does.
    const T &operator[](size_t i) const { return mSlots ? (*mSlots)[i] : Empty()[i]; }
    T &write(size_t i) { return Slots()[i]; }
    const T *begin() const { return mSlots ? mSlots->data() : Empty().data(); }
    const T *end() const { return begin() + N; }
    static constexpr size_t size() { return N; }
    // Whether the slots have storage (one was written since the last clear).
    bool stored() const { return mSlots != nullptr; }
    // Gives the storage back: every slot reads empty again.
    void clear() { mSlots.reset(); }

private:
    std::array<T, N> &Slots() {
        if (!mSlots) mSlots = std::make_unique<std::array<T, N>>();
        return *mSlots;
    }
    static const std::array<T, N> &Empty() {
        static const std::array<T, N> kEmpty{};
        return kEmpty;
    }
    std::unique_ptr<std::array<T, N>> mSlots;
};

// One device endpoint as stored in "ZbGwDevicelistFile.dat". Byte pairs hold what the network carries, low first.
struct epInfo_t {
    uint8_t datVersion = 0;
    int32_t JoinTime = 0;
    uint16_t Crc = 0;
    uint8_t GwHW[6] = {};
    char GwId[17] = {};
    int32_t DriveCode = 0;  // 0 radio device, else a virtual driver
    uint8_t MacAddr[8] = {};  // least significant byte first
    uint8_t nwkAddr[2] = {};
    uint8_t endpoint = 0;
    uint8_t deviceID[2] = {};
    int32_t DeviceType = 0;
    uint8_t ProfileId[2] = {};
    uint8_t ZigbeeType = 0;  // 1 router, 2 end device
    char MacName[64] = {};
    char deviceName[64] = {};
    uint8_t NumInCluster = 0;   // always InClusterList.size()
    uint8_t NumOutCluster = 0;  // always OutClusterList.size()
    std::vector<uint16_t> InClusterList;
    std::vector<uint16_t> OutClusterList;
    uint8_t IsElseGw = 0;
    int32_t ImgVersion = 0;
    uint16_t ImgTypeId = 0;
    uint16_t HwVersion = 0;
    uint8_t InOutClusterIdAutoBindZBCoordFlag = 0;
    uint8_t IsGetAllDefaultBind = 0;
    char ManufacturerName[64] = {};
    char ModelIdentifier[64] = {};
    char ProductCode[64] = {};
    uint16_t FunctionType = 0;
    uint16_t ColorCapabilites = 0;
    uint8_t GroupNum = 0;  // entries of GroupInfo in use
    LazySlots<GroupInfoSt, kEpGroupSlots> GroupInfo;
    uint8_t ZDOBindFrameId = 0;  // not stored
    uint8_t ZCLBindFrameId = 0;  // not stored
};

struct ZllStatus {
    uint8_t Status = 0;
    uint8_t Brightness = 0;
    uint8_t HSB_H = 0;
    uint8_t HSB_S = 0;
    uint16_t Cct = 0;
    int32_t elseData = 0;
    int32_t elseData2 = 0;
    int32_t elseData3 = 0;
    uint8_t IsHavNewbind = 0;
};

struct AttriButeStatus {
    uint16_t ClusterId = 0;
    uint16_t AttriButeId = 0;
    int32_t AttriButeData = 0;
    char AttriButeDataHex[256] = {};
    uint8_t IsAvailable = 0;
    uint8_t CheckNum = 0;
    int32_t Time = 0;
    uint8_t IsChange = 0;
};

constexpr int kAttriStatusSlots = 30;

// One node of the device list (and of the other-gateway list). Nodes are shared: a node handed out by a
// look-up stays valid while the caller keeps its reference, even after it was unlinked.
struct Zigbee_InfoList {
    std::unique_ptr<epInfo_t> ZigbeeDev;  // the endpoint's record, owned by the node
    uint8_t Time = 0;
    uint8_t OldEq = 0;
    uint8_t Isonline = 0;  // 0 offline, 1 online, 2 marked silent
    uint8_t OTAStatus = 0;
    ZllStatus State;
    uint8_t AttriButeStatusNum = 0;
    LazySlots<AttriButeStatus, kAttriStatusSlots> AttriStatus;  // storage only once a value is cached
    uint8_t OtaPercent = 0;
    int32_t OtaTime = 0;
    uint8_t ScenesNum = 0;
    uint16_t Scenes[32] = {};
    uint8_t LogicActionsNum = 0;
    uint16_t LogicActions[32] = {};
    uint16_t SecurityZoneId = 0;
    uint16_t IASStatus = 0;
    uint8_t Mark = 0;
    uint8_t IsRefresh = 0;
    int32_t OnlineTime = 0;
    std::shared_ptr<Zigbee_InfoList> next;  // changed only under the list's exclusive guard
};

using ZigbeeNode = std::shared_ptr<Zigbee_InfoList>;

struct ClusterIdBindZBCoord_t {
    uint16_t ClusterId = 0;
    uint8_t ThisClusterIdIsShouldBindZBCoord = 0;
    uint8_t ThisClusterIdAutoBindZBCoordResultFlag = 0;
};

struct EpointDesc_t {
    uint8_t Epoint = 0;
    uint8_t InClusterNum = 0;
    uint8_t OutClusterNum = 0;
    ClusterIdBindZBCoord_t InClusterIdBindZBCoordArray[16] = {};
    ClusterIdBindZBCoord_t OutClusterIdBindZBCoordArray[16] = {};
    uint8_t ZigbeeInfoList_EPDeviceSimpleDescIsHandled = 0;
    ZigbeeNode ZigbeeInfoList_EPDeviceSimpleDesc;  // the device list node made for the endpoint
};

constexpr int kJoinEpointSlots = 70;

// One device being interviewed after joining.
struct ZigbeeInfoTemp {
    uint8_t ZigbeeType = 0;
    uint8_t MacAddr[8] = {};
    uint8_t NwkAddr[2] = {};
    EpointDesc_t EpointDescArray[kJoinEpointSlots];
    uint8_t EpointDescNum = 0;
    uint8_t EpointDescReadingSN = 0;
    uint8_t EpointDescNumReadingResult = 0;  // 0 not started, 1 reading, 2 failed, 3 all read
    uint8_t BindSum = 0;
    uint8_t BindIndex = 0;
    uint8_t GetBindNum = 0;
    uint8_t GetBindState = 0;
    uint8_t BindInfoRevNum = 0;
    uint8_t AutoBindZBCoordFlag = 0;
    uint8_t AutoBindZBCoordResultFlag = 0;
    uint8_t IsDel = 0;
    uint8_t JoinStaus = 0;  // 0 idle, 1 interviewing, 2 leaving, 3 already stored unchanged
    uint8_t JoinDeviceAnnounceNum = 0;
    std::shared_ptr<ZigbeeInfoTemp> next;  // changed only under the device list's exclusive guard
};

using ZigbeeJoinRecord = std::shared_ptr<ZigbeeInfoTemp>;
