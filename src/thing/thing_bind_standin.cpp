#include "thing/thing_bind_standin.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "bus/fanout.h"
#include "bus/replies.h"
#include "runtime/standin.h"

namespace {
void PublishObjects(const char *sid, cJSON *status, bool read, const char *topic) {
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "id", "123");
    if (read) cJSON_AddStringToObject(root.get(), "tag", "real");
    cJSON *objects = cJSON_AddArrayToObject(root.get(), "objects");
    cJSON *o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "sid", sid ? sid : "");
    if (status) cJSON_AddItemToObject(o, "status", status);
    cJSON_AddItemToArray(objects, o);
    bus_PublishText(0, bus_PrintJson(root.get(), false), topic, 1);
    standin_Skipped("thing-model link write");
}

unsigned char Clamp255(double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 255.0))); }
}  // namespace

int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value) {
    cJSON *status = cJSON_CreateArray();
    cJSON *item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "key", key ? key : "");
    cJSON_AddStringToObject(item, "value", value ? value : "");
    cJSON_AddItemToArray(status, item);
    PublishObjects(sid, status, false, "/base/gw_id/thing/property/down");
    return 0;
}

int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray) {
    PublishObjects(sid, StatusArray ? cJSON_Duplicate(StatusArray, 1) : cJSON_CreateArray(), false,
                   "/base/gw_id/thing/property/down");
    return 0;
}

int ZBDriver_BindThingPropertyRead(const char *sid) {
    PublishObjects(sid, nullptr, true, "/base/gw_id/thing/property/read");
    return 0;
}

void QuvixDevice_RGB2HSV(unsigned char Red, unsigned char Green, unsigned char Blue, unsigned char *pHue,
                         unsigned char *pSaturation, unsigned char *pValue) {
    const double r = Red / 255.0, g = Green / 255.0, b = Blue / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == r) h = std::fmod((g - b) / d, 6.0);
        else if (mx == g) h = (b - r) / d + 2;
        else h = (r - g) / d + 4;
        h *= 60;
        if (h < 0) h += 360;
    }
    if (pHue) *pHue = Clamp255(h * 255.0 / 360.0);
    if (pSaturation) *pSaturation = Clamp255(mx > 0 ? d / mx * 255.0 : 0);
    if (pValue) *pValue = Clamp255(mx * 255.0);
}

void QuvixDevice_HSV2RGB(unsigned char Hue, unsigned char Saturation, unsigned char Value, unsigned char *pRed,
                         unsigned char *pGreen, unsigned char *pBlue) {
    const double h = Hue * 360.0 / 255.0, s = Saturation / 255.0, v = Value / 255.0;
    const double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1)), m = v - c;
    double r = 0, g = 0, b = 0;
    if (h < 60) r = c, g = x;
    else if (h < 120) r = x, g = c;
    else if (h < 180) g = c, b = x;
    else if (h < 240) g = x, b = c;
    else if (h < 300) r = x, b = c;
    else r = c, b = x;
    if (pRed) *pRed = Clamp255((r + m) * 255);
    if (pGreen) *pGreen = Clamp255((g + m) * 255);
    if (pBlue) *pBlue = Clamp255((b + m) * 255);
}

void QuvixDevice_ColourControlxyY2RGB(unsigned char *u8_R, unsigned char *u8_G, unsigned char *u8_B,
                                      unsigned short u16_x, unsigned short u16_y, unsigned char Level) {
    const double x = u16_x / 65535.0, y = u16_y / 65535.0, Y = Level / 255.0;
    double r = 0, g = 0, b = 0;
    if (y > 0) {
        const double X = x / y * Y, Z = (1 - x - y) / y * Y;
        r = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
        g = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
        b = 0.0557 * X - 0.2040 * Y + 1.0570 * Z;
        const double mx = std::max({r, g, b});
        if (mx > 1) r /= mx, g /= mx, b /= mx;
        auto gamma = [](double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
        r = gamma(std::max(r, 0.0)), g = gamma(std::max(g, 0.0)), b = gamma(std::max(b, 0.0));
    }
    if (u8_R) *u8_R = Clamp255(r * 255);
    if (u8_G) *u8_G = Clamp255(g * 255);
    if (u8_B) *u8_B = Clamp255(b * 255);
}

int QuvixDevice_PassThroughDataHandle(const unsigned char *, unsigned char, const unsigned char *, unsigned char) {
    standin_Skipped(__func__);
    return -1;
}

namespace {
std::mutex sTablesLock;
JsonPtr sTables;  // guarded by sTablesLock; set by tests only

// The command items of the control type, or none.
cJSON *CommandArray(const char *controlType) {
    if (!sTables || controlType == nullptr) return nullptr;
    for (cJSON *t = sTables->child; t != nullptr; t = t->next) {
        cJSON *name = cJSON_GetObjectItem(t, "controlType");
        cJSON *items = cJSON_GetObjectItem(t, "command_array");
        if (cJSON_IsString(name) && std::strcmp(name->valuestring, controlType) == 0 && cJSON_IsArray(items))
            return items;
    }
    return nullptr;
}

bool NumberIs(const cJSON *o, const char *key, int value) {
    const cJSON *n = cJSON_GetObjectItem(o, key);
    return cJSON_IsNumber(n) && n->valueint == value;
}
}  // namespace

cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType) {
    std::lock_guard<std::mutex> lock(sTablesLock);
    cJSON *items = CommandArray(controlType);
    if (items == nullptr) {
        standin_Skipped(__func__);
        return nullptr;
    }
    for (cJSON *i = items->child; i != nullptr; i = i->next) {
        const cJSON *command = cJSON_GetObjectItem(i, "command");
        cJSON *control = cJSON_GetObjectItem(i, "control");
        if (!NumberIs(i, "cluster", ClusterId) || !cJSON_IsNumber(command) ||
            static_cast<unsigned char>(command->valueint) != Command || !cJSON_IsArray(control))
            continue;
        if (AttrId != 0x00FF && !NumberIs(i, "attrid", AttrId)) continue;
        return control;
    }
    return nullptr;
}

int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId) {
    std::lock_guard<std::mutex> lock(sTablesLock);
    cJSON *items = CommandArray(controlType);
    if (items == nullptr) {
        standin_Skipped(__func__);
        return -1;
    }
    for (cJSON *i = items->child; i != nullptr; i = i->next)
        if (NumberIs(i, "cluster", ClusterId)) return 0;
    return -1;
}

void ConfigTable_SetControlTypesForTest(const char *tables) {
    std::lock_guard<std::mutex> lock(sTablesLock);
    sTables.reset(tables ? cJSON_Parse(tables) : nullptr);
}
