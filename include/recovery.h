// Old name of recovery_point.h; include that instead.
#pragma once
#include "recovery_point.h"
