// The DDE client over the local exchange stand-in.
#include "io/os/dde_client.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "include/builtin_api.h"

namespace {

// Implements the DDE builtins as short conversations over Unix-domain sockets. A builtin checks
// its arguments, sets the instance flag if it is clear, connects, sends one command and turns the
// reply into a variable or an error message. Lower layers return an error code, with 0 for
// success, and the builtins hand that code to report_dde_error, which decides between unwinding
// and printing. A Conversation owns its socket, and the count of open conversations must rise and
// fall together with it. The instance flag has to be set before dde_connect, which refuses to work
// without it.
constexpr size_t STRING_LIMIT = 0xfffe;   // the longest string value
int32_t dde_instance = 0;
// Raised only in dde_connect once a socket is connected, and lowered only in close_now, so the two
// must stay paired.
int32_t open_conversations = 0;

// A variable that is set but empty counts as unset. The fallback carries the user id, so each user
// gets a separate directory.
std::string exchange_directory() {
    const char* setting = std::getenv(DDE_DIRECTORY_VARIABLE);
    if (setting != nullptr && setting[0] != '\0') return setting;
    return "/tmp/oriel-dde-" + std::to_string(static_cast<long>(getuid()));
}

int32_t timeout_ms() {
    // The stand-in's tests shorten the wait; the exchange's own is 10 s.
    const char* setting = std::getenv("ORIEL_DDE_TIMEOUT_MS");
    // Text that is not a number parses as 0 and so selects the default. A setting of 250 gives 250
    // ms, while -5, 10000 or 20000 all give 10000, so the variable can shorten the wait but not
    // extend it.
    const long value = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
    return value > 0 && value < DDE_TIMEOUT_MS ? static_cast<int32_t>(value) : DDE_TIMEOUT_MS;
}

// One conversation; closed (with DISCONNECT) when it goes out of scope,
// also when a message unwinds through its owner.
struct Conversation {
    int fd = -1;
    Conversation() = default;
    // Copying is barred because two copies would close the same descriptor and lower the open
    // count twice.
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;
    ~Conversation() { close_now(); }
    // Does nothing when no socket is held, so an early explicit call followed by the destructor
    // closes and counts once. The farewell is best effort: its result is dropped because the
    // socket is closed either way.
    void close_now() {
        if (fd < 0) return;
        static const char bye[] = "DISCONNECT\n";
        (void)!send(fd, bye, sizeof bye - 1, MSG_NOSIGNAL);
        ::close(fd);
        fd = -1;
        --open_conversations;
    }

