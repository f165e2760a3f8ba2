// The bridge's way into the local JSON command dispatcher (a floor above): a request text run as if a local client
// had sent it. daemon/ fills the port at start-up; until then a request goes nowhere.
#pragma once
#include <string>

using thing_Dispatcher = void (*)(int clinetFd, char *RevJsonData, int playload_length);
void thing_SetDispatcher(thing_Dispatcher dispatcher);

// Runs the request synchronously on the calling thread; requester 0 names no client (replies go nowhere).
void thing_DispatchLocal(int requester, const std::string &request);
