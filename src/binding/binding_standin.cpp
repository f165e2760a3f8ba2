#include "binding/binding_standin.h"

#include "runtime/standin.h"

void Bind_ReadcontrolledSid() { standin_Skipped(__func__); }

void SpecialBind_ZCLR7ServerCommandBindHandle(unsigned char *) { standin_Skipped(__func__); }
void Bind_ZCLR7XServerCommandsBindHnadle(unsigned char *) { standin_Skipped(__func__); }
void Bind_BindRspHandle(unsigned char *) { standin_Skipped(__func__); }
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