    // A stream socket may take only part of the data, so the loop resumes after the bytes already
    // accepted. MSG_NOSIGNAL turns a vanished peer into a false return, where the default action
    // of SIGPIPE would end the whole process.
    bool send_all(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly n bytes (or a line when n < 0) before the deadline: 0,
    // or the error code.
    int32_t receive(std::string& out, long n, std::chrono::steady_clock::time_point deadline, int32_t timeout_code) {
        out.clear();
        char c;
        for (;;) {
            // Tested before any wait, so a request for 0 bytes succeeds at once without touching
            // the socket.
            if (n >= 0 && static_cast<long>(out.size()) >= n) return 0;
            // The remaining time is worked out anew on every pass, so neither a slow trickle of
            // bytes nor an interrupted poll can stretch the deadline. The cast truncates, so less
            // than 1 ms left already counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return timeout_code;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return timeout_code;
            if (n >= 0) {
                char buffer[8192];
                // Never asks for more than is still missing, so bytes beyond the announced length
                // stay in the socket.
                const size_t want = std::min<size_t>(sizeof buffer, static_cast<size_t>(n) - out.size());
                const ssize_t got = recv(fd, buffer, want, 0);
                if (got <= 0) return DDE_SERVER_DIED;
                out.append(buffer, static_cast<size_t>(got));
            } else {
                // A line is read one byte at a time because the bytes after its newline may be the
                // data block, which a later call with n >= 0 must still find in the socket.
                const ssize_t got = recv(fd, &c, 1, 0);
                if (got <= 0) return DDE_SERVER_DIED;
                if (c == '\n') return 0;
                out.push_back(c);
                // A reply line is limited to 256 characters; a longer one is treated as a broken
                // server, which keeps an endless line from growing the string.
                if (out.size() > 256) return DDE_SERVER_DIED;
            }
        }
    }
    // Sends a command and reads the reply line.
    int32_t exchange(const std::string& command, std::string& reply, int32_t timeout_code) {
        if (!send_all(command)) return DDE_SERVER_DIED;
        // The wait is counted from the end of sending and covers the reply line only. The caller
        // chooses the code that an expired wait returns.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms());
        return receive(reply, -1, deadline, timeout_code);
    }
};

// Opens a conversation with the service on the topic: 0, or the error code.
int32_t dde_connect(Conversation& c, const std::string& service, const std::string& topic) {
    if (dde_instance == 0) return DDE_NOT_RUNNING;
    // The service becomes a file name in the exchange directory, so a name that would lead to
    // another directory is refused.
    if (service.find('/') != std::string::npos || service == "." || service == "..") return DDE_NO_CONVERSATION;
    const std::string path = exchange_directory() + "/" + service;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the terminating NUL must fit into sun_path as well.
    if (path.size() >= sizeof address.sun_path) return DDE_NO_CONVERSATION;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return DDE_LOW_MEMORY;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return DDE_NO_CONVERSATION;
    }
    // From here the Conversation owns the descriptor. Setting fd and raising the count together
    // keeps them right for every later close_now.
    c.fd = fd;
    ++open_conversations;
    std::string reply;
    const int32_t code = c.exchange("CONNECT " + topic + "\n", reply, DDE_NO_CONVERSATION);
    // A refusal, a time-out and a dead server all come back as DDE_NO_CONVERSATION, so a caller
    // cannot tell them apart after the handshake starts.
    if (code != 0 || reply != "OK") {
        c.close_now();
        return DDE_NO_CONVERSATION;
    }
    return 0;
}

// For replies that are not the expected success. NOTPROCESSED and any unknown line both become
// DDE_NOT_PROCESSED.
int32_t reply_code(const std::string& reply) {
    if (reply == "BUSY") return DDE_BUSY;
    return DDE_NOT_PROCESSED;
}

// Requests an item: 0 with the data, or the error code.
int32_t dde_request_text(Conversation& c, const std::string& item, std::string& data) {
    std::string reply;
    int32_t code = c.exchange("REQUEST " + item + "\n", reply, DDE_DATA_ACK_TIMEOUT);
    if (code != 0) return code;
    // rfind with position 0 is a prefix test. For "DATA 12" the number is parsed from offset 5,
    // giving 12 bytes to read.
    if (reply.rfind("DATA ", 0) != 0) return reply_code(reply);
    const long length = std::strtol(reply.c_str() + 5, nullptr, 10);
    if (length < 0) return DDE_SERVER_DIED;
    // The data block gets a fresh deadline, so one request can wait for the time-out twice: once
    // for the reply line and once for the data.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms());
    code = c.receive(data, length, deadline, DDE_DATA_ACK_TIMEOUT);
    // A text ends at its first NUL, as clipboard text does.
    const size_t nul = data.find('\0');
    if (nul != std::string::npos) data.resize(nul);
    return code;
}

// A reply as a value: one string, or, when it is longer than a string can
// be, a string array of pieces of at most the longest string, cut after a
// line end where there is one.
VariableRecord* text_result(const std::string& text) {
    if (text.size() <= STRING_LIMIT) return new_string_temporary(text.c_str());
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t length = std::min(STRING_LIMIT, text.size() - start);
        if (start + length < text.size()) {
            // The backward search starts at the last character of the piece, so the newline stays
            // at the end of its piece. With 70000 characters and the last newline within reach at
            // index 65000, the pieces are 65001 and 4999 long. Without a newline in reach the
            // piece keeps the full 65534.
            const size_t end = text.rfind('\n', start + length - 1);
            if (end != std::string::npos && end >= start) length = end + 1 - start;
        }
        pieces.push_back(text.substr(start, length));
        start += length;
    }
    int32_t count = static_cast<int32_t>(pieces.size());
    VariableRecord* result = new_array_temporary(TYPE_STRING, 1, &count, true);
    auto* strings = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (int32_t i = 0; i < count; ++i) string_set(&strings[i], pieces[static_cast<size_t>(i)].c_str());
    return result;
}

// Returns a copy of the text, so the callers no longer depend on the argument variable once the
// checks have passed.
std::string checked_text(VariableRecord* v) {
    if (v->type != TYPE_STRING) raise_message_var(MC_MUST_BE_STRING, v, MSG_ERROR);
    if (v->flags & VAR_ARRAY) raise_message_var(MC_MUST_BE_SCALAR, v, MSG_ERROR);
    if (v->value.string.length == 0) raise_message_var(MC_EMPTY_STRING, v, MSG_ERROR);
    return std::string(v->value.string.text, v->value.string.length);
}

VariableRecord* request_of(const std::string& service, const std::string& topic, const std::string& item) {
    if (dde_instance == 0) dde_initialise();
    Conversation c;
    report_dde_error(dde_connect(c, service, topic), 1);
    std::string data;
    // A failed connection unwinds, but a failed request only prints its message and yields an
    // empty string, so the calling program goes on.
    if (report_dde_error(dde_request_text(c, item, data), 0) != 0) return new_string_temporary("");
    return text_result(data);
}

