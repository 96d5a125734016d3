// The front-end hook table and its setters and callers.
#pragma once

#include "include/hooks.h"
