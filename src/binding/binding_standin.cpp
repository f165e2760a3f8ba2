#include "binding/binding_standin.h"

#include "runtime/standin.h"

void Bind_ReadcontrolledSid() { standin_Skipped(__func__); }

void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *) { standin_Skipped(__func__); }
void Bind_BindRspHandle(unsigned char *rpcBuff) { Device_AutoBindZBCoordBindRspHandle(rpcBuff); }
void Bind_UnbindRspHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_GetDeviceLocalBindTableHandle(unsigned char *, unsigned char) { standin_Skipped(__func__); }
void Bind_BindFrameIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_UnbindFrameIdHandle(unsigned char *) { standin_Skipped(__func__); }
void Qzkbutton_DevicePassthroughDataHandle(unsigned char *) { standin_Skipped(__func__); }

int SingleBind_ZDORevFrameId(int, unsigned short, unsigned char, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    return 0;
}
int SingleBind_ZDORevResultStatus(int, unsigned char, unsigned char) {
    standin_Skipped(__func__);
    return 0;
}
#include "coord/frame.h"
#include "coord/route.h"
// Only the request: the answer handling above is still a stand-in.
void Bind_MsSendGetLocalBindList(unsigned char, unsigned char, unsigned char *NwkAddr, unsigned char StartIndex,
                                 epInfo_t *ZbInfo) {
    if (NwkAddr == nullptr) return;
    unsigned char frame[18] = {kFrameStart, 15, 0, 0, 0, NwkAddr[0], NwkAddr[1], 0, 2, 1, 0x00, 0xFC, 4, 1, 0,
                               StartIndex, 0, 0};
    calcCRC(frame + 3, 15);
    mscomm_ZbDataSendNew(frame, sizeof frame, ZbInfo);
}
void Bind_RemoveDeviceFromAllBind(const unsigned char *) { standin_Skipped(__func__); }
