// Fixed-purpose frame senders kept beside the routed ones (several write to a gateway-link socket instead of the
// serial port), the coordinator's binding-table result, the discovery continuation, the retransmitting sender and
// the network-address request, and the interview's ZDO requests with their pacing. nwkAddr arguments are the 2
// stored bytes, low first.
#pragma once
#include <atomic>
#include <cstdint>

// Interview timing, rewritten by every announce from the announced ZigBee type; the last announce wins.
extern std::atomic<int> DEVICE_JOIN_INTERNAL_TIME;  // ms between interview steps
extern std::atomic<int> DEVICE_JOIN_WAIT_TIME;      // s before the first descriptor request
extern std::atomic<int> DEVICE_JOIN_DELAY_TIME;     // ms after each device-kind step
extern std::atomic<int> DEVICE_JOIN_TRY_COUNT;      // resend limit

struct epInfo_t;

void mscomm_MsSetZbDevOnOffTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode, unsigned char command,
                                        int sockfd);
void mscomm_MsSetZbOffOnFB_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                  unsigned char *nwkaddr, unsigned char endpoint);
void mscomm_MsSetCurtainsTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                      unsigned char commid, unsigned char *nwkaddr, unsigned char endpoint, int sockfd);
void mscomm_MsSetCurtainsPercentageTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                                unsigned char *nwkaddr, unsigned char endpoint,
                                                unsigned char commandId, unsigned char Percent, int sockfd);
void mscomm_MsSetCurtainsLiftTiltTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                              unsigned char commid, unsigned char *nwkaddr, unsigned char endpoint,
                                              uint16_t Value, int sockfd);
void mscomm_MsSetDevTempTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char addrmode,
                                     unsigned char *nwkaddr, unsigned char endpoint, unsigned char mode,
                                     unsigned char amount, int sockfd);
void mscomm_MsDoorLockRegWeekDay_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char ScheduleId, uint16_t UserId,
                                        unsigned char DaysMask, unsigned char StartHour, unsigned char StartMinute,
                                        unsigned char EndHour, unsigned char EndMinute);
void mscomm_MsGetDoorLockWeekDayUserInfo_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                                unsigned char endpoint, unsigned char ScheduleId, uint16_t UserId);
void mscomm_MsZbIdentifyTotcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                     unsigned char endpoint, unsigned char addrmode, uint16_t time, int sockfd);
// attribute: numattr ids, 2 bytes each, low first.
void mscomm_MsZbGetDevStateToTcp_SPSend(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkaddr,
                                        unsigned char endpoint, unsigned char addrmode, uint16_t clusterid,
                                        const unsigned char *attribute, unsigned char numattr, int sockfd);
// Sends nothing for data types longer than two bytes.
void mscomm_MSSetWriteEnableConfigTotcp_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                               unsigned char endpoint, uint16_t clusterId, uint16_t AttrId,
                                               unsigned char DataType, uint16_t ConfData, int sockfd,
                                               unsigned char SendMode);
// The restart-into-boot-loader frame to a Unix-socket driver client.
void mscomm_MsReStartEq2_SPSend(int ClientFd);

// Run mode 0 only: routed like any device command; a unicast radio frame takes frameId and asks for an answer.
void mscomm_TX_retransmission(unsigned char frameId, unsigned char *buf, int len, epInfo_t *ZbInfo);
void mscomm_ZDPNWKAddressRequest_SPSend(unsigned char frame_ID, unsigned char enable_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode, unsigned char specific,
                                        uint16_t cluster_ID, unsigned char command_ID, unsigned char datalen,
                                        unsigned char *MAC_Addr, epInfo_t *ZbInfo);
// Received bodies (from the frame id on); length is the body's length.
void mscomm_ZbGetDiscoverFinish(unsigned char *rpcBuff, int length);
void mscomm_MsGetBindListResultHandle(unsigned char *rpcBuff, int length);

// Active-endpoint and simple-descriptor requests; nwkAddr as stored (low byte first).
void Device_ZDOActiveEPRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                               unsigned char endpoint);
void Device_ZDOSimpleDescRequest(unsigned char frame_id, unsigned char en_rsp, unsigned char *nwkAddr,
                                 unsigned char endpoint);
