#include "automation/logic_check.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/lifecycle.h"
#include "store/list_guard.h"

namespace {
constexpr std::chrono::milliseconds kCloudGap{100};

struct Geofence {
    int logicId;
    int atHome;
    int radius;
    double lon, lat;
    std::string user;
};

std::string AddText(const Geofence &g) {
    char number[64];
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddNumberToObject(root.get(), "LogicID", g.logicId);
    cJSON_AddNumberToObject(root.get(), "TriggerType", g.atHome);
    cJSON_AddNumberToObject(root.get(), "RangeMeter", g.radius);
    std::snprintf(number, sizeof number, "%lf", g.lon);
    cJSON_AddStringToObject(root.get(), "Lon", number);
    std::snprintf(number, sizeof number, "%lf", g.lat);
    cJSON_AddStringToObject(root.get(), "Lat", number);
    cJSON *users = cJSON_AddArrayToObject(root.get(), "UserGuid");
    cJSON_AddItemToArray(users, cJSON_CreateString(g.user.c_str()));
    return bus_PrintJson(root.get(), false);
}

// The geofences to report, read under the list's guard; the cloud is told after it is released.
std::vector<Geofence> Collect(const LogicRecord_t *from, int LoginCloud) {
    std::vector<Geofence> out;
    ListWalkHold walk(logicList_Guard());
    LogicNode l;
    for (LogicNode n = logicList_HeadRef(); n; n = n->next)
        if (n.get() == from) l = n;
    for (; l; l = l->next) {
        for (const ConditionsList *c = l->p_HeadCondition.get(); c != nullptr; c = c->next.get()) {
            if (c->Type != kCondAtHome) continue;
            if (!l->p_HeadAccount) return out;
            const AccountsList &a = *l->p_HeadAccount;
            out.push_back({l->LogicId, c->AtHome, a.Radius, a.Longitude / 1e6, a.Latitude / 1e6,
                           std::string(c->WhoSiteUId, strnlen(c->WhoSiteUId, sizeof c->WhoSiteUId))});
        }
        if (LoginCloud != 1) break;
    }
    return out;
}
}  // namespace

void UserLogicLocationReport(const LogicRecord_t *LogicRecord, int LoginCloud) {
    if (LogicRecord == nullptr) return;
    for (const Geofence &g : Collect(LogicRecord, LoginCloud)) {
        bus_PublishDataCollect("{\"LogicID\":" + std::to_string(g.logicId) + "}", "Logic/DelLogic");
        if (!runtime_WaitFor(kCloudGap)) return;
        bus_PublishDataCollect(AddText(g), "Logic/AddLogic");
    }
}

void TimeLogicEnableAndDisable(int) {}  // the walk changes nothing