VariableRecord* dde_request(int32_t, VariableRecord** argv, const char*) {
    return request_of(checked_text(argv[0]), DDE_FIXED_TOPIC, DDE_FIRST_ITEM);
}

VariableRecord* dde_request_alternate_item(int32_t, VariableRecord** argv, const char*) {
    return request_of(checked_text(argv[0]), DDE_FIXED_TOPIC, DDE_SECOND_ITEM);
}

VariableRecord* dde_request_item(int32_t, VariableRecord** argv, const char*) {
    // Separate statements fix the order of the checks from left to right; as arguments of one call
    // their order would be unspecified.
    const std::string service = checked_text(argv[0]);
    const std::string topic = checked_text(argv[1]);
    const std::string item = checked_text(argv[2]);
    return request_of(service, topic, item);
}

VariableRecord* dde_execute_builtin(int32_t, VariableRecord** argv, const char*) {
    const std::string service = checked_text(argv[0]);
    const std::string topic = checked_text(argv[1]);
    const std::string command = checked_text(argv[2]);
    if (dde_instance == 0) dde_initialise();
    Conversation c;
    report_dde_error(dde_connect(c, service, topic), 1);
    std::string reply;
    // The command travels behind its length, so it may contain newlines itself: "hello" is sent as
    // "EXECUTE 5", a newline, then the five characters.
    int32_t code = c.exchange("EXECUTE " + std::to_string(command.size()) + "\n" + command, reply,
                              DDE_EXEC_ACK_TIMEOUT);
    if (code == 0 && reply != "OK") code = reply_code(reply);
    // Closed before the report, so the conversation is already over and counted out when the
    // message is raised.
    c.close_now();
    report_dde_error(code, 1);
    return nullptr;
}

VariableRecord* list_dde_servers(int32_t, VariableRecord**, const char*) {
    if (dde_instance == 0) dde_initialise();
    report_dde_error(dde_instance == 0 ? DDE_NOT_RUNNING : 0, 1);
    std::vector<std::string> names;
    if (DIR* directory = opendir(exchange_directory().c_str())) {
        while (dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Scoped to one pass, so each probe is closed before the next starts. dde_connect
            // returns a code and does not raise, so a stale entry or a plain file is skipped; a
            // server that accepts but stays silent costs a full time-out.
            Conversation c;
            if (dde_connect(c, name, DDE_FIXED_TOPIC) == 0) names.push_back(name);
        }
        closedir(directory);
    }
    if (names.empty()) return new_string_temporary("");
    // readdir gives no defined order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    int32_t count = static_cast<int32_t>(names.size());
    VariableRecord* result = new_array_temporary(TYPE_STRING, 1, &count, true);
    auto* strings = static_cast<StringDescriptor*>(result->value.array.descriptor->data);
    for (int32_t i = 0; i < count; ++i) string_set(&strings[i], names[static_cast<size_t>(i)].c_str());
    return result;
}

const BuiltinEntry dde_function_entries[] = {
    {dde_request_item, "DDE_REQUEST", 3, 3, 0, 0},
    {list_dde_servers, "DDE_SERVERS", 0, 0, 0, 0},
    {dde_request_alternate_item, "DDE_SYSITEMS", 1, 1, 0, 0},
    {dde_request, "DDE_TOPICS", 1, 1, 0, 0},
};
const BuiltinEntry dde_procedure_entries[] = {
    {dde_execute_builtin, "DDE_EXECUTE", 3, 3, 0, 0},
};

}  // namespace

const BuiltinTable dde_builtin_functions = {dde_function_entries,
                                            static_cast<int32_t>(std::size(dde_function_entries))};
const BuiltinTable dde_builtin_procedures = {dde_procedure_entries,
                                             static_cast<int32_t>(std::size(dde_procedure_entries))};

void dde_initialise() { dde_instance = 1; }

// Clears the flag only; open conversations are left alone, and the next DDE builtin sets the flag
// again.
void dde_shutdown() { dde_instance = 0; }

int32_t dde_open_conversations() { return open_conversations; }

int32_t report_dde_error(int32_t code, int32_t unwind) {
    if (code == 0) return 0;
    const char* text;
    switch (code) {
    case DDE_NOT_RUNNING: text = "client not initialised"; break;
    case DDE_BUSY: text = "server busy"; break;
    case DDE_DATA_ACK_TIMEOUT:
    case DDE_EXEC_ACK_TIMEOUT: text = "no answer within 10 seconds"; break;
    case DDE_LOW_MEMORY: text = "out of memory"; break;
    case DDE_NOT_PROCESSED: text = "transaction not processed"; break;
    case DDE_NO_CONVERSATION: text = "no conversation established"; break;
    case DDE_SERVER_DIED: text = "server died"; break;
    default: text = "DDE error"; break;
    }
    raise_message(MC_DDE_ERROR, unwind ? MSG_ERROR : MSG_CONTINUE, text);
    return 1;
}
