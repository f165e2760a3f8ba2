// The texts a received frame's log lines carry: a key press's status names the device as the user named it.
#include "zcl_fixture.h"

#include "coord/dispatch.h"
#include "runtime/debuglog.h"

namespace {
using namespace zcltest;

TEST_F(ZclFixture, AKeyPressStatusCarriesTheDeviceNameAsValidJson) {
    const char *names[] = {"Hall", "Hall \"left\" \\ key"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        {
            ZigbeeListEdit edit;
            std::snprintf(node->ZigbeeDev->deviceName, sizeof node->ZigbeeDev->deviceName, "%s", name);
        }
        gPublished.clear();
        debug_onoff = 1;
        // A key press (frame type 2) of On/Off command 1 from the light's address, with its two CRC bytes.
        unsigned char body[] = {9, 2, kNwk[0], kNwk[1], 1, 1, 0x06, 0x00, 0x01, 0, 0, 0, 0};
        mscomm_ZBCoordRxInNormalResolveMsCommData(body, sizeof body, 0);
        debug_onoff = 0;
        const Published *status = nullptr;
        for (const Published &p : gPublished)
            if (p.topic.find("KeyPressStatus") != std::string::npos) status = &p;
        ASSERT_NE(status, nullptr);
        cJSON *json = cJSON_Parse(status->payload.c_str());
        ASSERT_NE(json, nullptr) << status->payload;
        const cJSON *o = cJSON_GetObjectItem(json, "KeyPressStatus");
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(o, "deviceName")), name);
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(o, "Mac")), kMacText);
        EXPECT_EQ(cJSON_GetObjectItem(o, "CmdId")->valueint, 1);
        cJSON_Delete(json);
        if (std::string(name) == "Hall")
            EXPECT_EQ(status->payload.rfind("{\"KeyPressStatus\":{\"deviceName\":\"Hall\",\"Mac\":\"00124b0001020304\","
                                            "\"EP\":1,\"FRAME_COMMAND\":2,\"ClusterId\":6,\"CmdId\":1,\"Remark\":"
                                            "\"ZCL ServerRsp\",\"nowtime\":",
                                            0),
                      0u);
    }
}
}  // namespace
