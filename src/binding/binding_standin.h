// Binding operations whose modules are not built yet.
#pragma once

void Bind_ReadcontrolledSid();

// Handlers of received frames (body from the frame id).
void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *rpcBuff);
void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *rpcBuff);
void Bind_BindRspHandle(unsigned char *rpcBuff);
void Bind_UnbindRspHandle(unsigned char *rpcBuff);
void Bind_GetDeviceLocalBindTableHandle(unsigned char *rpcBuff, unsigned char flag);
void Bind_BindFrameIdHandle(unsigned char *rpcBuff);
void Bind_UnbindFrameIdHandle(unsigned char *rpcBuff);
void Qzkbutton_DevicePassthroughDataHandle(unsigned char *rpcBuff);

// The single-bind module's answers to ZDO bind and unbind steps (its table's recev_id and recev_status).
int SingleBind_ZDORevFrameId(int t, unsigned short nwk, unsigned char ep, unsigned char flag_id,
                             unsigned char frame_id);
int SingleBind_ZDORevResultStatus(int t, unsigned char frame_id, unsigned char status);
// The device's own binding-table request (Mgmt_Bind from StartIndex), routed in any run mode.
struct epInfo_t;
void Bind_MsSendGetLocalBindList(unsigned char FrameId, unsigned char EnRsp, unsigned char *NwkAddr,
                                 unsigned char StartIndex, epInfo_t *ZbInfo);
// The ZDO bind (CommandId 2) or unbind (3) the coordinator carries out for the source device: a 40-byte
// frame of cluster 0xFC00. nwkAddr2 is accepted and not sent. ZbInfo routes it (null: the serial port).
void Bind_ZDOBindUnBindRequestSPSend(unsigned char FrameId, const unsigned char *MacAddr1,
                                     const unsigned char *nwkAddr1, unsigned char endpoint1, unsigned short clusterId,
                                     const unsigned char *MacAddr2, const unsigned char *nwkAddr2,
                                     unsigned char endpoint2, unsigned char CommandId, epInfo_t *ZbInfo);
// The private passthrough frame (cluster 0xFC11 carrying 0xFC10) to a device; ZbInfo routes it (null: the
// coordinator). Logic pass-through actions use it.
void MsSendPassthroughData(unsigned char frameId, unsigned char en_rsp, unsigned char *nwkAddr,
                           unsigned char endpoint, unsigned char addrmode, unsigned char *Data, unsigned short Length,
                           epInfo_t *ZbInfo);
// A deleted or leaving device leaves every bind record (8 stored MAC bytes).
void Bind_RemoveDeviceFromAllBind(const unsigned char *MacAddr);
// Key LEDs of the switches bound to a gateway scene that opened (1) or closed (0).
void Bind_SeceneStatusControlLed(unsigned short ScenesId, unsigned char IsOpen);
// Key LEDs and attribute feedback of the switches bound to a thing-model sid, from the host's status items of it.
struct cJSON;
void Bind_FunctionControlLedVEZAdidSid(const char *VEZAdidSid, cJSON *thing_property_up_status_array_a);
