// File transfer under the file-transfer root (MESHHUBD_FT_ROOT): upload in chunks, download in chunks, listing,
// deletion, directory creation and file information, for local broker clients and the cloud link. Every name a
// request gives is confined to the root and opened race-free (no symlink is ever followed). Each such requester has
// at most one upload and one download open; their state lives here, keyed by the requester's socket, under one lock
// of this module, and is closed when the broker client's connection ends. Commands and chunks run on the broker and
// cloud reader threads.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct cJSON;

// Which requesters have transfer state: broker clients, and the cloud link. daemon/ fills these at start-up; unset,
// nobody has any.
struct FileTransferPorts {
    bool (*isBrokerClient)(int fd);
    int (*cloudFd)();  // the cloud link's socket, or -1
};
void fileTransfer_SetPorts(const FileTransferPorts &ports);

// Creates the root (0755) when it is missing.
void FileTransfer_Init();
// The broker client of this socket is gone: its open upload and download files are closed.
void FileTransfer_ClientClosed(int clientfd);

// Commands of "Cluster_ID" 0.
void FileTransfer_UploadCreatFile(int clinetFd, cJSON *Data);                  // 3000
void FileTransfer_GetDirFileList(int clientFd, cJSON *Data);                   // 3002
void FileTransfer_DownloadSetFile(int clinetFd, cJSON *Data);                  // 3003
void FileTransfer_DownloadRequestPacket(int clientFd, cJSON *Data);            // 3004
void FileTransfer_DeleteDirOrFile(int clientFd, cJSON *Data);                  // 3005
void FileTransfer_CreateDir(int clinetFd, cJSON *Data);                        // 3006
void FileTransfer_GetFileInfo(int clinetFd, cJSON *Data);                      // 3007
// 3008 to 3010 are accepted and do nothing.
void FileTransfer_PM25Add(int clientFd, cJSON *Data);
void FileTransfer_PM25Delete(int clientFd, cJSON *Data);
void FileTransfer_PM25Get(int clientFd, cJSON *Data);

// One upload chunk (the payload of a "FileTransfer/SendFile" message, length bytes): FE, 4 unused bytes, the
// last-chunk flag, the data length (2, little-endian, at most 5008), the data.
void FileTransfer_PublishTopicUploadFileBytesFwriterHandle(unsigned char *rpcBuff, int clientfd, int length);

// The download topic's path part: "/" and "+" replaced by their escape texts.
std::string CharRelace2(std::string_view path);
