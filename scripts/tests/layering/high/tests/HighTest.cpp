#include "high/High.h"
#include "low/tests/Helper.h"
