// The maker's wall panels (Cluster_ID 64528 commands 3 to 10): key functions, keys bound to devices and scenes, the
// private messages to the panel inside the passthrough frame, the button bind records and the two lists of
// requests waiting for a panel's answer; and the answer path for the panel's own messages (key information, key
// events, results), which the generic passthrough receive side does not reach. Requests run on the dispatcher's
// thread. The button bind list has its own lock (store), each pending list one mutex of its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct cJSON;
struct qzkBindAttributeRecord_t;

// Message codes, gateway to panel and back.
enum : uint16_t {
    kPanelAck = 0x0001, kPanelResult = 0x0002, kPanelReadKey = 0x0003, kPanelDeleteFunction = 0x0004,
    kPanelLock = 0x0005, kPanelBindDevice = 0x0006, kPanelRemoveDevice = 0x0009, kPanelSetFunction = 0x0100,
    kPanelKeyInfo = 0x8003, kPanelKeyEvent = 0x8006,
};

// A message to a panel: code (2 bytes), DataId, the body's length, the body.
std::vector<uint8_t> panel_Message(uint16_t code, uint8_t dataId, const std::vector<uint8_t> &body);
// The bytes of a key function's parameters: each gives Length bytes of its Value (1 to 4), least significant first.
std::vector<uint8_t> panel_Parameters(const qzkBindAttributeRecord_t &attribute);

void ReadButtonInfo(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SetBindAttribute(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void LockButton(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void SetQzkButtonBind(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void RemoveBindDeviceMember(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void DelButtonFunction(int clientFd, char *Macaddr, unsigned char Endpoint, cJSON *Data);
void RenameBind(int clientFd, cJSON *Data);
void GetAllBindInfo(int clientFd);
// On a slave: the master deleted a button bind ("DeviceAddr", "ButtonEpoint", "ButtonMode", "ButtonType"), so the
// matching line goes from this gateway's table too. A missing or mistyped key does nothing.
void Qzkbutton_DelBindRecordofDat(cJSON *Data);

// The answer path: a message a panel sent (the data of its cluster 0xFC10 command 0).
void ResolutionPassData(const uint8_t nwk[2], uint8_t endpoint, const uint8_t *data, size_t len);
