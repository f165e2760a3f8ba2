// Level Control commands toward devices: Move to Level (tracked, thing-model aware; also the builder scenes,
// logic and alarm actions use), Move, Step and Stop (tracked without a queue record). Group requests need the
// group in the group list. Callable from any thread.
#pragma once
#include <cstdint>

struct cJSON;
struct epInfo_t;

void Device_ZCLR7XLevelControlClientCommandsMovetoLevel(int Client, unsigned char Commid, char *Macaddr,
                                                        unsigned short GroupId, unsigned char Endpoint,
                                                        unsigned char Sendmode, cJSON *Data);
void Device_ZCLLevelMoveCommand(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLLevelStepCommand(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCLLevelStopCommand(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                unsigned char Endpoint, unsigned char Sendmode);

// trTime: the transition time in tenths of a second, two bytes low first.
void Device_ZCLR7XLevelcontrolClientCommands_MovetoLevel_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                unsigned char *nwkAddr, unsigned char endpoint,
                                                                unsigned char addrmode, unsigned char commandid,
                                                                unsigned char level, unsigned char *trTime,
                                                                epInfo_t *ZbInfo);
void Device_ZCLR7XLevelcontrolClientCommands_Move_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, unsigned char commandid,
                                                         unsigned char moveMode, unsigned char rate,
                                                         epInfo_t *ZbInfo);
void Device_ZCLR7XLevelcontrolClientCommands_Step_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, unsigned char commandid,
                                                         unsigned char stepMode, unsigned char stepSize,
                                                         unsigned char *trTime, epInfo_t *ZbInfo);
void Device_ZCLR7XLevelcontrolClientCommands_Stop_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                         unsigned char *nwkAddr, unsigned char endpoint,
                                                         unsigned char addrmode, epInfo_t *ZbInfo);
// The Move to Level frame (command 0) written on a multi-gateway TCP socket. Nothing of the system calls it.
void Device_MsSetZbLevelTotcp(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                              unsigned char endpoint, unsigned char addrmode, unsigned char level,
                              unsigned char *trTime, int sockfd);
