// The command table: every command number of the local JSON protocol with its handler, what the handler gets from
// the envelope, and the dispatcher's flags (master-only gate, pause, forwarding). Data only; the dispatcher reads
// it. Unlisted numbers do nothing.
#pragma once
#include <cstdint>
#include <span>

#include "bus/envelope.h"

struct cJSON;

enum class CommandLevel : uint8_t {
    First,    // matched on "Command" alone, before the cluster
    Gateway,  // "Cluster_ID" 0
    Device,   // any other cluster
};

// Master-only commands on another gateway get their family's error reply instead.
enum class CommandGate : uint8_t { Any, MasterScene, MasterLogic, MasterBind };

enum CommandFlag : uint8_t {
    kPauseAfter = 1,       // 100 ms before returning, spacing attribute frames of one reader
    kForwardToMaster = 2,  // the request text then goes to the master gateway
    kRelayToSlaves = 4,    // the request text first goes to every slave gateway
    kHoldSidMutex = 8,     // the handler runs under operate_sid_list_mutex
    kMasterTables = 16,    // the handler reads or changes a table only a master loads (besides the gated families)
};

struct CommandEntry {
    CommandLevel level;
    uint16_t cluster;  // Device level only
    uint16_t first;    // command range, inclusive
    uint16_t last;
    CommandGate gate;
    uint8_t flags;
    const char *handler;          // the handler's name (empty for cases that do nothing)
    void (*run)(Envelope &e);     // none for cases that do nothing
};

// Alarm commands: on a gateway other than the master every number of this range gets the alarm error reply.
constexpr uint16_t kAlarmCommandFirst = 4000;
constexpr uint16_t kAlarmCommandLast = 4049;
// Every request of this cluster pauses the caller 100 ms.
constexpr uint16_t kButtonPassthroughCluster = 0xFC01;

std::span<const CommandEntry> commandtable_Entries();
// The entry for a command at a level (cluster only for Device), or none.
const CommandEntry *commandtable_Find(CommandLevel level, uint16_t cluster, uint16_t command);
// Whether the entry's handler uses the tables a master loads at start (scenes, logics, alarm zones, modes and
// users, standard binds, door-lock users): every gated family, the alarm range and the rows flagged so.
bool commandtable_UsesMasterTables(const CommandEntry &entry);
