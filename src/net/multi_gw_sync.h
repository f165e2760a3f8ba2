// Record-file sync between gateways: the slave asks the master for seven record files chunk by chunk over the
// link. The open operation only closes, so every handle stays empty: requests go out, nothing is served or
// written. Handles are used on the discovery thread (requests) and the link readers; one lock guards them.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int kDataSyncChunk = 1024;
constexpr unsigned char kDataSyncFiles = 7;

extern FILE *ScenesFile;
extern FILE *LogicFile;
extern FILE *BindFile;
extern FILE *SecurityZoneFile;
extern FILE *SecurityModeFile;
extern FILE *SecurityUserFile;
extern FILE *ElseDeviceFile;

// Closes the file in *p_file when one is open and empties the handle; opens nothing; 0.
unsigned char DataSync_OpenFile(char *filename, FILE **p_file, unsigned char ReadOrWrite);
unsigned char DataSync_OpenScenesData(unsigned char ReadOrWrite);
unsigned char DataSync_OpenLogicData(unsigned char ReadOrWrite);
unsigned char DataSync_OpenButtonBindData(unsigned char ReadOrWrite);  // the standard-bind file, id 2
unsigned char DataSync_OpenSecurityZoneData(unsigned char ReadOrWrite);
unsigned char DataSync_OpenSecurityModeData(unsigned char ReadOrWrite);
unsigned char DataSync_OpenSecurityUserData(unsigned char ReadOrWrite);
unsigned char DataSync_OpenElseDeviceData(unsigned char ReadOrWrite);
// -1 without a file or when the seek fails; else the bytes read, at most ReadNum.
int DataSync_ReadDatFileToMember(FILE *p_File, int Addr, int ReadNum, unsigned char *ReadBuff);
// Master: a type-5 frame; rpcBuff points at its type byte.
void DataSync_ReadFileHandle(int clientfd, unsigned char *rpcBuff);
void DataSync_SendFile(int clientfd, unsigned char FileId, int FileAddr, unsigned char *FileBuff, int FileLength,
                       unsigned char IsEnd);
// Slave: a type-6 frame; rpcBuff points at its type byte, DataLength is the frame's length field.
void DataSync_RevFileHandle(unsigned char *rpcBuff, unsigned short DataLength);
void DataSync_SendReadFileCmd(unsigned char FileId, int FileAddr);
void DataSync_CloseFile(unsigned char FileId);
// The seven requests for offset 0, in the order 0, 2, 1, 3, 4, 5, 6.
void DataSync_OpenDatForWirteSendDownloadCmd();
