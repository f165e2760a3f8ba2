// The drying racks' pass-through commands: their timer query and timer commands, sent as local commands to the
// racks' pass-through endpoint. The caller holds operate_sid_list_mutex (the racks are found in the mapping table).
#pragma once

// Asks every drying rack of the mapping table for its timers. -1 without a mapping table, else 0.
int QuvixDevice_XelbSetTimePassThroughData();
// Sends the rack of that MAC text the timer command "0701201102" followed by type. -1 without a mapping table,
// else 0 (also when no rack has the MAC).
int QuvixDevice_XelbSetTimePassThoughDataByMac(const char *mac, const char *type);
