// Compatibility header: the standard libraries are declared in sqstdlib.h.
#pragma once
#include "sqstdlib.h"
