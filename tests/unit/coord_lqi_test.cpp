// Neighbour-table read-out: the request frame, the paging the gateway drives itself, and the one reply built from
// the entries that actually arrived.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "coord/lqi_table.h"
#include "zcl_fixture.h"

namespace {
using zcltest::Bytes;
using zcltest::JsonHolder;

// Entry i: extended PAN 1122334455667788, MAC 00124b00000000<i>, NWK 0x1000 + i, LQI 100 + i.
Bytes Entry(int i) {
    return {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, static_cast<uint8_t>(i), 0, 0, 0, 0, 0x4B, 0x12, 0,
            static_cast<uint8_t>(i), 0x10, 0x25, 2, 1, static_cast<uint8_t>(100 + i)};
}

struct Lqi : zcltest::ZclFixture {
    void SetUp() override {
        ZclFixture::SetUp();
        Frames();
        // Forget any entries an earlier test left in the shared buffer.
        Page(0, 0, 0, {}, 0);
        zcltest::gPublished.clear();
    }
    // One answer page of the light; count defaults to the entries given.
    static void Page(int status, int total, int start, const std::vector<int> &entries, int count = -1) {
        Bytes data = {static_cast<uint8_t>(status), static_cast<uint8_t>(total), static_cast<uint8_t>(start),
                      static_cast<uint8_t>(count < 0 ? entries.size() : count)};
        for (int i : entries)
            for (uint8_t b : Entry(i)) data.push_back(b);
        Bytes body = Body(0, 1, 0xFC00, 0x56, data);
        Device_GetTableRspHandle(body.data());
    }
    std::vector<std::string> Replies() const {
        std::vector<std::string> out;
        for (const auto &p : Topic("Lqi/GetDeviceLqi_Respon")) out.push_back(p.payload);
        return out;
    }
};

const Bytes kRequestFrom3 = {0xFE, 0x0F, 0x00, 0x00, 0x00, 0x34, 0x12, 0x00, 0x02,
                             0x01, 0x00, 0xFC, 0x56, 0x01, 0x00, 0x03, 0x5B, 0x1A};

TEST_F(Lqi, RequestGoesToTheDeviceFromItsStartIndex) {
    std::string mac = zcltest::kMacText;
    JsonHolder d(R"({"StartIndex":3})");
    Device_GetDeviceLqiCmdHandle1(0, mac.data(), d.get());
    EXPECT_EQ(Frames(), std::vector<Bytes>{kRequestFrom3});
    std::string unknown = "00124b00000000ff";
    Device_GetDeviceLqiCmdHandle1(0, unknown.data(), d.get());
    EXPECT_TRUE(Frames().empty());
    EXPECT_TRUE(Replies().empty());
}

TEST_F(Lqi, PagesAreCollectedIntoOneReply) {
    Page(0, 6, 0, {0, 1, 2});
    EXPECT_EQ(Frames(), std::vector<Bytes>{kRequestFrom3});
    EXPECT_TRUE(Replies().empty());
    Page(0, 6, 3, {3, 4, 5});
    EXPECT_TRUE(Frames().empty());
    std::vector<std::string> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    JsonHolder r(replies[0]);
    EXPECT_STREQ(cJSON_GetObjectItem(r.get(), "DeviceAddr")->valuestring, zcltest::kMacText);
    EXPECT_EQ(cJSON_GetObjectItem(r.get(), "Data_ID")->valueint, 183);
    cJSON *data = cJSON_GetObjectItem(r.get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(data, "Result")->valueint, 0);
    EXPECT_EQ(cJSON_GetObjectItem(data, "MaxNumItems")->valueint, 6);
    EXPECT_EQ(cJSON_GetObjectItem(data, "StartIndex")->valueint, 3);
    EXPECT_EQ(cJSON_GetObjectItem(data, "ReturnNum")->valueint, 3);
    cJSON *list = cJSON_GetObjectItem(data, "TableList");
    ASSERT_EQ(cJSON_GetArraySize(list), 6);
    cJSON *e5 = cJSON_GetArrayItem(list, 5);
    EXPECT_STREQ(cJSON_GetObjectItem(e5, "ExtendedPan")->valuestring, "1122334455667788");
    EXPECT_STREQ(cJSON_GetObjectItem(e5, "MacAddress")->valuestring, "00124b0000000005");
    EXPECT_EQ(cJSON_GetObjectItem(e5, "nwkAddr")->valueint, 0x1005);
    EXPECT_EQ(cJSON_GetObjectItem(e5, "Description")->valueint, 0x25);
    EXPECT_EQ(cJSON_GetObjectItem(e5, "Perimit")->valueint, 2);
    EXPECT_EQ(cJSON_GetObjectItem(e5, "Depth")->valueint, 1);
    EXPECT_EQ(cJSON_GetObjectItem(e5, "LQI")->valueint, 105);
}

int ListSize(const std::string &reply) {
    JsonHolder r(reply);
    return cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(r.get(), "Data"), "TableList"));
}

