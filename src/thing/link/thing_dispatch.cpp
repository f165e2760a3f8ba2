/*
 * Copies the request into a writable, null-terminated buffer that lasts for the call.
 */
#include "thing/link/thing_dispatch.h"

#include <vector>

#include "bus/envelope.h"

void thing_DispatchLocal(int requester, const std::string &request) {
    std::vector<char> text(request.begin(), request.end());
    text.push_back('\0');
    bus_HandRequest(requester, text.data(), 0);
}
