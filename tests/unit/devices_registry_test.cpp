// Device registry messages and the virtual device join: the three descriptions' key orders and conversions, the
// look-ups, a driver's description joining, re-sent unchanged or changed, and the storing task.
#include "devices_interview_fixture.h"

#include "devices/registry_messages.h"
#include "store/device_file.h"

namespace {
using namespace fx;

const int kScaled = setenv("MESHHUBD_TIME_SCALE", "0.01", 1);

struct Registry : Gateway {
    void TearDown() override {
        // The counter is global and outlives a test. Without the reset, a test that stops early at
        // an ASSERT would hand its waiting count to the next one.
        g_NewDeviceNum = 0;
        Gateway::TearDown();
    }
};

const std::vector<std::string> kTop = {"Device_ID", "DeviceAddr", "Epoint", "Data_ID", "Data"};

TEST_F(Registry, DescribingAnEndpointInNoGroupGivesItNoGroupStorage) {
    ZigbeeNode n = AddDevice(1, 1, 1);
    // Kinds 93 and 90 are the descriptions with a GroupInfo key; 94 has none. Both, and the file
    // record composed below, must manage without creating the group storage.
    for (int kind : {93, 90}) {
        SCOPED_TRACE(kind);
        Json text(registry_DeviceText(kind, 1, 1, n.get()));
        ASSERT_TRUE(text.p);
    }
    std::string line;
    ASSERT_NE(devListComposeRecord(n->ZigbeeDev.get(), &line), nullptr);
    // 50 group entries are most of an endpoint's memory: a list reply once gave every endpoint its own.
    EXPECT_FALSE(n->ZigbeeDev->GroupInfo.stored());
}

TEST_F(Registry, TheThreeDescriptionsKeepTheirKeyOrderAndConversions) {
    ZigbeeNode n = AddDevice(1, 1, 1);
    epInfo_t &r = *n->ZigbeeDev;
    // The first byte is above 0x7F on purpose. MacAddr_H is built from the first four bytes as
    // 0x84030201 and sent as a signed 32-bit number, -2080177663, while MacAddr_L, 0x004b1200,
    // stays positive.
    const uint8_t mac84[8] = {0x84, 0x03, 0x02, 0x01, 0x00, 0x4b, 0x12, 0x00};
    std::memcpy(r.MacAddr, mac84, 8);
    r.InClusterList = {0x0000, 0x0006};
    r.OutClusterList = {0x0019};
    r.InOutClusterIdAutoBindZBCoordFlag = 1;
    std::strcpy(r.deviceName, "Lamp \"1\"");
    r.GroupNum = 9;  // stale: the recount corrects it
    n->AttriButeStatusNum = 30;
    // Only slots 4 and 20 are filled, with empty ones between them. The descriptions must list
    // these two entries, while AttriButeStatusNum is passed on as the 30 set above, without a
    // recount.
    n->AttriStatus.write(4) = {6, 0, 1, "01", 1, 0, 77, 0};
    n->AttriStatus.write(20) = {8, 0, 128, "80", 1, 0, 78, 0};

    // Both numbers are 5, yet TotalNum must come out as 1: this kind does not take its total from
    // the caller. Kind 93 below does, and shows its third argument, 3.
    Json fresh(registry_DeviceText(94, 5, 5, n.get()));
    ASSERT_TRUE(fresh.p);
    EXPECT_EQ(Keys(fresh.p), kTop);
    EXPECT_EQ(Keys(fresh["Data"]),
              (std::vector<std::string>{"TotalNum", "DeviceNum", "JoinTime", "ZigbeeType", "NwkAddr", "DeviceType",
                                        "Profile", "MacName", "DeviceName", "IsOnline", "MacAddr_H", "MacAddr_L",
                                        "InClusterList", "OutClusterList", "AttributeStatus", "ImgVersion",
                                        "ImgTypeId", "HwVersion", "DriveCode", "GwId", "ClusterBindZbSuccess",
                                        "IsGetAllDefaultBind", "ManufacturerName", "ModelIdentifier", "ProductCode",
                                        "FunctionType", "ColorCapabilites"}));
    const cJSON *d = fresh["Data"];
    auto num = [](const cJSON *o, const char *k) { return cJSON_GetObjectItemCaseSensitive(o, k)->valuedouble; };
    EXPECT_EQ(num(d, "TotalNum"), 1);
    EXPECT_EQ(num(d, "MacAddr_H"), static_cast<double>(static_cast<int32_t>(0x84030201u)));
    EXPECT_LT(num(d, "MacAddr_H"), 0);
    EXPECT_EQ(num(d, "MacAddr_L"), 0x004b1200);
    EXPECT_EQ(num(d, "NwkAddr"), 0x1234);
    EXPECT_EQ(num(d, "ClusterBindZbSuccess"), 0);
    EXPECT_EQ(std::string(cJSON_GetObjectItem(d, "DeviceName")->valuestring), "Lamp \"1\"");
    const cJSON *attrs = cJSON_GetObjectItem(d, "AttributeStatus");
    ASSERT_EQ(cJSON_GetArraySize(attrs), 2);
    // Attribute entries differ by kind: these have four keys, while kind 93 adds AttriButeDataHex
    // before ReportTime.
    EXPECT_EQ(Keys(cJSON_GetArrayItem(attrs, 1)),
              (std::vector<std::string>{"ClusterId", "AttributeId", "AttributeData", "ReportTime"}));
    EXPECT_EQ(r.GroupNum, 9);  // the new-device event does not recount

    Json info(registry_DeviceText(93, 2, 3, n.get()));
    EXPECT_EQ(Keys(info.p), kTop);
    EXPECT_EQ(Keys(info["Data"]),
              (std::vector<std::string>{"TotalNum", "DeviceNum", "JoinTime", "ZigbeeType", "NwkAddr", "DeviceType",
                                        "Profile", "MacName", "DeviceName", "IsOnline", "NumInCluster",
                                        "InClusterList", "NumOutCluster", "OutClusterList", "AttriButeStatusNum",
                                        "AttributeStatus", "GroupNum", "GroupInfo", "ImgVersion", "ImgTypeId",
                                        "HwVersion", "DriveCode", "GwId", "ClusterBindZbSuccess",
                                        "IsGetAllDefaultBind", "ManufacturerName", "ModelIdentifier", "ProductCode",
                                        "FunctionType", "ColorCapabilites"}));
    EXPECT_EQ(num(info["Data"], "TotalNum"), 3);
    EXPECT_EQ(num(info["Data"], "AttriButeStatusNum"), 30);
    EXPECT_EQ(num(info["Data"], "GroupNum"), 0);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(info["Data"], "GroupInfo")), 0);
    // Composing kind 93 has a side effect: it counts the filled group entries, none here, and
    // writes the result back into the record over the stale 9.
    EXPECT_EQ(r.GroupNum, 0);
    EXPECT_EQ(Keys(cJSON_GetArrayItem(cJSON_GetObjectItem(info["Data"], "AttributeStatus"), 0)),
              (std::vector<std::string>{"ClusterId", "AttributeId", "AttributeData", "AttriButeDataHex",
                                        "ReportTime"}));

    // The group sits in slot 7, not slot 0, so the entry must be found by looking through the
    // slots. It still becomes the first array element, and the recount gives 1, not 8.
    r.GroupInfo.write(7).GroupId = 5;
    std::strcpy(r.GroupInfo.write(7).GroupName, "Hall");
    Json entry(registry_DeviceText(90, 1, 1, n.get()));
    // Compared with kind 93, this list leaves out Profile, ClusterBindZbSuccess,
    // IsGetAllDefaultBind and ColorCapabilites.
    EXPECT_EQ(Keys(entry["Data"]),
              (std::vector<std::string>{"TotalNum", "DeviceNum", "JoinTime", "ZigbeeType", "NwkAddr", "DeviceType",
                                        "MacName", "DeviceName", "IsOnline", "NumInCluster", "InClusterList",
                                        "NumOutCluster", "OutClusterList", "AttriButeStatusNum", "AttributeStatus",
                                        "GroupNum", "GroupInfo", "ImgVersion", "ImgTypeId", "HwVersion", "DriveCode",
                                        "GwId", "ManufacturerName", "ModelIdentifier", "ProductCode",
                                        "FunctionType"}));
    const cJSON *group = cJSON_GetArrayItem(cJSON_GetObjectItem(entry["Data"], "GroupInfo"), 0);
    EXPECT_EQ(Keys(group), (std::vector<std::string>{"GroupId", "GroupName", "LinkGroupSid", "LinkGroupName",
                                                     "LinkSidsSid", "LinkSidsSidSpk", "Reserve1", "Reserve2",
                                                     "Reserve3"}));
    EXPECT_EQ(r.GroupNum, 1);

    // Topics and receivers.
    Device_SendNewDevMessage(1, n.get());
    Device_SendOldDevMessage(7, 1, 1, n.get(), 0);  // recount only
    Device_SendOldDevMessage(7, 1, 1, n.get(), 1);
    Device_SendAllDevMessage(7, 1, 1, n.get(), 90);
    // The kind also picks the topic: 90 goes out on AllDeviceInfoRespon, while 80 goes to
    // GetStatusRecord_Respon and carries Data_ID 80.
    Device_SendAllDevMessage(7, 1, 1, n.get(), 80);
    EXPECT_EQ(Topic("DeviceInComingRespon").size(), 1u);
    EXPECT_EQ(Topic("DeviceInfoRespon").size(), 1u);
    EXPECT_EQ(Topic("AllDeviceInfoRespon").size(), 1u);
    Json status(Topic("GetStatusRecord_Respon").at(0).payload);
    EXPECT_EQ(cJSON_GetObjectItem(status.p, "Data_ID")->valueint, 80);
    EXPECT_TRUE(registry_DeviceText(94, 1, 1, nullptr).empty());
}

