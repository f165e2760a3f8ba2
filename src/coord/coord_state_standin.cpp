#include "coord/coord_state_standin.h"

