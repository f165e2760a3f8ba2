// The reader poll threads of the serial port and the servers.
#pragma once

// Each starts its reader thread (stand-ins until the reader module is built).
void main_MscommReadPollThread();
void main_UdsServerReadPollThread();
void main_UdpBroadcastReadPollThread();
void main_MqttServerReadPollThread();
