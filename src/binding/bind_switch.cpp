#include "binding/bind_switch.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "automation/scene_run.h"
#include "binding/bind_common.h"
#include "bus/replies.h"
#include "coord/frame.h"
#include "runtime/gw_state.h"
#include "coord/route.h"
#include "runtime/debuglog.h"
#include "runtime/lifecycle.h"
#include "store/device_list.h"
#include "store/list_guard.h"
#include "store/scene_table.h"
#include "store/standbind_lookup.h"
#include "thing/services/bind_senders.h"
#include "thing/services/scene_events.h"
#include "thing/model/thing_state.h"
#include "thing/model/value_colour.h"
#include "zcl/attr_cache.h"
#include "zcl/zcl_sender.h"

namespace {
constexpr char kLogTag[] = "Zbind";
constexpr auto kRelayGap = std::chrono::milliseconds(40);
constexpr size_t kRelayMaxData = 495;  // the relay frame's buffer around the data

int Percent(int v) { return v <= 0 ? 0 : v > 99 ? 100 : v; }
int ToPercent(int raw) { return static_cast<int>(std::lround(raw * 100.0 / 255.0)); }

std::string Rgb(uint8_t r, uint8_t g, uint8_t b) {
    char text[16];
    std::snprintf(text, sizeof text, "%d,%d,%d", r, g, b);
    return text;
}

void LevelAction(uint8_t command, const uint8_t *d, size_t len, const SwitchFunctionState &s,
                 SwitchPropertyAction *a) {
    if (command == 0x04) {
        a->writes.emplace_back("brightness", std::to_string(ToPercent(len ? d[0] : 0)));
        return;
    }
    if (command != 0x06) return;
    a->read = true;
    if (len < 2 || d[0] > 1) return;
    const int current = Percent(s.brightness.value_or(0));
    const int step = ToPercent(d[1]);
    a->writes.emplace_back("brightness", std::to_string(Percent(d[0] == 0 ? current + step : current - step)));
}

void ThermostatAction(const uint8_t *d, size_t len, SwitchPropertyAction *a) {
    if (len < 5 || d[0] != 1) return;
    const uint16_t attr = static_cast<uint16_t>(d[1] | d[2] << 8);
    if (attr == 0x0011 || attr == 0x0012 || attr == 0x1000) {
        if (len < 6) return;
        const int16_t raw = static_cast<int16_t>(d[4] | d[5] << 8);
        char text[16];
        std::snprintf(text, sizeof text, "%.1lf", raw / 100.0);
        a->writes.emplace_back("set_temp", text);
        return;
    }
    if (attr != 0x001C) return;
    static const char *const kModes[] = {nullptr, "auto", nullptr, "cool", "heat", nullptr, nullptr, "fan", "dry"};
    if (d[4] == 0) {
        a->writes.emplace_back("on_off", "off");
        return;
    }
    if (d[4] >= sizeof kModes / sizeof kModes[0] || kModes[d[4]] == nullptr) return;
    a->asArray = true;
    a->writes = {{"on_off", "on"}, {"mode", kModes[d[4]]}, {"mode_work", kModes[d[4]]}};
}

void FanAction(const uint8_t *d, size_t len, SwitchPropertyAction *a) {
    if (len < 5 || d[0] != 1 || (d[1] | d[2] << 8) != 0x0000) return;
    static const std::pair<const char *, const char *> kFan[] = {
        {"on_off", "off"}, {"fan", "low"}, {"fan", "medium"}, {"fan", "high"}, {"on_off", "on"}, {"fan", "auto"}};
    if (d[4] < sizeof kFan / sizeof kFan[0]) a->writes.emplace_back(kFan[d[4]].first, kFan[d[4]].second);
}

void ColourAction(uint8_t command, const uint8_t *d, size_t len, const SwitchFunctionState &s,
                  SwitchPropertyAction *a) {
    unsigned char h, sat, v, r, g, b;
    QuvixDevice_RGB2HSV(s.rgb[0], s.rgb[1], s.rgb[2], &h, &sat, &v);
    if (command == 0x06 && len >= 2) {
        QuvixDevice_HSV2RGB(d[0], d[1], v, &r, &g, &b);
        a->writes.emplace_back("rgb", Rgb(r, g, b));
    } else if (command == 0x07 && len >= 4) {
        QuvixDevice_ColourControlxyY2RGB(&r, &g, &b, static_cast<uint16_t>(d[0] | d[1] << 8),
                                         static_cast<uint16_t>(d[2] | d[3] << 8), v);
        a->writes.emplace_back("rgb", Rgb(r, g, b));
    }
}

// The last cached value of the sid's key, or none.
std::optional<std::string> SidStatus(const char *sid, const char *key) {
    std::optional<std::string> out;
    std::lock_guard<std::mutex> lock(thing_SidStatusLock());
    for (const VEZAdidSidStatusSt &e : g_VEZAdidSidStatus) {
        if (!e.IsUsed || std::strncmp(e.sid, sid, sizeof e.sid) != 0 || std::strncmp(e.key, key, sizeof e.key) != 0)
            continue;
        out = std::string(e.value, strnlen(e.value, sizeof e.value));
    }
    return out;
}

SwitchFunctionState FunctionState(const char *sid, const ZigbeeNode &sender, uint16_t cluster) {
    SwitchFunctionState s;
    if (cluster == 0x0006) {
        if (auto slot = Device_EPDeviceCIdAttriIdValue(sender.get(), 0x0006, 0x0000)) s.onOff = slot->AttriButeData;
    } else if (cluster == 0x0008) {
        if (auto v = SidStatus(sid, "brightness")) s.brightness = std::atoi(v->c_str());
    } else if (cluster == 0x0300) {
        if (auto v = SidStatus(sid, "rgb")) {
            int c[3] = {0, 0, 0};
            std::sscanf(v->c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]);
            for (int i = 0; i < 3; ++i) s.rgb[i] = static_cast<uint8_t>(c[i]);
        }
    }
    return s;
}

