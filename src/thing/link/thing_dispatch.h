// The bridge's way into the local JSON command dispatcher: a request text run as if a local client had sent it,
// handed on through the command envelope's request sink.
#pragma once
#include <string>

// Runs the request synchronously on the calling thread; requester 0 names no client (replies go nowhere).
void thing_DispatchLocal(int requester, const std::string &request);