TEST_F(Registry, LookUpsByMac) {
    ZigbeeNode n = AddDevice(1, 1, 1);
    EXPECT_EQ(Device_GetZigbeeDevByMacChar(kMacText), n);
    EXPECT_EQ(Device_GetZigbeeDevByMacChar("00124b0001020304trailing"), n);  // the first 16 characters count
    EXPECT_FALSE(Device_GetZigbeeDevByMacChar("00124B0001020304"));  // capitals find nothing
    EXPECT_FALSE(Device_GetZigbeeDevByMacChar("00124b"));
    EXPECT_EQ(Device_GetZigbeeDevByMac(kMac), n);
    char text[17];
    // Fills the buffer with a marker, so an untouched buffer can be told from a written one. 16
    // digits and the end mark need 17 bytes, so a size of 16 must write nothing, not a cut text.
    std::memset(text, 'x', sizeof text);
    Device_MactoMacStr(kMac, text, 16);
    EXPECT_EQ(text[0], 'x');
    Device_MactoMacStr(kMac, text, 17);
    EXPECT_STREQ(text, kMacText);
    AddDevice(2, 1, 1);
    // Deletion by MAC takes every endpoint of the device, here 1 and 2, out of the list and the
    // file.
    Device_DelDeviceByMac(kMac);
    EXPECT_EQ(ListSize(), 0);
    EXPECT_EQ(LiveLines(), 0);
}

