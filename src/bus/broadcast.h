// Interface look-up of the gateway discovery module.
#pragma once
#include <netinet/in.h>

extern struct in_addr Host_Ip;               // IPv4 address of the last looked-up interface
extern struct sockaddr_in broadcast_addr;    // its broadcast address, port 7624

// Fills g_HW_Addr, g_GwIp, Host_Ip and broadcast_addr from the named interface; 0, or -1 on any failure.
int broadcast_GetGWIP(const char *ifname);
