// What binding calls on the floors above it: frames for a slave gateway go to the gateway link. daemon/ fills it at
// start-up, before the reader threads start; tests fill what they record.
#pragma once

struct BindingUpPorts {
    void (*MultipleGWTCPServer_SendHexData)(int clientfd, unsigned char *HexData, int DataLength);
};
void binding_SetUpPorts(const BindingUpPorts &ports);
const BindingUpPorts &binding_UpPorts();

// The call when its operation was given; an unset one does nothing and answers a default value.
#define BINDING_UP(fn, ...) \
    (binding_UpPorts().fn ? binding_UpPorts().fn(__VA_ARGS__) : decltype(binding_UpPorts().fn(__VA_ARGS__))())
