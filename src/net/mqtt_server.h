// The local MQTT broker on TCP 1883: one record per connection in a list headed by the listening socket.
// Every PUBLISH of a client is a command for the gateway; every publication of the gateway goes to every connected
// client (QoS 2, encrypted with the client's own AES key once it handed one over).
// The reader never waits for one client: a packet that is not whole yet waits in its record for the next bytes.
// A connection with no CONNECT after 30 s, or whose packet stops short for 1 s, is closed by the sweep timer, which
// sits in the poll set after the records and runs only while some connection is pending.
// Threads: the broker reader thread alone accepts, reads and frees records; any thread publishes. Locks: the list
// guard (walkers shared, accept/close exclusive), then cond_mutex_MqttServer around every write to a client. A write
// failure on a publishing thread only shuts the socket down; the reader then sees the hang-up and removes the record.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct socketRecord_t {
    std::unique_ptr<socketRecord_t> next;  // the list owns the records after the head
    uint8_t IsAuth = 0;
    uint8_t IsSecurityAdmin = 0;
    int socketFd = 0;
    socklen_t clilen = 0;
    sockaddr_in cli_addr{};
    char token[16] = {};
    std::atomic<uint8_t> IsConnect{0};  // set after the CONNACK is written, so no PUBLISH precedes it
    uint16_t ClinetId = 0;
    std::atomic<uint16_t> publish_seq{0};
    uint8_t SetAes = 0;    // with AesKey, guarded by keyLock
    char AesKey[17] = {};
    FILE *DownloadFileLan = nullptr;
    FILE *UploadFileLan = nullptr;
    char DownloadFileName[257] = {};
    uint8_t ReadMoreNum = 0;  // bytes in hand of a packet not yet complete (capped view of rx)
    uint8_t ReadMoreData[5] = {};

    std::mutex keyLock;  // after the list guard, never together with the write lock
    std::vector<uint8_t> rx;            // bytes read but not yet handled; reader thread only
    std::chrono::steady_clock::time_point acceptedAt{};  // reader thread only, like lastBytesAt
    std::chrono::steady_clock::time_point lastBytesAt{};
    std::atomic<bool> dropped{false};   // shut down after a write failure; removed by the reader
};

extern socketRecord_t *socketRecordHead;              // the listening socket's record; null until opened
extern std::mutex cond_mutex_MqttServer;              // serialises every write to a broker client

// Opens the listening socket once: 0 on success or when open, -1 on failure.
int MqttServer_SocketBindListen(int port);
// Accepts one connection and appends its record; the new socket, or -1 (none pending, at the connection cap, or a
// failure: the daemon goes on). The reader accepts until it answers -1.
int MqttServer_Accept();
// Removes and frees one client record, closing its socket (reader thread, or after it ended).
void MqttServer_Close(int rmSocketFd);
// Ends every client connection before a reboot; the reader then removes their records.
void MqttServer_CloseAllClients();
// The reader thread's handler of one polled socket.
void MqttServer_PollReventHandle(int clinetFd, int revent);
// Reads what a client sent and handles every whole packet in it.
void MqttServer_Read(int clinetFd);
// Handles one whole PUBLISH packet (flags: the lower four bits of its first byte).
void MqttServer_PublishHandle(int clinetfd, unsigned char *Data, unsigned char Head_L);
void MqttServer_ConnectHandle(int clinetfd, unsigned char *Data);
void MqttServer_PingReqHandle(int clinetfd);
// The key hand-over topic: an RSA-encrypted AES key for this connection.
void MqttServer_PublishTopicAESKeyHandle(char *JsonData, int clientfd);
// Writes bytes to a client, 2 ms before every write call; the result of the last write call, 0 for socket 0,
// -1 for a socket without a record.
int MqttServer_Write(unsigned char *buf, unsigned int len, int fdClient);
// Null when none. The record stays valid only on the reader thread; others use the copying look-ups below.
socketRecord_t *MqttServer_GetClientRecordBySocketfd(int clinet);
// Sockets of the poll set, listening one first (-1 while descriptors are short: see net/accept_gate.h), then the
// clients and last the sweep timer, and their number (the records plus the timer; -1 when never opened).
void MqttServer_GetClientRecord(int *fds, int maxFds);
int MqttServer_GetMqttClientsNum();
// Tests only: how long a connection may go without its CONNECT (30 s otherwise).
void MqttServer_SetConnectWithinForTest(std::chrono::milliseconds limit);

// Builds one PUBLISH to a broker client and writes it; identifier through message_id. Returns 1.
int MqttClientServer_PublishWithQos(int clientfd, const char *topic, const char *msg, unsigned short msgl,
                                    unsigned char retain, unsigned char qos, unsigned short *message_id);
// The same at QoS 2: every publication of the broker.
int MqttClientServer_Publish(int clientfd, const char *topic, const char *msg, unsigned short msglen,
                             unsigned char retain);
// Answers a whole SUBSCRIBE, UNSUBSCRIBE, PUBREC or PUBREL packet of a broker client.
int MqttClientServer_SubscribeHandle(int clinetfd, unsigned char *Data);
int MqttClientServer_UnSubscribeHandle(int clinetfd, unsigned char *Data);
int MqttClientServer_QOS2PUBRECPUBRELHandle(int clinetfd, unsigned char *Data, unsigned char Head_type);

// Orderly stop: closes every client and the listening socket and forgets the list (it may be opened again).
void MqttServer_Shutdown();

// Publishes to every connected client: QoS 2, topic "<gateway id>/<Theme>", each copy encrypted with that client's
// own AES key when it has handed one over.
void MqttServer_PublishMessageEncryptToAllClient(char *Playload, int Playload_length, char *Theme,
                                                 unsigned short Theme_length);
// The same to one client.
void MqttServer_PublishMessageEncryptToClient(int clinetfd, char *Playload, int Playload_length, char *Theme,
                                              unsigned short Theme_length);
// Publishes to one client, never encrypted (file-download chunks).
void MqttServer_PublishMessage(int clinetfd, char *Playload, int Playload_length, char *Theme);
// Copies the 16-byte AES key a broker client handed over; false when the descriptor is no broker client or the
// client set no key. (A copy, so no caller holds a record that another thread may free.)
bool MqttServer_GetClientAesKey(int clinetfd, unsigned char key[16]);
// The peers' IPv4 addresses of the broker records in list order, the listening socket's ("0.0.0.0") first.
std::vector<std::string> MqttServer_GetClientAddresses();