// A driver's description of endpoint 3: MAC, device id 0x0102, type 0x1234, router, HA profile, clusters.
Bytes Description(uint16_t crc, const uint8_t nwk[2] = kNwk, const Bytes &tail = {2, 0x00, 0x00, 0x06, 0x00, 1,
                                                                                     0x19, 0x00}) {
    Bytes d(kMac, kMac + 8);
    // Two-byte values go low byte first: 02 01 is device id 0x0102, 34 12 is type 0x1234 and 04 01
    // is profile 0x0104.
    d.insert(d.end(), {0x02, 0x01, 0x34, 0x12, 1, 0x04, 0x01});
    // The tail holds two lists, each led by its count: 2 input clusters, 0x0000 and 0x0006, then 1
    // output cluster, 0x0019. It is a parameter so that the refusal test can pass counts that do
    // not fit.
    d.insert(d.end(), tail.begin(), tail.end());
    return Body(0xFC00, 0x90, d, nwk, 3, crc);
}

TEST_F(Registry, VirtualJoinStoresAnnouncesAndReplacesOnlyAChangedDescription) {
    // Set before the join, because the new endpoint's record takes its GwId from here.
    g_GWId.set("021122334455");
    Bytes b = Description(0xBEEF);
    Device_VirtualCloudDeviceJoinDeviceList(b.data(), static_cast<unsigned short>(b.size()), 4660);
    ZigbeeNode n = GetZigbeeDevByMacEpoint(kMac, 3);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Isonline, 1);
    // OldEq 0 marks an endpoint that is in memory but not yet stored. The join adds it and raises
    // g_NewDeviceNum; registry_StoreNewDevices then writes both files, announces it, sets OldEq to
    // 1 and brings the count down.
    EXPECT_EQ(n->OldEq, 0);
    EXPECT_EQ(n->ZigbeeDev->DriveCode, 4660);
    EXPECT_EQ(n->ZigbeeDev->DeviceType, 0x1234);
    EXPECT_EQ(n->ZigbeeDev->Crc, 0xBEEF);
    EXPECT_EQ(n->ZigbeeDev->InClusterList, (std::vector<uint16_t>{0x0000, 0x0006}));
    EXPECT_EQ(n->ZigbeeDev->OutClusterList, (std::vector<uint16_t>{0x0019}));
    EXPECT_STREQ(n->ZigbeeDev->GwId, "021122334455");
    EXPECT_EQ(g_NewDeviceNum, 1);

    ASSERT_TRUE(registry_StoreNewDevices());
    EXPECT_EQ(n->OldEq, 1);
    EXPECT_EQ(LiveLines(), 1);
    EXPECT_EQ(LiveLines("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat"), 1);
    ASSERT_EQ(Topic("DeviceInComingRespon").size(), 1u);
    EXPECT_EQ(g_NewDeviceNum, 0);
    ASSERT_TRUE(registry_StoreNewDevices());  // nothing waits: nothing is stored twice
    EXPECT_EQ(LiveLines(), 1);

    // The same description again: only marked online.
    n->Isonline = 0;
    Device_VirtualCloudDeviceJoinDeviceList(b.data(), static_cast<unsigned short>(b.size()), 4660);
    // The same node must still be in the list: an equal description may not replace it, or
    // whatever the node had gathered since the join would be lost. The zero count shows that
    // nothing waits to be stored again.
    EXPECT_EQ(GetZigbeeDevByMacEpoint(kMac, 3), n);
    EXPECT_EQ(n->Isonline, 1);
    EXPECT_EQ(g_NewDeviceNum, 0);

    // Another CRC: the old endpoint leaves memory and both files, the new one waits to be stored.
    Bytes changed = Description(0x1111);
    Device_VirtualCloudDeviceJoinDeviceList(changed.data(), static_cast<unsigned short>(changed.size()), 4660);
    ZigbeeNode m = GetZigbeeDevByMacEpoint(kMac, 3);
    ASSERT_TRUE(m);
    // The test still holds the old node through n, so its memory cannot be reused and different
    // pointers really mean different nodes.
    EXPECT_NE(m, n);
    EXPECT_EQ(ListSize(), 1);
    EXPECT_EQ(LiveLines(), 0);
    EXPECT_EQ(LiveLines("/home/qdu/qzkDat/ZbGwElseDevicelistFile.dat"), 0);
    ASSERT_TRUE(registry_StoreNewDevices());
    EXPECT_EQ(LiveLines(), 1);
    // Published messages add up over the test: one from the first join and one from the
    // replacement. The repeated description added none.
    EXPECT_EQ(Topic("DeviceInComingRespon").size(), 2u);
}

