// Thing-model operations that binding calls, until the thing-model modules are built. The property writes and
// reads still reach local clients (their local publish); the link itself is never started here.
#pragma once

struct cJSON;

// {"id":"123","objects":[{"sid","status":[{"key","value"}]}]} to all clients on "/base/gw_id/thing/property/down".
int ZBDriver_BindThingPropertyDown(const char *sid, const char *key, const char *value);
int ZBDriver_BindThingPropertyDownStatusArray(const char *sid, cJSON *StatusArray);
// {"id":"123","tag":"real","objects":[{"sid"}]} to all clients on "/base/gw_id/thing/property/read".
int ZBDriver_BindThingPropertyRead(const char *sid);

// 8-bit colour conversions.
void QuvixDevice_RGB2HSV(unsigned char Red, unsigned char Green, unsigned char Blue, unsigned char *pHue,
                         unsigned char *pSaturation, unsigned char *pValue);
void QuvixDevice_HSV2RGB(unsigned char Hue, unsigned char Saturation, unsigned char Value, unsigned char *pRed,
                         unsigned char *pGreen, unsigned char *pBlue);
void QuvixDevice_ColourControlxyY2RGB(unsigned char *u8_R, unsigned char *u8_G, unsigned char *u8_B,
                                      unsigned short u16_x, unsigned short u16_y, unsigned char Level);

// The thing-model handler of a maker passthrough message (at most 127 bytes) from a device; caller holds
// operate_sid_list_mutex.
int QuvixDevice_PassThroughDataHandle(const unsigned char *mac, unsigned char ep, const unsigned char *data,
                                      unsigned char data_len);

// The control-type configuration of special binds: the "control" array of the first command item of the
// control type with that cluster, command and (unless AttrId is 255) attribute, or none; 0 when the control type
// has an item of that cluster, else -1. Nothing is loaded here, so nothing matches.
cJSON *ConfigTable_GetClientCommandArrayByClusterCommandControlType(unsigned short ClusterId, unsigned short AttrId,
                                                                    unsigned char Command, const char *controlType);
int ConfigTable_MatchControlTypeBycontrolTypeAndCluster(const char *controlType, unsigned short ClusterId);
// Tests only: control-type tables (a JSON array of {"controlType","command_array"}) for the two look-ups; null
// unloads them.
void ConfigTable_SetControlTypesForTest(const char *tables);
