// Byte order: variables converted in place between byte orders and to and
// from the XDR representation.
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

// The conversions, by number.
enum ByteSwapMode : int32_t {
    BYTE_SWAP_HOST_TO_NETWORK_16 = 1,
    BYTE_SWAP_HOST_TO_NETWORK_32 = 2,
    BYTE_SWAP_NETWORK_TO_HOST_32 = 3,
    BYTE_SWAP_EXCHANGE_2 = 4,          // the default
    BYTE_SWAP_REVERSE_4 = 5,
    BYTE_SWAP_NETWORK_TO_HOST_16 = 6,
    BYTE_SWAP_DOUBLE_TO_XDR = 7,
    BYTE_SWAP_FLOAT_TO_XDR = 8,
    BYTE_SWAP_XDR_TO_DOUBLE = 9,
    BYTE_SWAP_XDR_TO_FLOAT = 10,
};

// Converts every whole unit of the mode in the bytes (a mode outside 1 to
// 10 changes nothing).
void swap_bytes_in_place(void* data, int64_t byte_count, int32_t mode);

// BYTEORDER, variable... [, /HTONS | /HTONL | /NTOHL | /SSWAP | /LSWAP |
// /NTOHS | /DTOXDR | /FTOXDR | /XDRTOD | /XDRTOF]
VariableRecord* swap_bytes_builtin(int32_t argc, VariableRecord** argv, const char* keywords);

extern const BuiltinTable byte_order_builtin_procedures;
