// File names taken from the user.
#include "core/runtime/file_names.h"

#include "include/file_unit_types.h"

void normalize_file_name(char* name, int32_t flags) {
    (void)flags;
    for (int32_t i = 0; i < FILE_NAME_SIZE - 1 && name[i] != '\0'; ++i)
        if (name[i] == '\\') name[i] = '/';
    name[FILE_NAME_SIZE - 1] = '\0';
}
