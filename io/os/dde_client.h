// The DDE client: text requests, executes and the list of servers of the
// fixed topic, all synchronous with a time-out of 10000 ms. Conversations
// run with a local stand-in for the exchange: a server offers a service as
// a Unix-domain socket named after the service in the exchange directory
// (ORIEL_DDE_DIR, or /tmp/oriel-dde-UID), and speaks a line protocol:
//   CONNECT topic            -> OK | NO
//   REQUEST item             -> DATA n, then n bytes | NOTPROCESSED | BUSY
//   EXECUTE n, then n bytes  -> OK | NOTPROCESSED | BUSY
//   DISCONNECT               (the server closes the conversation)
#pragma once

#include <cstdint>

#include "include/builtin.h"
#include "include/types.h"

constexpr const char* DDE_DIRECTORY_VARIABLE = "ORIEL_DDE_DIR";
constexpr const char* DDE_FIXED_TOPIC = "System";
constexpr const char* DDE_FIRST_ITEM = "Topics";
constexpr const char* DDE_SECOND_ITEM = "SysItems";
constexpr int32_t DDE_TIMEOUT_MS = 10000;

// Error codes of the exchange (those of the platform's DDE library).
enum DdeError : int32_t {
    DDE_NOT_RUNNING = -1,
    DDE_BUSY = 0x4001,
    DDE_DATA_ACK_TIMEOUT = 0x4002,
    DDE_EXEC_ACK_TIMEOUT = 0x4005,
    DDE_LOW_MEMORY = 0x4007,
    DDE_NOT_PROCESSED = 0x4009,
    DDE_NO_CONVERSATION = 0x400a,
    DDE_SERVER_DIED = 0x400e,
};

extern const BuiltinTable dde_builtin_functions;
extern const BuiltinTable dde_builtin_procedures;

void dde_initialise();
void dde_shutdown();
// 0 when code is 0; else message MC_DDE_ERROR (unwinding when unwind is
// set, printed otherwise) and 1.
int32_t report_dde_error(int32_t code, int32_t unwind);
// The number of conversations open now (every builtin closes its own).
int32_t dde_open_conversations();