TEST_F(Lqi, ReplyHoldsOnlyEntriesThatArrived) {
    // A failed last page: its status and no entries.
    Page(0, 4, 0, {0, 1});
    Page(5, 4, 2, {}, 2);
    // A page announcing more entries than its data carries.
    Page(0, 3, 0, {0}, 3);
    // A first page lost: only the second page's entries.
    Page(0, 4, 2, {2, 3});
    // A table above the buffer: 46 of 50 entries.
    for (int start = 0; start < 50; start += 10) {
        std::vector<int> entries;
        for (int i = start; i < start + 10; ++i) entries.push_back(i);
        Page(0, 50, start, entries);
    }
    std::vector<std::string> replies = Replies();
    ASSERT_EQ(replies.size(), 4u);
    JsonHolder failed(replies[0]);
    EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetObjectItem(failed.get(), "Data"), "Result")->valueint, 5);
    EXPECT_EQ(ListSize(replies[0]), 0);
    EXPECT_EQ(ListSize(replies[1]), 1);
    EXPECT_EQ(ListSize(replies[2]), 2);
    EXPECT_EQ(ListSize(replies[3]), 46);
}
// The neighbour-table variant publishes only once a client asked through it; its pages still drive the paging.
TEST_F(Lqi, VariantPublishesOnlyAfterAClientAsked) {
    auto page = [](int status, int total, int start, const std::vector<int> &entries) {
        Bytes data = {static_cast<uint8_t>(status), static_cast<uint8_t>(total), static_cast<uint8_t>(start),
                      static_cast<uint8_t>(entries.size())};
        for (int i : entries)
            for (uint8_t b : Entry(i)) data.push_back(b);
        Bytes body = Body(0, 1, 0xFC00, 0x56, data);
        NeighborTable_GetTableRspHandle(body.data());
    };
    g_GetLqiHandleThreadFlag = 0;
    page(0, 5, 0, {0, 1, 2});
    EXPECT_EQ(Frames(), std::vector<Bytes>{kRequestFrom3});
    page(0, 5, 3, {3, 4});
    EXPECT_TRUE(Replies().empty());

    std::string mac = zcltest::kMacText;
    JsonHolder d(R"({"StartIndex":3})");
    NeighborTable_GetDeviceLqiCmdHandle1(0, mac.data(), d.get());
    EXPECT_EQ(Frames(), std::vector<Bytes>{kRequestFrom3});
    EXPECT_EQ(g_GetLqiHandleThreadFlag.load(), 1);
    page(0, 5, 0, {0, 1, 2});
    page(0, 5, 3, {3, 4});
    std::vector<std::string> replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    JsonHolder r(replies[0]);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(cJSON_GetObjectItem(r.get(), "Data"), "TableList")), 5);
    // A failed read that ends the table: its status and no entries.
    zcltest::gPublished.clear();
    page(0x84, 2, 2, {});
    replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    JsonHolder failed(replies[0]);
    cJSON *data = cJSON_GetObjectItem(failed.get(), "Data");
    EXPECT_EQ(cJSON_GetObjectItem(data, "Result")->valueint, 0x84);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(data, "TableList")), 0);
    g_GetLqiHandleThreadFlag = 0;
}

}  // namespace
