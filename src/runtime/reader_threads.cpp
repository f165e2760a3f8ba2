/*
 * Each entry point logs its own name as skipped and returns without starting a thread.
 */
#include "runtime/reader_threads.h"

#include "runtime/standin.h"

void main_MscommReadPollThread() { standin_Skipped(__func__); }
void main_UdsServerReadPollThread() { standin_Skipped(__func__); }
void main_UdpBroadcastReadPollThread() { standin_Skipped(__func__); }
void main_MqttServerReadPollThread() { standin_Skipped(__func__); }
