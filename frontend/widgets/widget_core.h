// What the front end asks of the widget core: whether widget events or
// destructions are waiting, and the destruction of every top-level widget
// at shut-down. No widget exists yet; the widget registry fills these in.
#pragma once

#include <cstdint>

int32_t events_pending();
void destroy_all_top_levels(int32_t quietly);