void WriteProperties(const char *sid, const SwitchPropertyAction &a) {
    if (a.read) ZBDriver_BindThingPropertyRead(sid);
    if (a.asArray) {
        JsonPtr array(cJSON_CreateArray());
        for (const auto &[key, value] : a.writes) {
            cJSON *item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "key", key.c_str());
            cJSON_AddStringToObject(item, "value", value.c_str());
            cJSON_AddItemToArray(array.get(), item);
        }
        ZBDriver_BindThingPropertyDownStatusArray(sid, array.get());
        return;
    }
    for (const auto &[key, value] : a.writes) ZBDriver_BindThingPropertyDown(sid, key.c_str(), value.c_str());
}

void RunScene(uint16_t id) {
    SceneNode scene = sceneListGetRecordByGSId(id);
    if (!scene) return;
    uint16_t type;
    std::string sid;
    {
        ListWalkHold hold(sceneList_Guard());
        type = scene->SceneType;
        sid = scene->QuvixSceneSid;
    }
    const bool hostScene = type == 1 && !sid.empty();
    if (AccountId.empty()) Scene_OnScenes3Unused(scene);
    if (hostScene) {
        ZBDriver_BindCustomSceneExecute(sid.c_str());
    } else {
        Scene_OnSceneNew(scene);
    }
}
}  // namespace

SwitchPropertyAction bind_SwitchCommandToProperty(uint16_t cluster, uint8_t command, const uint8_t *data, size_t len,
                                                  const SwitchFunctionState &state) {
    SwitchPropertyAction a;
    const bool readCluster = cluster == 0x0006 || cluster == 0x0008 || cluster == 0x0102 || cluster == 0x0201 ||
                             cluster == 0x0202 || cluster == 0x0300;
    if (command == 0x57 && readCluster) {
        a.read = true;
        return a;
    }
    switch (cluster) {
    case 0x0006:
        if (command == 0x00) a.writes.emplace_back("on_off", "off");
        else if (command == 0x01) a.writes.emplace_back("on_off", "on");
        else if (command == 0x02 && state.onOff) a.writes.emplace_back("on_off", *state.onOff == 0 ? "on" : "off");
        break;
    case 0x0008:
        LevelAction(command, data, len, state, &a);
        break;
    case 0x0102:
        if (command <= 0x02) a.writes.emplace_back("on_off", command == 0 ? "on" : command == 1 ? "off" : "stop");
        break;
    case 0x0201:
        if (command == 0x55) ThermostatAction(data, len, &a);
        break;
    case 0x0202:
        if (command == 0x55) FanAction(data, len, &a);
        break;
    case 0x0300:
        ColourAction(command, data, len, state, &a);
        break;
    default:
        break;
    }
    return a;
}

