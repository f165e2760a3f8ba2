// Thing-model operations whose modules are not built yet: none are left.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
