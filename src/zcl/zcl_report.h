// Read Attributes Responses and Report Attributes: decoding by data type, the attribute cache, the endpoint record, the
// attribute events of each value (zcl_events.h) and the "DeviceStatusReport" event. Runs on the thread that delivered
// the frame (the serial reader, or the master/slave link reader for other gateways' devices). Every count, string
// length and offset is bounded by the frame's data length: a frame whose records run past it is dropped whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coord/frame.h"
#include "store/device_types.h"

struct zcl_AttrRecord {
    uint16_t attrId = 0;
    uint8_t status = 0;    // read responses; 0 for reports
    uint8_t dataType = 0;  // absent (0) when the status is not 0
    int length = 0;        // value bytes, strings with their length bytes
    int32_t value = -1;    // lengths 1 to 4 as little-endian unsigned, else -1
    std::string hex;       // the value bytes as lower-case hex, in received order
    const uint8_t *bytes = nullptr;
};
struct zcl_AttrFrame {
    uint8_t numAttr = 0;  // the count the frame states
    std::vector<zcl_AttrRecord> records;
};
// data/dataLen: the frame's data (count byte, then records). readResponse: records carry a status byte.
std::optional<zcl_AttrFrame> zcl_DecodeAttributeRecords(const uint8_t *data, size_t dataLen, bool readResponse);
// The value conversions of temperature, humidity, PM2.5 and carbon dioxide.
int32_t zcl_ConvertAttributeValue(uint16_t cluster, uint16_t attr, uint8_t dataType, int32_t value);
// Single float bits to an integer: sign 65535, below 1 / NaN / infinity 0, integer parts of 65535 and more 65535.
uint16_t Device_ZCLReportCmdHandleGW_PM25Handle(uint32_t floatBits);

// rx: the frame as parsed where it was received; node: the sending endpoint (null when unknown). The raw-body
// forms parse the body, look the endpoint up and call these.
void Device_ZCLReportCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLReadRspCmdHandleGW(const coord_RxFrame &rx, ZigbeeNode node);
void Device_ZCLReportCmdHandleGW(unsigned char *rpcBuff);
void Device_ZCLReadRspCmdHandleGW(unsigned char *rpcBuff);
void Device_ZCLReportCmdHandleElseGW(unsigned char *rpcBuff);
void Device_ZCLReadRspCmdHandleElseGW(unsigned char *rpcBuff);
void Device_ZCLReportCmdHandleGWSpecial(unsigned char *rpcBuff);
