// The coordinator's network state (PAN id, channel, keys, frame counters) read out into "coord_info.json" and
// written back into a coordinator from it, so a replaced gateway keeps its ZigBee network. The file and the
// frames carry the network and link keys: the file is owner-only and neither is ever logged.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct recovery_zbcoord_nwkinfo_st {
    uint16_t panid;  // as the coordinator stores it, low byte first
    uint8_t channel;
    uint8_t radio_power;
    uint8_t extend_panid[8];
    uint8_t mac[8];
    uint8_t link_key[16];
    uint8_t aps_frame_counter[4];
    uint8_t nwk_key[16];
    uint8_t nwk_frame_counter[4];
};
#pragma pack(pop)
static_assert(sizeof(recovery_zbcoord_nwkinfo_st) == 60, "wire and memory layout of the network info");

struct ZBCoordNwkInfoBackupRecovery_St {
    uint8_t had_info_flag;
    uint8_t had_backup_ack_flag;
    recovery_zbcoord_nwkinfo_st info;
};

// Coordinator network backup and restore, in this order.
struct recovery_coord_interface_t {
    int (*init)();
    int (*get_info)(recovery_zbcoord_nwkinfo_st *info, unsigned char frame_id);
    int (*backup)(recovery_zbcoord_nwkinfo_st *info);
    int (*recev)(int t, unsigned char *info);  // t 1: a 0x4D reply, 2: a 0x4F echo
    int (*recovery)(unsigned char frame_id);
};
extern recovery_coord_interface_t recovery_coord_interface;

constexpr char kCoordInfoFile[] = "/home/qdu/qzkDat/coord_info.json";

int RecoveryCoord_Init();
int RecoveryCoord_GetZBCoordNwkInfo(recovery_zbcoord_nwkinfo_st *info, unsigned char frame_id);
// 0 once the file is written; -1 when it could not be.
int RecoveryCoord_CreateZBCoordNwkInfoJsonFile(recovery_zbcoord_nwkinfo_st *info);
int RecoveryCoord_RecvZBCoordNwkInfoHandler(int t, unsigned char *info);
int RecoveryCoord_RecoveryZBCoordNwkInfo(unsigned char frame_id);
// Reads the file; -1 when it is missing, malformed, or an array does not have its field's length.
int parse_rec(recovery_zbcoord_nwkinfo_st *info);
// Widens bytes to integers; u8_len, or -1.
int arry_u8_to_int(const uint8_t *u8_arry, int u8_len, int *out);
