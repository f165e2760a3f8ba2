// The bridge's requests to devices, written as requests of the local JSON command protocol (requester 0): the
// kinds the property-down builders send go straight to the ZCL request functions with the values the request
// object holds, as the command dispatcher would hand them on; any other kind still goes to the dispatcher as text.
// The straight road keeps what the dispatcher's road does around the handler: the run-mode gate, the debug mirror,
// the frame id's requester record and the pause after a write. Runs on the caller's thread; no lock of its own.
#pragma once

struct cJSON;

// Runs one request. formatted says how its text reads where it is printed (the dispatcher's road).
void thing_RunDeviceRequest(cJSON *request, bool formatted);

// Tests only: every request goes to the dispatcher's road as text (the request sink records it).
void thing_SetDeviceRequestsAsTextForTest(bool asText);
