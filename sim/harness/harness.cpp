#include "sim/harness/harness.h"
