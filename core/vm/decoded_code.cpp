// The executor's pre-decoded form: making, finding and retiring forms.
#include "core/vm/decoded_code.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/vm/recovery.h"

uint64_t decoded_code_epoch = 1;

namespace {

void free_form(DecodedForm* form) {
    delete[] form->instructions;
    delete[] form->index;
    delete form;
}

// The forms of the current epoch by their first byte (they never overlap),
// and the forms out of date, freed once no activation runs. Whatever is
// left goes with the process.
struct Registry {
    std::map<uint8_t*, DecodedForm*> forms;
    std::vector<DecodedForm*> retired;
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    ~Registry() {
        for (auto& entry : forms) free_form(entry.second);
        for (DecodedForm* form : retired) free_form(form);
    }
};
Registry registry;
auto& forms = registry.forms;
auto& retired = registry.retired;
int32_t activations = 0;

// Code that ends at OP_END is never longer than this (a routine's own
// length is known).
constexpr uint32_t LONGEST_UNBOUNDED_CODE = 1u << 20;

void free_retired() {
    for (DecodedForm* form : retired) free_form(form);
    retired.clear();
}

void retire(DecodedForm* form) {
    if (activations == 0)
        free_form(form);
    else
        retired.push_back(form);
}

// The length of the code at start that ends at its OP_END (included), at
// most limit bytes; a damaged instruction ends it too (that instruction is
// described, so that running it raises its message).
uint32_t code_length_to_end(const uint8_t* start, uint32_t limit) {
    uint32_t offset = 0;
    while (offset < limit) {
        const uint8_t opcode = start[offset];
        const int32_t length = is_valid_opcode(opcode) ? instruction_length(start + offset) : 0;
        if (length <= 0) return offset + 1;
        offset += static_cast<uint32_t>(length);
        if (opcode == OP_END) break;
    }
    return offset < limit ? offset : limit;
}

// A form of the length bytes at start.
DecodedForm* make_form(uint8_t* start, uint32_t length, bool routine_code,
                       const DecodedHandlers& handlers) {
    std::vector<DecodedInstruction> records;
    records.reserve(length / 4 + 2);
    auto* index = new uint32_t[length];
    for (uint32_t i = 0; i < length; ++i) index[i] = DECODED_NONE;
    uint32_t offset = 0;
    while (offset < length) {
        uint8_t* pc = start + offset;
        const uint8_t opcode = *pc;
        const int32_t size = is_valid_opcode(opcode) ? instruction_length(pc) : 0;
        index[offset] = static_cast<uint32_t>(records.size());
        if (size <= 0) {
            // Running it raises the message of a damaged instruction.
            records.push_back({handlers.handlers[opcode], pc});
            offset = length;
            break;
        }
        if (offset + static_cast<uint32_t>(size) > length) {
            index[offset] = DECODED_NONE;   // runs past the end: left to the byte code loop
            break;
        }
        if (!is_pad_opcode(opcode)) records.push_back({handlers.handlers[opcode], pc});
        offset += static_cast<uint32_t>(size);
    }
    // Whatever follows goes on in the byte code loop.
    records.push_back({handlers.leave_to_bytecode, start + offset});

    auto* form = new DecodedForm;
    form->start = start;
    form->length = length;
    form->count = static_cast<uint32_t>(records.size());
    form->epoch = decoded_code_epoch;
    form->instructions = new DecodedInstruction[records.size()];
    std::memcpy(static_cast<void*>(form->instructions), records.data(),
                records.size() * sizeof(DecodedInstruction));
    form->index = index;
    form->routine_code = routine_code ? 1 : 0;
    return form;
}

bool inside(const DecodedForm* form, const uint8_t* pc) {
    return pc >= form->start && static_cast<uintptr_t>(pc - form->start) < form->length;
}

// Enters a new form, retiring any that overlaps it (its code is gone).
void enter_form(DecodedForm* form) {
    auto it = forms.lower_bound(form->start);
    if (it != forms.begin()) {
        auto before = std::prev(it);
        if (before->second->start + before->second->length > form->start) it = before;
    }
    while (it != forms.end() && it->second->start < form->start + form->length) {
        retire(it->second);
        it = forms.erase(it);
    }
    forms.emplace(form->start, form);
}

// The form of the current epoch holding pc, or null.
DecodedForm* known_form(const uint8_t* pc) {
    auto it = forms.upper_bound(const_cast<uint8_t*>(pc));
    if (it == forms.begin()) return nullptr;
    DecodedForm* form = std::prev(it)->second;
    return inside(form, pc) ? form : nullptr;
}

// A new form for the code that holds pc: the current routine's code, the
// activation's own code or one of the frame's executed strings; null when
// pc lies in none of them.
DecodedForm* new_form_for(uint8_t* pc, const ActivationState* state, const DecodedHandlers& handlers) {
    CallFrame* frame = current_frame;
    RoutineHeader* routine = frame ? frame->routine : nullptr;
    if (routine != nullptr && routine->block != nullptr) {
        const int32_t own = routine_own_code_length(routine);
        if (own > 0 && pc >= routine->block && pc < routine->block + own)
            return make_form(routine->block, static_cast<uint32_t>(own), true, handlers);
    }
    auto from = [&](uint8_t* start, uint32_t limit) -> DecodedForm* {
        if (start == nullptr || pc < start || static_cast<uintptr_t>(pc - start) >= limit) return nullptr;
        const uint32_t length = code_length_to_end(start, limit);
        if (static_cast<uintptr_t>(pc - start) >= length) return nullptr;
        return make_form(start, length, false, handlers);
    };
    if (frame != nullptr)
        for (ExecuteContext* context = frame->executions; context != nullptr; context = context->next)
            if (DecodedForm* form = from(context->code, EXECUTE_CODE_BUFFER_SIZE)) return form;
    if (state != nullptr)
        if (DecodedForm* form = from(state->code_start, LONGEST_UNBOUNDED_CODE)) return form;
    return nullptr;
}

}  // namespace

namespace {
int32_t executor_choice = -1;   // -1: not yet read from the environment
}  // namespace

bool decoded_executor_selected() {
    if (executor_choice < 0) [[unlikely]] {
        const char* choice = std::getenv("ORIEL_EXECUTOR");
        executor_choice = choice == nullptr || std::strcmp(choice, "bytecode") != 0 ? 1 : 0;
    }
    return executor_choice != 0;
}

void select_executor(bool decoded) { executor_choice = decoded ? 1 : 0; }

void decoded_code_changed() {
    ++decoded_code_epoch;
    for (auto& [start, form] : forms) retire(form);
    forms.clear();
}

const DecodedInstruction* decoded_instruction_at(uint8_t* pc, DecodedForm** form,
                                                 const ActivationState* state,
                                                 const DecodedHandlers& handlers) {
    DecodedForm* current = *form;
    if (current != nullptr && current->epoch == decoded_code_epoch && inside(current, pc))
        return decoded_in_form(current, pc);
    DecodedForm* found = known_form(pc);
    if (found == nullptr) {
        found = new_form_for(pc, state, handlers);
        if (found == nullptr) return nullptr;
        enter_form(found);
    }
    *form = found;
    return decoded_in_form(found, pc);
}

void decoded_activation_begins() { ++activations; }

void decoded_activation_ends() {
    if (--activations == 0) free_retired();
}
