// The JSON command dispatcher: the one entry of every request of every transport.
#pragma once

// Handles one request text (NUL-terminated; playload_length is only compared with the size limit) from the client
// with descriptor clinetFd (0: no particular client).
void MqttServer_PublishTopicNormalHandle(int clinetFd, char *RevJsonData, int playload_length);