TEST_F(Registry, DescriptionsWhoseCountsRunPastTheBodyAreRefused) {
    // Each count is larger than the bytes behind it. In the first tail, 5 clusters need 10 bytes
    // and 2 are given, so a parser that trusted the count would read past the body.
    const std::vector<Bytes> tails = {
        {5, 0x00, 0x00},                     // five input clusters, one given
        {1, 0x06, 0x00},                     // output count missing
        {1, 0x06, 0x00, 3, 0x19, 0x00},      // three output clusters, one given
    };
    for (const Bytes &tail : tails) {
        Bytes b = Description(1, kNwk, tail);
        Device_VirtualCloudDeviceJoinDeviceList(b.data(), static_cast<unsigned short>(b.size()), 1);
    }
    Bytes cut = Description(1);
    cut.resize(14);  // the body ends inside the MAC
    Device_VirtualCloudDeviceJoinDeviceList(cut.data(), static_cast<unsigned short>(cut.size()), 1);
    // A null body with a length of 40 must be refused before the first read; the length alone says
    // nothing about the pointer.
    Device_VirtualCloudDeviceJoinDeviceList(nullptr, 40, 1);
    EXPECT_EQ(ListSize(), 0);
    EXPECT_EQ(g_NewDeviceNum, 0);
}

TEST_F(Registry, TheCounterNeverSticksAboveZeroNorGoesBelow) {
    Bytes b = Description(2);
    Device_VirtualCloudDeviceJoinDeviceList(b.data(), static_cast<unsigned short>(b.size()), 1);
    // The counted node leaves before it was stored: the next pass finds nothing and clears the count.
    dbdevice_MemZBDeviceListDeleteByMACEP(kMac, 3);
    // Removing the node did not lower the counter, so it now counts a node that no longer exists.
    // The next pass has to clear it, or it would stay at 1.
    ASSERT_EQ(g_NewDeviceNum, 1);
    ASSERT_TRUE(registry_StoreNewDevices());
    EXPECT_EQ(g_NewDeviceNum, 0);
    // Two waiting nodes but a count of one: both are stored, the count stops at 0.
    AddDevice(1, 1, 0);
    AddDevice(2, 1, 0);
    // AddDevice leaves the counter alone, so it is set by hand, one too low for the two waiting
    // nodes. Taking one off per stored node would end at -1; the count must stop at 0.
    g_NewDeviceNum = 1;
    ASSERT_TRUE(registry_StoreNewDevices());
    EXPECT_EQ(g_NewDeviceNum, 0);
    EXPECT_EQ(LiveLines(), 2);
}
}  // namespace
