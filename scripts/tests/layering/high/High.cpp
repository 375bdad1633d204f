#include "high/High.h"

#include "low/internal/Detail.h"
#include "low/tests/Helper.h"
