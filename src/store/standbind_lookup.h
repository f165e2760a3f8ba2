// Look-ups of bind sources and their members in the standard bind list (standbind_table.h): the first match
// in list order, or none. Each walks under the list's guard; the nodes handed out stay valid while kept.
// A MAC text is compared as 16 lower-case hex digits, most significant byte first (upper case matches nothing).
#pragma once
#include <cstdint>

#include "store/standbind_table.h"

StandBindNode StandBindListGetRecordByMacEpoint(const uint8_t mac[8]);  // any endpoint
StandBindNode StandBindListGetRecordByMacEpoint2(const uint8_t mac[8], uint8_t endpoint);
StandBindNode StandBindListGetRecordByMacCharEpoint(const char *macText);  // any endpoint
StandBindNode StandBindListGetRecordByMacCharEpoint2(const char *macText, uint8_t endpoint);
// The source of that MAC and endpoint with a member (any kind) of that target MAC, endpoint and cluster.
StandBindNode StandBindListGetRecordByMacEpointCidBindMAC(const uint8_t mac[8], uint8_t endpoint, uint16_t cluster,
                                                          const uint8_t targetMac[8], uint8_t targetEndpoint);
StandBindNode StandBindListGetRecordByMacBindFrameId(const uint8_t mac[8], uint8_t frameId);
StandBindNode StandBindListGetRecordByMacRemoveFrameId(const uint8_t mac[8], uint8_t frameId);
// From the source after start (from the head when start is none).
StandBindNode Bind_GetBindRecordByVEZAdidFunctionSid(const StandBindNode &start, const char *sid);
StandBindNode Bind_GetBindRecordByVEZAdidSceneSid(const StandBindNode &start, const char *sid);
StandBindNode Bind_GetBindRecordBySceneId(const StandBindNode &start, uint16_t scenesId);

StandBindMember StandBindListGetActionMember3(const StandBindRecord_t *source, const uint8_t mac[8], uint8_t endpoint,
                                              uint16_t cluster);
StandBindMember StandBindListGetActionMember2(const StandBindRecord_t *source, const char *macText, uint8_t endpoint,
                                              uint16_t cluster);
StandBindMember StandBindListGetScenesMember(const StandBindRecord_t *source, uint16_t scenesId, uint16_t cluster);
// The text look-ups match a stored text that starts with the given one.
StandBindMember StandBindListGetQuvixSceneSidMember(const StandBindRecord_t *source, const char *sid, uint16_t cluster);
StandBindMember StandBindListGetQuvixFunctionSidMember(const StandBindRecord_t *source, const char *sid,
                                                       uint16_t cluster);
StandBindMember StandBindListGetBindTolqSceneIdMember(const StandBindRecord_t *source, const char *tolqId,
                                                      uint16_t cluster);
StandBindMember StandBindListGetActionMemberByBindFrameId(const StandBindRecord_t *source, uint8_t frameId);
StandBindMember StandBindsListGetActionMemberByRemoveFrameId(const StandBindRecord_t *source, uint8_t frameId);
StandBindMember StandBindListGetActionMemberByFrameId2(uint8_t frameId);  // temporary members, all sources
StandBindMember StandBindListGetActionMemberByFrameId3(uint8_t frameId);  // any, all sources
