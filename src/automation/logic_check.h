// The geofence report of logics to the cloud and the cloud client's enable hook.
#pragma once

#include "store/logic_table.h"

// Publishes the presence logics' geofences to the cloud: with LoginCloud 1 the given logic and all after it in
// the list, otherwise only the given one. A presence logic without accounts ends the walk.
void UserLogicLocationReport(const LogicRecord_t *LogicRecord, int LoginCloud);
// Called by the cloud client around its connects; walks the conditions and changes nothing.
void TimeLogicEnableAndDisable(int IsEnable);
