// Smaller command families toward devices: Identify, the maker's audio cluster 0xC100, Window Covering, the
// thermostat's Setpoint Raise/Lower and the Basic cluster's Reset to Factory Defaults. SendMode values other
// than 1, 2 and 15 address NWK 0x0000 here. Callable from any thread.
#pragma once
#include <cstdint>

struct cJSON;
struct epInfo_t;

void Device_ZCL7XIdentifyClientCommands_Identify(int Client, char *Macaddr, unsigned short GroupId,
                                                 unsigned char Endpoint, unsigned char Sendmode, cJSON *Data);
void Device_ZCL7XIdentifyClientCommands_Identify_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                        unsigned char *nwkAddr, unsigned char endpoint,
                                                        unsigned char addrmode, uint16_t identifyTime,
                                                        epInfo_t *ZbInfo);

void Device_ZCLQZKAudioClusterCmd_Common(int Client, unsigned char Commid, char *Macaddr, unsigned short GroupId,
                                         unsigned char Endpoint, unsigned char Sendmode);
void Device_ZCLQZKAudioClusterCmd_Common_Send(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                              unsigned char endpoint, unsigned char addrmode, unsigned char command,
                                              epInfo_t *ZbInfo);

// Only a tracked one-device frame that goes out is recorded in the ZCL command table.
void Device_ZCLR7XWindowCoveringClientCommands_UpDownStopValuePercentage(int Client, unsigned char Commid,
                                                                          char *Macaddr, unsigned short GroupId,
                                                                          unsigned char Endpoint,
                                                                          unsigned char Sendmode, cJSON *Data);
// The covering and thermostat builders take the addressing mode before the destination.
void Device_ZCLR7XWindowCoveringClientCommands_UpDownStop_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char addrmode, unsigned char *nwkAddr,
                                                                 unsigned char endpoint, unsigned char command,
                                                                 epInfo_t *ZbInfo);
// Go To Tilt Value for command 7, else Go To Lift Value.
void Device_ZCLR7XWindowCoveringClientCommands_Value_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                            unsigned char addrmode, unsigned char *nwkAddr,
                                                            unsigned char endpoint, unsigned char command,
                                                            uint16_t value, epInfo_t *ZbInfo);
// command 5 lift or 8 tilt percentage.
void Device_ZCLR7XWindowCoveringClientCommands_Percentage_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                 unsigned char addrmode, unsigned char *nwkAddr,
                                                                 unsigned char endpoint, unsigned char command,
                                                                 uint8_t percentage, epInfo_t *ZbInfo);

void Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower(int Client, char *Macaddr, unsigned short GroupId,
                                                              unsigned char Endpoint, unsigned char Sendmode,
                                                              cJSON *Data);
// mode 0 heat, 1 cool, 2 both; amount in tenths of a degree.
void Device_ZCLR7XThermostatClientCommands_SetpointRaiseLower_SPSend(unsigned char frameid, unsigned char en_rsp,
                                                                     unsigned char addrmode, unsigned char *nwkAddr,
                                                                     unsigned char endpoint, uint8_t mode,
                                                                     int8_t amount, epInfo_t *ZbInfo);

// Nothing of the system calls the reset request.
void Device_ZCLR7XBasicClientCommands_ResettoFactoryDefaults(int clientFd, char *Macaddr, unsigned char Endpoint);
void Device_ZCLBasicRestroeZbDev_SPSend(unsigned char frameid, unsigned char en_rsp, unsigned char *nwkAddr,
                                        unsigned char endpoint, unsigned char addrmode);
