// Stand-in of the command dispatcher until it is built.
#include "bus/command_dispatch.h"

#include "runtime/standin.h"

void MqttServer_PublishTopicNormalHandle(int, char *, int) { standin_Skipped(__func__); }
