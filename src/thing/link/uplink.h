// The bridge's two writers of text frames to the thing-model host: one frame as it stands (the connect message and
// the registry's replies decide for themselves whether the link may carry it), and one bridge message, sent only
// while the link is registered. Both mirror what they send to "DebugRsp" while the debug switch is on, secrets
// masked. Callable from any thread; the frame goes out whole under uds_lock.
#pragma once

struct cJSON;

// Sends one text frame through the link: -1 for a missing topic or payload, else 0 (sent or not).
int ZBDriver_UDSWriteTopic(const char *topic, const char *payload);
// A bridge message printed unformatted, sent only while the link is registered: 0 sent, -1 not.
int thing_SendUplink(const char *topic, const cJSON *msg);
