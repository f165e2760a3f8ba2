// Automation and security operations whose modules are not built yet.
#pragma once

void Logic_LogicInfoUpdateToEPDeviceList();
void Logic_TimingCheckLogicActionsIsOKThread();

// Rule hooks of every decoded attribute (reports, read responses, other gateways' devices).
#include <cstdint>
struct Zigbee_InfoList;
void Logic_EPDeviceStatusIsBreakLogic(Zigbee_InfoList *ZbDev, Zigbee_InfoList *ElseZbDev, uint8_t LogicActionsNum,
                                      const uint16_t *LogicActions, uint16_t ClusterId, uint16_t AttriButeId,
                                      int32_t AttriButeData);
// A deleted or leaving device leaves every logic rule (8 stored MAC bytes).
void Logic_RemoveDeviceFormAllLogic(const uint8_t *MacAddr);
