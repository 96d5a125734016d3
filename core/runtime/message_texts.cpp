// The runtime table of message texts.
#include "core/runtime/message_texts.h"

#include <iterator>

namespace {

// The catalogue lists every code once, from 0 down to -691, so the texts
// come out in table order. The leading empty text sits just before entry 0.
constexpr const char* message_text_storage[] = {
    "",
#define MESSAGE(code, name, text) text,
#include "include/message_catalogue.def"
#undef MESSAGE
};

static_assert(std::size(message_text_storage) ==
                  1 + MESSAGE_CODE_COUNT,
              "the catalogue must list every code exactly once");

// Each code must stand at its own position: code c at entry -c.
constexpr int32_t catalogue_codes[] = {
#define MESSAGE(code, name, text) code,
#include "include/message_catalogue.def"
#undef MESSAGE
};

constexpr bool catalogue_in_order() {
    for (int32_t i = 0; i < MESSAGE_CODE_COUNT; ++i) {
        if (catalogue_codes[i] != -i) return false;
    }
    return true;
}
static_assert(catalogue_in_order(), "catalogue codes must run 0, -1, ... -691 in order");

}  // namespace

const char* const* const message_texts = message_text_storage + 1;

const char* message_text(int32_t code) {
    if (code > 0 || code <= -MESSAGE_CODE_COUNT) code = MC_INVALID_CODE;
    return message_texts[-code];
}
