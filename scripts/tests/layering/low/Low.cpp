#include "low/Low.h"
#include "low/internal/Detail.h"

#include "high/High.h"
