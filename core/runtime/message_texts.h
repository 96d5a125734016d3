// The runtime table of message texts, built from message_catalogue.def.
#pragma once

#include <cstdint>

#include "include/message_codes.h"

// One text per code, indexed by the negated code (entry 0 is code 0, entry
// 691 is code -691). The storage holds the empty text just before entry 0.
extern const char* const* const message_texts;

// Number of entries of message_texts (codes 0 .. -691).
constexpr int32_t MESSAGE_TEXT_COUNT = MESSAGE_CODE_COUNT;
