// Bind queries and the name sync: listings of the standard bind records (5005 all, 5007 one switch endpoint, 5009
// every endpoint of one switch), each also reading the switch's own binding table; the names and function types of
// the targets written to a switch again (5010) and the scene names of the 4-inch panel cleared (5011); the bind
// error reply. All run on the dispatcher's thread; only 5007 takes cond_mutex_MsGetLocalBindlistHandle.
#pragma once

// {"Data_ID":5000,"Data":{}} on "Bind/Error_Respon".
void Bind_SendBindError(int Clinetfd);
void Bind_GetAllDeviceBindTable(int Clientfd);
void Bind_GetBind(int clientFd, char *Macaddr, unsigned char Endpoint);
void Bind_GetAllBind(int clientFd, char *Macaddr);
void Bind_SyncMsgToBindSource(int clientFd, char *Macaddr);
void Bind_4InchClearBindScene(int clientFd, char *Macaddr);
