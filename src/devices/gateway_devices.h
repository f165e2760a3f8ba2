// Devices of one gateway of the home: removal of the endpoints of a gateway id (command 81, a departing slave),
// and the relay of a device's binding table to the master as a coordinator binding-table answer.
#pragma once
#include <cstddef>
struct cJSON;

// Command 81: "Data" {"GwId"}; answers "RemoveEqOfGw_Respon" with the number of endpoints removed.
void Device_DeleAllEPDeviceByGWId(int clientfd, cJSON *Data);
// Gateway-link message 160 from a departing slave: removes its endpoints when "DelAllInfo" is the number 1.
void Device_DelGwAllDevice(char *GwId, cJSON *Data);
// Removes every endpoint of the gateway id from the other-gateway list and file; the number removed.
int Device_DeleAllEPDeviceByGWIdExec(char *GwId);
// The relay frame; on the master applied as if the coordinator had answered, on a slave sent to the master.
void Device_SendBindListHexToDomainGw(unsigned char *NwkAddr, unsigned char *BindList, unsigned char BindNum,
                                      unsigned char BindListLen);
// The relay frame itself (header and BindListLen entry bytes); its length, or 0 when out does not hold it.
size_t gwdevices_BuildBindListRelay(const unsigned char *NwkAddr, const unsigned char *BindList, unsigned char BindNum,
                                    unsigned char BindListLen, unsigned char *out, size_t outSize);
