// File names taken from the user.
#pragma once

#include <cstdint>

// Rewrites a file name taken from the user in place (FILE_NAME_SIZE bytes):
// backslashes become slashes and the name is cut to 255 characters. The
// flags (those of the open that follows) do not change anything on this
// platform.
void normalize_file_name(char* name, int32_t flags);
