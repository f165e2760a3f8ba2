// The built-in attribute descriptors of the thing model: for a function kind, which keys it has, of which data
// type, with which values, range and unit, in the order the host expects. Pure apart from reading the endpoint's
// model identifier and cached colour capabilities.
#pragma once
#include <cstdint>

struct cJSON;
struct Zigbee_InfoList;

// A new array (never null; empty for a kind without descriptors), owned by the caller.
cJSON *QuvixDevice_MappingZbInfoAndSidInfoAttribute(unsigned short oid_type, const Zigbee_InfoList *ZbInfo);
