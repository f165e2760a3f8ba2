// The one Unix-domain stream socket to the thing-model host: the client thread, the single locked send path, the
// link state every uplink sender checks, the registration exchange (connect, connect reply, heartbeat, the
// missed-heartbeat rule) and the binary and text passthroughs.
// DESIGN: the client thread owns the socket. It alone connects and closes it (setting the descriptor to -1 under
// uds_lock); it blocks in poll on the socket and the stop descriptor and ends at stop. Senders on any thread write
// whole frames under uds_lock; a frame that cannot be sent whole shuts the socket down, so the client thread sees
// the end of the stream and connects again (the host never gets half a frame). Received bytes that do not yet make
// a whole frame are kept for the next read; a frame still not whole 2 s after its first bytes ends the connection.
// What the link cannot know itself it asks of the floors above through hooks that the topic registry sets at its
// start: the handling of received frames, the registration, and the gateway's images in the connect message.
// Lock order: operate_sid_list_mutex, then uds_lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/shared_text.h"
#include "bus/fanout.h"  // g_UdsOnOffFlag

struct cJSON;

extern std::atomic<uint8_t> unixClientSocketConnectStatus;  // 1 while the socket is connected
extern std::atomic<uint8_t> unixClientConnectStatus;        // 1 while registered (the host answered the connect)
extern std::atomic<uint8_t> unixClientConnectTimeout;       // link checks since the host's last sign of life
extern std::mutex uds_lock;                                 // one frame at a time on the socket
extern SharedText<64> msgid;                                // "id" of the host's last request
extern SharedText<32> msgtime;                              // its "time_stamp"

constexpr char DRV_NAME[] = "zigbee";
constexpr const char kDriverCode[] = "05918362";  // DRV_CODE: the gateway's 8-digit driver-type code
constexpr int kPassthroughRequester = 88;  // requester of binary passthrough commands: names no client

// The link's hooks. Set before the client thread starts, read only afterwards; an unset hook does nothing (received
// bytes are then dropped).
struct uds_LinkHooks {
    // Handles every whole frame at the start of data, in order; returns the bytes used (the rest is incomplete).
    size_t (*frames)(std::string_view data);
    // The host answered the connect message. The caller holds operate_sid_list_mutex.
    void (*registered)();
    // Adds the gateway's images to the connect message. The caller holds operate_sid_list_mutex.
    void (*connectImages)(cJSON *connect);
};
void uds_SetLinkHooks(const uds_LinkHooks &hooks);

// Starts the client link (the socket directory, then the client thread); 0, or -1 when the thread cannot start.
int unix_init();
// Sends one whole frame: its size, or -1 when nothing was sent (no socket, or the send failed).
int uds_write(const unsigned char *frame, int size);

// The connect message; sent whenever the socket is up, registered or not. The caller holds operate_sid_list_mutex.
void uds_connect_send_cmd();
// Topic handlers of the registration (the caller holds operate_sid_list_mutex except for the heartbeat). They
// return the reply object, or null for none.
cJSON *uds_connect_ack(cJSON *payload);
cJSON *uds_heartbeat(cJSON *payload);
cJSON *uds_UserIpcCustomDriverPassthrough(cJSON *payload);
void unixConnectAckHandler(cJSON *payload);
void unixHeatbeatHandler();
// The link check, once per bridge tick (it acts on every 101st call). The caller holds no lock.
void unix_Reconnect();
// Calls of unix_Reconnect until the next one that acts (the timer sleeps that long when nothing else is due).
int unix_TicksToNextCheck();

// A local publication's topic and payload as a binary passthrough-up frame, while registered. Returns 0.
int uds_UdsPassthroughDataUp(unsigned short ThemeLen, unsigned char *Theme, unsigned short PayloadLen,
                             unsigned char *Payload);
// A binary passthrough-down body: run as a local command of requester 88. Returns 0.
int uds_UdsPassthroughDataDown(int len, const char *payload);
// A JSON text as a text passthrough from one named party to another, while registered.
void uds_UserIpcCustomDriverPassthroughSend(const char *from, const char *to, const char *JsonOut);

// Base64 of the link. Decoding refuses a length that is not a multiple of 4 and characters outside the alphabet.
std::string uds_Base64Encode(std::string_view bytes);
std::optional<std::string> uds_Base64Decode(std::string_view text);

// Tests only: every frame goes to the writer instead of the socket (null: the socket again).
void uds_SetWriterForTest(int (*writer)(const unsigned char *frame, int size));
// Tests only: link checks per act (default 101, scaled), and the check counter set back.
void uds_SetCheckPeriodForTest(int ticks);

// The link table of the registration handlers.
struct uds_interface_t {
    void (*connect_send_cmd)();
    cJSON *(*connect_ack)(cJSON *);
    cJSON *(*heartbeat)(cJSON *);
    cJSON *(*uds_UserIpcCustomDriverPassthrough)(cJSON *);
};
extern const uds_interface_t uds_interface;
