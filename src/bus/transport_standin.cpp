// Stand-ins of operations of other modules that the local transports call, until those modules exist.
#include "bus/bus_standin.h"
#include "runtime/standin.h"
#include "thing/thing_standin.h"
#include "zcl/zcl_standin.h"

int ZBDriver_PublishTopicQuvixTestHandle(int, const char *, char *, int) {
    standin_Skipped(__func__);
    return 0;
}
void QuvixDevice_DeviceOidListGwZBCoordUpgrade() { standin_Skipped(__func__); }
void QuvixDevice_DeviceOidListGwZBCoordUpload() { standin_Skipped(__func__); }
void FileTransfer_PublishTopicUploadFileBytesFwriterHandle(unsigned char *, int) { standin_Skipped(__func__); }