void Bind_ZCLR7XServerCommandsBindHnadleSPSend(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                               unsigned char Epoint, unsigned short ClusterId,
                                               unsigned char CommandId, unsigned short DataLen,
                                               const unsigned char *Data, epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr || DataLen > kRelayMaxData) return;
    coord_SentFrameFields f;
    f.frameId = FrameId;
    f.enableRsp = EnRsp;
    f.address = static_cast<uint16_t>(NwkAddr[0] | NwkAddr[1] << 8);
    f.endpoint = Epoint;
    f.addrMode = 2;
    f.specific = 1;
    f.cluster = ClusterId;
    f.command = CommandId;
    auto frame = coord_BuildFrame(f, Data, DataLen);
    if (!frame) return;
    mscomm_ZbDataSend(frame->data(), static_cast<int>(frame->size()), ZbInfo);
}

void Bind_ZCLR7XServerCommandsBindHnadleTolqSceneIdCall(const char *TolqSceneId) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "Command", "scenes");
    cJSON_AddNumberToObject(root.get(), "Data_ID", 7000);
    cJSON_AddStringToObject(root.get(), "phoneNum", "4663305539");
    cJSON_AddStringToObject(root.get(), "UsrDataSN", "4663305539");
    cJSON *sub = cJSON_AddArrayToObject(root.get(), "subCommand");
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "op", "click");
    cJSON_AddStringToObject(item, "sceneId", TolqSceneId ? TolqSceneId : "");
    cJSON_AddItemToArray(sub, item);
    bind_Publish(0, root.get(), "TolqSceneIdCall", 1);
}

void Bind_ZCLR7XServerCommandsBindHnadle(const coord_RxFrame &rx, ZigbeeNode node) {
    std::optional<BindDevice> sender = bind_SenderOf(rx, std::move(node));
    if (!sender) return;
    const uint16_t cluster = rx.cluster;
    const uint8_t command = rx.command;
    const uint16_t len = rx.dataLen;
    const unsigned char *data = rx.data;
    // More than one relay frame carries: nothing of it is acted on.
    if (len > kRelayMaxData || len > kMaxGenericDataLen) {
        MYPRINTF("switch command of %u data bytes dropped\n", len);
        return;
    }
    StandBindNode record = StandBindListGetRecordByMacEpoint2(sender->rec.MacAddr, sender->rec.endpoint);
    if (!record) return;
    for (const StandBindMember &p : bind_Members(*record)) {
        StandBindMembersRecord_t m;
        {
            ListWalkHold hold(standBindList_Guard());
            m = *p;
        }
        if (m.ClusterId != cluster) continue;
        switch (m.Type) {
        case kBindRelayedDevice:
            if (std::optional<BindDevice> target = bind_FindByMacEp(m.MacAddr, m.Epoint)) {
                epInfo_t route = target->rec;
                Bind_ZCLR7XServerCommandsBindHnadleSPSend(0, 0, route.nwkAddr, route.endpoint, cluster, command, len,
                                                          data, &route);
                if (!runtime_WaitFor(kRelayGap)) return;
            }
            break;
        case kBindScene:
            RunScene(m.ScenesId);
            break;
        case kBindQuvixScene:
            ZBDriver_BindCustomSceneExecute(m.QuvixSceneSid);
            break;
        case kBindQuvixFunction:
            // A function of a device here is reached by the switch itself.
            if (GetZigbeeDevByMacEpoint(m.MacAddr, m.Epoint)) break;
            WriteProperties(m.BindQuvixFunctionSPKSid,
                            bind_SwitchCommandToProperty(cluster, command, data, len,
                                                         FunctionState(m.BindQuvixFunctionSPKSid, sender->node,
                                                                       cluster)));
            break;
        case kBindTolqScene:
            Bind_ZCLR7XServerCommandsBindHnadleTolqSceneIdCall(m.BindTolqSceneId);
            break;
        default:
            break;
        }
    }
}

void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *rpcBuff) {
    if (auto f = zcl_RawFrameOf(rpcBuff)) Bind_ZCLR7XServerCommandsBindHnadle(f->rx, std::move(f->node));
}
