/*
 * Manages string descriptors, each a length, an owned flag and a text pointer, and adds two
 * case-converting copies for plain C texts. An owned descriptor holds a heap block of its own,
 * while an unowned one points at text that belongs elsewhere. A raw byte copy of owned descriptors
 * leaves two owners of one block, so it has to be followed by string_own_copy or its quiet variant
 * before either side is freed. string_set overwrites the old content without releasing it, whereas
 * string_reserve and string_clear release an owned text themselves.
 */
#include "core/runtime/strings.h"

#include <cctype>
#include <cstring>

#include "core/runtime/conversion.h"
#include "core/runtime/memory.h"
#include "core/runtime/temporaries.h"
#include "core/runtime/variables.h"
#include "include/message_codes.h"

namespace {

constexpr const char* STRING_TEXT_WHAT = "string text";

// Longest text a descriptor holds, as the argument of MC_STRING_TOO_LONG.
constexpr const char* STRING_LIMIT_TEXT = "more than 65534 characters";

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A new owned text of length + 1 bytes, or null (quiet).
char* new_text(int32_t length) {
    return static_cast<char*>(allocate_block(length + 1, nullptr, MSG_CONTINUE));
}

void empty_descriptor(StringDescriptor* descriptor) {
    descriptor->length = 0;
    descriptor->owned = 0;
    descriptor->text = nullptr;
}

// Gives an owned descriptor a fresh copy of its text; false when no memory.
bool own_one(StringDescriptor* descriptor) {
    if (!descriptor->owned) return true;
    if (descriptor->length == 0) {
        // An empty text owns at most a buffer (a blank string not yet
        // filled): the copy is a plain empty string, never a second owner.
        empty_descriptor(descriptor);
        return true;
    }
    char* copy = new_text(descriptor->length);
    if (copy == nullptr) {
        // The pointer still names the source's block here, so it is dropped without a release;
        // keeping it would free that block twice.
        empty_descriptor(descriptor);
        return false;
    }
    // Copying by length keeps NUL bytes inside the text. A length of 3 takes a block of 4 bytes,
    // the last one for the terminator.
    std::memcpy(copy, descriptor->text, descriptor->length);
    copy[descriptor->length] = '\0';
    descriptor->text = copy;
    return true;
}

}  // namespace

void string_clear(StringDescriptor* descriptor) {
    // The pointer is tested and not the length, because an owned descriptor of length 0 may still
    // hold a buffer.
    if (descriptor->owned && descriptor->text != nullptr)
        release_block(descriptor->text, STRING_TEXT_WHAT, MSG_CONTINUE);
    empty_descriptor(descriptor);
}


// ---------------------------------------------------------------------------
// Descriptor operations
// ---------------------------------------------------------------------------
char* copy_upper_case(char* destination, const char* text) {
    // The cast matters because toupper is undefined for negative char values. The loop tests the
    // character just stored, so the NUL is copied too and destination stops on it.
    while ((*destination = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)))) != '\0') {
        ++destination;
        ++text;
    }
    return destination;
}

char* copy_lower_case(char* destination, const char* text) {
    while ((*destination = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)))) != '\0') {
        ++destination;
        ++text;
    }
    return destination;
}

void string_own_copy(StringDescriptor* descriptors, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (own_one(&descriptors[i])) continue;
        // The descriptors behind the failing one still point at the texts
        // they were copied from: empty them so that freeing this copy never
        // frees the originals' texts.
        for (int32_t j = i + 1; j < n; ++j)
            if (descriptors[j].owned) empty_descriptor(&descriptors[j]);
        raise_error(MC_ALLOCATION_FAILED, int32_t{MSG_ERROR} | MSG_SYSTEM_ERROR, STRING_TEXT_WHAT);
    }
}

void string_own_copy_quiet(StringDescriptor* descriptors, int32_t n, const char* what) {
    // No tail needs emptying on failure here: the loop goes on, so each later entry still gets its
    // own copy or is emptied.
    for (int32_t i = 0; i < n; ++i) {
        if (!own_one(&descriptors[i]))
            raise_message(MC_ALLOCATION_FAILED, int32_t{MSG_CONTINUE} | MSG_SYSTEM_ERROR,
                          what != nullptr ? what : STRING_TEXT_WHAT);
    }
}

void string_free(StringDescriptor* descriptors, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (descriptors[i].owned) string_clear(&descriptors[i]);
}

void string_set(StringDescriptor* descriptor, const char* text) {
    size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length == 0) {
        empty_descriptor(descriptor);
        return;
    }
    // Checked before the length is narrowed to uint16_t, where 65536 would turn into 0.
    if (length > STRING_MAX_LENGTH) {
        empty_descriptor(descriptor);
        raise_error(MC_STRING_TOO_LONG, MSG_ERROR, STRING_LIMIT_TEXT);
    }
    char* copy = static_cast<char*>(allocate_block(static_cast<int32_t>(length) + 1,
                                                   STRING_TEXT_WHAT, MSG_ERROR));
    std::memcpy(copy, text, length + 1);
    descriptor->length = static_cast<uint16_t>(length);
    descriptor->owned = 1;
    descriptor->text = copy;
}

void string_point_at_symbol(StringDescriptor* descriptor, const Symbol* symbol) {
    descriptor->length = static_cast<uint16_t>(symbol->length);
    descriptor->owned = 0;
    // The cast only fits the field's type. With owned at 0, string_clear lets go of the symbol's
    // text and does not release it.
    descriptor->text = const_cast<char*>(symbol->text);
}

void string_reserve(StringDescriptor* descriptor, int32_t length) {
    if (length <= 0) {
        string_clear(descriptor);
        return;
    }
    if (length > STRING_MAX_LENGTH) raise_message(MC_STRING_TOO_LONG, MSG_ERROR, STRING_LIMIT_TEXT);
    // The block size is not recorded, so length stands in for it. Reserving 10, then 4, then 10
    // keeps the block on the second call but allocates anew on the third, since length is 4 by
    // then.
    if (descriptor->length < length || !descriptor->owned || descriptor->text == nullptr) {
        string_clear(descriptor);
        descriptor->text = static_cast<char*>(allocate_block(length + 1, STRING_TEXT_WHAT, MSG_ERROR));
        descriptor->owned = 1;
    }
    descriptor->length = static_cast<uint16_t>(length);
}

int32_t string_compare(const StringDescriptor* a, const StringDescriptor* b) {
    const char* x = (a->length != 0 && a->text != nullptr) ? a->text : "";
    const char* y = (b->length != 0 && b->text != nullptr) ? b->text : "";
    int result = std::strcmp(x, y);   // compares as unsigned char
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

VariableRecord* new_string_temporary(const char* text) {
    VariableRecord* t = new_temporary();
    t->type = TYPE_STRING;
    // Emptied first so that the temporary holds a valid descriptor even if the allocation in
    // string_set raises; VAR_DYNAMIC is added only once the text is in place.
    empty_descriptor(&t->value.string);
    string_set(&t->value.string, text);
    t->flags |= VAR_DYNAMIC;
    return t;
}

