// The local MQTT broker on TCP 1883: what the command bus calls of it.
// (Operations of the broker that only the start sequence and the reader threads use are declared in bus_standin.h
// until the broker module is built.)
#pragma once
#include <string>
#include <vector>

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
