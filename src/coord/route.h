// Outbound routing of finished normal frames to where a device lives: another gateway of the home, a virtual
// driver on the Unix-domain socket, the cloud, or this gateway's own coordinator. No lock of its own: each path
// serialises on its transport's write lock.
#pragma once
#include <cstdint>

struct epInfo_t;

enum class coord_Route { Drop, OtherGateway, Cloud, Driver, Serial };
// Where a frame for this record goes; anyRunMode false gates everything but run mode 0.
coord_Route coord_RouteOf(const epInfo_t *ZbInfo, int runMode, bool anyRunMode);

// Device commands; run mode 0 only.
void mscomm_ZbDataSend(unsigned char *buf, int len, epInfo_t *ZbInfo);
// The same routing in every run mode (binding and neighbour tables, retransmission).
void mscomm_ZbDataSendNew(unsigned char *buf, int len, epInfo_t *ZbInfo);
// A frame relayed by the master with no device record: the serial port, run mode 0.
void mscomm_DataOspf(unsigned char *Data, int DataLength);
// A raw frame from a client: written only when it is a whole normal frame and the run mode is 0.
void mscomm_Mstransmission_SPSend(unsigned char *frame_data, int datalen);
// Builds a frame from its fields and sends it to the local coordinator (run mode 0). The record is not used.
void mscomm_ZBCoordReportSPSend(unsigned char frame_ID, unsigned char enable_rsp, unsigned char *nwkAddr,
                                unsigned char endpoint, unsigned char addrmode, unsigned char specific,
                                uint16_t cluster_ID, unsigned char command_ID, unsigned char datalen,
                                unsigned char *data, epInfo_t *ZbInfo);
