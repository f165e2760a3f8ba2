// Binding operations whose modules are not built yet.
#pragma once

void Bind_ReadcontrolledSid();
