// The cloud MQTT session: one MQTT 3.1.1 client on a plain TCP socket to the cloud broker (MESHHUBD_CLOUD_MQTT),
// carrying commands down (into the local dispatcher) and replies, events and pushes up.
// Threads: the cloud poll thread of the daemon calls MqttClient_Read when the socket is readable (the read
// carry-over is that thread's alone); the heartbeat, login and post-boot threads are started here and end at the
// daemon's stop or in run mode 4. Every write and the close take one lock (cond_mutex_MqttClient), so no write ever
// uses a socket another thread has closed. The bytes written are never logged (a CONNECT holds the password).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bus/fanout.h"
#include "cloud/cloud_state.h"
#include "runtime/shared_text.h"

// The session state others read is declared in cloud_state.h and bus/fanout.h (socket, prefixes).
extern std::atomic<uint8_t> ServerNoResponNum;      // PINGREQs since the last PINGRESP
extern SharedText<512> PubThemeWeatherCondition;    // "/LowerToUpper/<id>/Weather/Condition"

// A new TCP socket (not yet the session's); -1 when none.
int MqttClient_Socket();
// Connects a socket to the broker host (resolved now) and port within 5 s; the socket, or -1.
int MqttClient_Connect(int port, const char *ipAddr);
// Closes the session, connects anew and writes CONNECT; G_MqttClientEMQfd afterwards (-1 on failure).
int MqttClient_ConnectMqttServer();
// A session just connected: the poll thread reads it, the topics are subscribed and announced, the session is
// announced up, and after a 5 s pause settled (mqttClientConnectFlag 1). Returns early at the daemon's stop.
void MqttClient_SessionCameUp();
void MqttClient_ConnectMqttServerData();
// A CONNACK packet: return code 0 accepts the session, anything else closes it.
void MqttClient_ConnectMqttServerDataAck(const unsigned char *Data);
int MqttClient_SubscribeTheme(const char *Theme, unsigned char Qos);
int MqttClient_UnSubscribeTheme(const char *Theme);
// Subscribes to "/UpperToLower/<id>/#" with QoS 2 (id: macMark for the old cloud, gatewayId for the new).
void MqttClient_SubscribeThemeUpperToLower();
// Rebuilds the four publish prefixes from the current id.
void MqttClient_PublishTheme();
// Publishes on Theme1 + Theme2 to the cloud broker with QoS 2, encrypted with the session key when one is held;
// nothing is sent when clinetfd < 0. An encrypted payload above 0xBFFF bytes and a topic the packet cannot carry are
// refused.
void MqttClient_PublishMessageTx(int clinetfd, char *plaintext, int Playload_length, char *Theme1, char *Theme2);
// The cloud's copy of a local report once its event went out (data collection), while a session key is set.
struct zcl_AttributeEvent;
void MqttClient_OnAttributeEvent(const zcl_AttributeEvent &event);
// One PUBLISH of msg as it is (a file-transfer chunk), QoS 2, on the topic given; 1, or 0 when nothing was sent.
int MqttClient_PublishRaw(int clientfd, const char *topic, const char *msg, unsigned short msglen, unsigned char retain);
// Reads and handles one packet; may close the session. The poll thread's only entry.
void MqttClient_Read();
// One whole PUBLISH packet of headerLen + remaining length bytes.
void MqttClient_PublishMessageRxHandle(int clinetfd, const unsigned char *Data, size_t headerLen, size_t packetLen);
// Writes a whole packet; the result of the last write call (0 when the socket is closed).
int MqttClient_Write(const char *buf, int len);
// Closes the socket, sets -1 and wakes the poll thread.
void MqttClient_Close();
// Wakes the poll thread so that it polls the new socket at once.
void MqttClient_EnablePollThread();
// The connect sequence: the new cloud's login of the stored kind, the connect, the subscription and topics.
void MqttClient_HttpsLoginAndConnectMqttServer();
// Writes the remaining-length encoding; its byte count (1 to 4).
unsigned char LengthTransformByte(int Length, unsigned char *LengthByte);

// What one pass of the login thread looks at.
struct LoginPassView {
    bool secretSet = false;       // a device secret is stored
    bool gatewayIdKnown = false;  // the cloud handed out a gateway id
    std::string homeId;
    bool sessionClosed = true;
    bool loggedIn = false;        // g_StateCode holds a result
    bool hasAddress = false;
    bool imageTypeKnown = false;  // the coordinator's image type was read
};
// Whether that pass runs the connect sequence (otherwise it only looks the address up again when there is none).
bool MqttClient_LoginPassConnects(const LoginPassView &v);

// Thread starters of the start sequence (each thread is joined at the daemon's stop).
void MqttClient_TimingSendHeartbeatThread();
void MqttClient_HttpsLoginAndMqttLoginThread();
void curlpost_GWRebootDataToCloudSwitchThread();

// Incoming notices, each with the payload of a PUBLISH.
void MqttClient_PublishMessageRxThemeCommonNormal(char *Playload, int playload_length);
void MqttClient_PublishMessageRxThemeCommonFileTransferSendFile(char *Playload, int playload_length);
void MqttClient_PublishMessageRxHandleUTCTimeHandle(char *Playload, int playload_length);
void MqttClient_PublishMessageRxHandleReportPattern(char *Playload, int playload_length);
void MqttClient_PublishMessageRxHandlePhoneGPSChangeNotify(char *Playload, int playload_length);
void MqttClient_PublishMessageRxHandleWeatherPush(char *Playload, int playload_length);
void MqttClient_PublishMessageRxHandleLoginHttpsServer(char *Playload, int playload_length);

// Tests only: forget the read carry-over and the "/CloudTimestamp" count.
void MqttClient_ResetForTest();
