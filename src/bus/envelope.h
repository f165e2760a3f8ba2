// The command envelope of the local JSON protocol: the values a request carries to its handler, the error reply
// {"Data_ID":404,...} with its codes, and the request text with its secrets masked. Pure, except that the error
// reply goes through the fan-out; callable from any thread.
#pragma once
#include <cstdint>
#include <string>

struct cJSON;

// The envelope's values as handlers get them.
struct Envelope {
    int c = 0;                   // requester's descriptor
    char M[17] = {};             // MAC text from a string "DeviceAddr" (at most 16 characters), or empty
    uint16_t G = 0;              // group id: a numeric "DeviceAddr", all 16 bits
    uint8_t E = 0;               // "Epoint"
    uint8_t S = 2;               // "SendMode"
    uint16_t K = 0xFFFF;         // "Cluster_ID"
    uint16_t command = 0xFFFF;   // "Command"
    uint8_t N = 0xFF;            // low 8 bits of "Command"
    cJSON *D = nullptr;          // "Data" object, or none
    cJSON *J = nullptr;          // the whole request
    char *text = nullptr;        // the request text as decrypted, for forwarding
    int length = 0;
};

// Codes of the error reply {"Data_ID":404,"Data":{"Error":<code>}} on "Error_Respon".
constexpr int kErrorNotJson = 1;           // not a JSON object (also after a failed decryption)
constexpr int kErrorRunMode = 2;           // a PUBLISH while the run mode is not 0
constexpr int kErrorUnknownDevice = 3;     // the addressed device is not in the device list
constexpr int kErrorNotAvailable = 4;      // the request cannot be served now (the start's hold is full)
constexpr int kErrorIncompletePacket = 5;  // a broker packet could not be read completely

constexpr int kMaxRequestLength = 0xBFFF;  // longer requests are dropped silently

// The command dispatcher as every floor reaches it: one request text (NUL-terminated, length as the transport read
// it) from the requester with that descriptor (0: none; the thing-model host's local commands come as 0). The
// servers, the cloud's "Common" commands and the thing model hand requests this way; daemon/ gives the dispatcher at
// start-up, and until then a request is dropped.
using bus_RequestSink = void (*)(int requester, char *text, int length);
void bus_SetRequestSink(bus_RequestSink sink);
void bus_HandRequest(int requester, char *text, int length);

// The error reply to the client, not marked for all.
void SendErrorResult(int clientfd, int Error);

// The envelope's values from a parsed request object; false when "Data" is present but not an object (the request
// is then dropped). Look-ups follow cJSON: case-insensitive, first member of the name.
bool bus_ParseEnvelope(int client, cJSON *request, Envelope *out);
// The request as text with every secret value (passwords, keys, secrets, tokens, install codes, PINs) masked, for
// the console and the debug mirror.
std::string bus_MaskedRequestText(const cJSON *request, bool formatted);
// The debug mirror of a request the dispatcher takes (the caller checks the debug switch): its masked text,
// formatted, on the console and to every broker client under "DEBUG_APP_TO_GW".
void bus_MirrorRequest(const cJSON *request);
