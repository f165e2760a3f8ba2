#include "binding/binding_standin.h"

#include "runtime/standin.h"

void Bind_ReadcontrolledSid() { standin_Skipped(__func__); }
