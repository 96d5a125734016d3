// The executor's pre-decoded form: making, finding and retiring forms.
#include "core/vm/decoded_code.h"

#include <map>
#include <vector>

#include "core/runtime/frame_chain.h"
#include "core/runtime/routine_records.h"
#include "core/vm/frames.h"
#include "core/vm/instructions.h"
#include "core/vm/recovery.h"

uint64_t decoded_code_epoch = 1;
uint64_t decoded_generation = 1;
DecodedForm* recent_forms[RECENT_FORMS] = {};
__attribute__((visibility("hidden"))) DecodedForm* decoded_form_running = nullptr;

namespace {

auto& recent = recent_forms;

void free_form(DecodedForm* form) {
    for (DecodedForm*& r : recent)
        if (r == form) r = nullptr;
    delete[] form->instructions;
    delete[] form->index;
    delete[] form->plans;
    delete[] form->loops;
    delete[] form->calls;
    delete form;
    ++decoded_generation;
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
// The forms the activations that nested ones interrupt run in, outermost first.
std::vector<DecodedForm*> interrupted;
// Retired forms kept while activations run, beyond which those that none
// runs in are freed.
constexpr size_t RETIRED_KEPT = 64;
size_t retired_limit = RETIRED_KEPT;

// Code that ends at OP_END is never longer than this (a routine's own
// length is known).
constexpr uint32_t LONGEST_UNBOUNDED_CODE = 1u << 20;

void free_retired() {
    for (DecodedForm* form : retired) free_form(form);
    retired.clear();
}

// Frees the retired forms that no activation runs in.
void free_retired_unused() {
    size_t kept = 0;
    for (DecodedForm* form : retired) {
        bool running = form == decoded_form_running;
        for (const DecodedForm* f : interrupted) running = running || f == form;
        if (running)
            retired[kept++] = form;
        else
            free_form(form);
    }
    retired.resize(kept);
    retired_limit = kept * 2 > RETIRED_KEPT ? kept * 2 : RETIRED_KEPT;
}

void retire(DecodedForm* form) {
    if (activations == 0) {
        free_form(form);
        return;
    }
    retired.push_back(form);
    if (retired.size() >= retired_limit) free_retired_unused();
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

// The leaf an instruction pushes, if it is one an expression plan takes.
bool expression_leaf(const uint8_t* pc, ExpressionLeaf* leaf) {
    switch (pc[0]) {
    case OP_PUSH_LOCAL: *leaf = {LEAF_LOCAL, code_u16(pc, OPERAND_HALF), nullptr}; return true;
    case OP_PUSH_LOCAL_FAR: *leaf = {LEAF_LOCAL, code_i32(pc, OPERAND_WORD), nullptr}; return true;
    case OP_PUSH_PARAMETER: *leaf = {LEAF_PARAMETER, pc[OPERAND_BYTE], nullptr}; return true;
    case OP_PUSH_CONSTANT:
        *leaf = {LEAF_CONSTANT, 0, reinterpret_cast<const VariableRecord*>(pc + PUSH_CONSTANT_RECORD)};
        return true;
    case OP_PUSH_CODE_ADDRESS:
        *leaf = {LEAF_CONSTANT, 0, reinterpret_cast<const VariableRecord*>(pc + instruction_displacement(pc, 0))};
        return true;
    default: return false;
    }
}

// The binary operators an expression plan runs.
bool expression_operator(uint8_t opcode) {
    return (opcode >= OP_ADD && opcode <= OP_DIVIDE) || opcode == OP_MODULO || opcode == OP_AND ||
           opcode == OP_OR || (opcode >= OP_EQ && opcode <= OP_GT);
}

struct Planned {
    ExpressionPlan plan;
    uint32_t after;       // record numbers, made pointers at the end
    uint32_t otherwise;
    bool branch;
    bool tag = false;
    bool element = false;
    bool push = false;
    bool read = false;
    bool write = false;
};

// The plan of the scalar expression whose instructions begin at plain[i]
// (their count in *covered), if they make one.
bool plan_expression(const std::vector<uint8_t*>& plain, size_t i, Planned* planned, size_t* covered) {
    auto op_at = [&](size_t k) { return k < plain.size() ? plain[k][0] : uint8_t{0}; };
    ExpressionLeaf first, second;   // (checked before the plan is cleared: most positions begin none)
    if (i + 2 >= plain.size() || !expression_leaf(plain[i], &first) || !expression_leaf(plain[i + 1], &second))
        return false;
    ExpressionPlan& plan = planned->plan;
    plan = ExpressionPlan{};
    size_t end;
    ExpressionLeaf* leaves = plan.leaves;
    leaves[0] = first;
    leaves[1] = second;
    if (expression_leaf(plain[i + 2], &leaves[2]) && expression_operator(op_at(i + 3)) &&
        expression_operator(op_at(i + 4))) {
        plan.shape = SHAPE_RIGHT;
        plan.inner = op_at(i + 3);
        plan.op = op_at(i + 4);
        end = i + 5;
    } else if (expression_operator(op_at(i + 2)) && i + 3 < plain.size() &&
               expression_leaf(plain[i + 3], &leaves[2]) && expression_operator(op_at(i + 4))) {
        plan.shape = SHAPE_LEFT;
        plan.inner = op_at(i + 2);
        plan.op = op_at(i + 4);
        end = i + 5;
    } else if (expression_operator(op_at(i + 2))) {
        plan.shape = SHAPE_PAIR;
        plan.op = op_at(i + 2);
        end = i + 3;
    } else {
        return false;
    }
    if (op_at(end) == OP_PUSH_LOCAL && op_at(end + 1) == OP_ASSIGN) {
        plan.destination = code_u16(plain[end], OPERAND_HALF);
        planned->branch = false;
        *covered = end + 2 - i;
        return true;
    }
    if (op_at(end) == OP_JUMP_IF_FALSE) {
        plan.backward = instruction_displacement(plain[end], 0) < 0 ? 1 : 0;
        planned->branch = true;
        *covered = end + 1 - i;
        return true;
    }
    // Pushed, for anything but a further operator (whose own direct path
    // takes the pushed value and the one below it together).
    const uint8_t next = op_at(end);
    if (end < plain.size() && !(next >= OP_ADD && next <= OP_GT)) {
        planned->branch = false;
        planned->push = true;
        *covered = end - i;
        return true;
    }
    return false;
}

// The plan of a tag update s.t = s.t op leaf whose instructions begin at
// plain[i]: the local or parameter s twice, each with one tag step naming the same tag,
// the fetch, the leaf, an arithmetic operator and the store.
bool plan_tag_update(const std::vector<uint8_t*>& plain, size_t i, Planned* planned, size_t* covered) {
    if (i + 10 > plain.size()) return false;
    auto op_at = [&](size_t k) { return plain[k][0]; };
    const uint8_t op = op_at(i + 8);
    const uint8_t base = op_at(i);
    if ((base != OP_PUSH_LOCAL && base != OP_PUSH_PARAMETER) || op_at(i + 1) != OP_TAG_BEGIN ||
        op_at(i + 2) != OP_TAG_NEXT || op_at(i + 3) != base || op_at(i + 4) != OP_TAG_BEGIN ||
        op_at(i + 5) != OP_TAG_NEXT || op_at(i + 6) != OP_TAG_FETCH || op_at(i + 9) != OP_TAG_STORE)
        return false;
    if (!((op >= OP_ADD && op <= OP_DIVIDE) || op == OP_MODULO || op == OP_AND || op == OP_OR)) return false;
    if (code_u32(plain[i + 2], OPERAND_WORD) != code_u32(plain[i + 5], OPERAND_WORD)) return false;
    ExpressionPlan& plan = planned->plan;
    plan = ExpressionPlan{};
    if (!expression_leaf(plain[i], &plan.leaves[0]) || !expression_leaf(plain[i + 3], &plan.leaves[2]) ||
        plan.leaves[0].offset != plan.leaves[2].offset || !expression_leaf(plain[i + 7], &plan.leaves[1]))
        return false;
    plan.op = op;
    plan.tag_step = plain[i + 5];   // the fetch's step: its tag cache serves both
    planned->branch = false;
    planned->tag = true;
    *covered = 10;
    return true;
}

// The plan of an element update d[i] = s[j] op leaf whose instructions begin
// at plain[i]: the store's index, the read's index, the local s, a read of
// one index, the leaf, an arithmetic operator, the local d and a store of
// one index.
bool plan_element_update(const std::vector<uint8_t*>& plain, size_t i, Planned* planned, size_t* covered) {
    if (i + 8 > plain.size()) return false;
    auto op_at = [&](size_t k) { return plain[k][0]; };
    auto one_index = [](const uint8_t* pc) { return pc[SUBSCRIPT_COUNT] == 1 && code_i16(pc, SUBSCRIPT_KINDS) == 0; };
    const uint8_t op = op_at(i + 5);
    if (op_at(i + 2) != OP_PUSH_LOCAL || op_at(i + 3) != OP_SUBSCRIPT_READ || op_at(i + 6) != OP_PUSH_LOCAL ||
        op_at(i + 7) != OP_SUBSCRIPT_STORE || !one_index(plain[i + 3]) || !one_index(plain[i + 7]))
        return false;
    if (!((op >= OP_ADD && op <= OP_DIVIDE) || op == OP_MODULO || op == OP_AND || op == OP_OR)) return false;
    ExpressionPlan& plan = planned->plan;
    plan = ExpressionPlan{};
    if (!expression_leaf(plain[i], &plan.leaves[0]) || !expression_leaf(plain[i + 1], &plan.leaves[1]) ||
        !expression_leaf(plain[i + 4], &plan.leaves[2]))
        return false;
    plan.op = op;
    plan.source = code_u16(plain[i + 2], OPERAND_HALF);
    plan.destination = code_u16(plain[i + 6], OPERAND_HALF);
    plan.tag_step = plain[i + 7];
    planned->branch = false;
    planned->element = true;
    *covered = 8;
    return true;
}

// An element read x = a[i] whose instructions begin at plain[i]: the index
// (a leaf), the local a, a read of one index, the local x and the
// assignment; or an element write a[i] = v: the index and the value
// (leaves), the local a and a store of one index.
bool plan_element_access(const std::vector<uint8_t*>& plain, size_t i, Planned* planned, size_t* covered) {
    if (i + 4 > plain.size()) return false;
    auto op_at = [&](size_t k) { return k < plain.size() ? plain[k][0] : uint8_t{0}; };
    auto one_index = [](const uint8_t* pc) { return pc[SUBSCRIPT_COUNT] == 1 && code_i16(pc, SUBSCRIPT_KINDS) == 0; };
    ExpressionLeaf index;
    if (op_at(i + 2) != OP_SUBSCRIPT_READ && op_at(i + 3) != OP_SUBSCRIPT_STORE) return false;
    if (!expression_leaf(plain[i], &index)) return false;
    ExpressionPlan& plan = planned->plan;
    plan = ExpressionPlan{};
    plan.leaves[0] = index;
    planned->branch = false;
    if (op_at(i + 1) == OP_PUSH_LOCAL && op_at(i + 2) == OP_SUBSCRIPT_READ && one_index(plain[i + 2]) &&
        op_at(i + 3) == OP_PUSH_LOCAL && op_at(i + 4) == OP_ASSIGN) {
        plan.source = code_u16(plain[i + 1], OPERAND_HALF);
        plan.destination = code_u16(plain[i + 3], OPERAND_HALF);
        planned->read = true;
        *covered = 5;
        return true;
    }
    if (expression_leaf(plain[i + 1], &plan.leaves[1]) && op_at(i + 2) == OP_PUSH_LOCAL &&
        op_at(i + 3) == OP_SUBSCRIPT_STORE && one_index(plain[i + 3])) {
        plan.destination = code_u16(plain[i + 2], OPERAND_HALF);
        plan.tag_step = plain[i + 3];
        planned->write = true;
        *covered = 4;
        return true;
    }
    return false;
}

// The loop of plans whose back edge is the record end (an OP_END_FOR whose
// body is known, or an OP_JUMP back), if its body is one: statement markers
// and plan records from its head to end, each plan going on at the record
// after the instructions it stands for, a branch going to the loop end when
// false (a WHILE loop's condition, the first step, leaves the loop instead).
bool plan_loop(const DecodedInstruction* end, const DecodedHandlers& handlers, LoopPlan* loop) {
    if (*end->pc != OP_END_FOR && *end->pc != OP_JUMP) return false;
    *loop = LoopPlan{};
    const DecodedInstruction* head;
    if (*end->pc == OP_END_FOR && end->operand != nullptr) {
        loop->kind = LOOP_FOR;
        loop->for_instruction = end->pc + instruction_displacement(end->pc, 0);
        head = static_cast<const DecodedInstruction*>(end->operand);
    } else if (*end->pc == OP_JUMP && end->operand != nullptr && end->operand < end) {
        loop->kind = LOOP_WHILE;
        head = static_cast<const DecodedInstruction*>(end->operand);
    } else {
        return false;
    }
    if (head >= end) return false;
    loop->head = head;
    loop->exit = end + 1;   // (the closing record comes after every instruction)
    for (const DecodedInstruction* r = head; r != end;) {
        if (loop->count == LONGEST_LOOP_BODY) return false;
        LoopStep& step = loop->steps[loop->count++];
        step.record = r;
        if (r->handler == handlers.handlers[OP_LINE] || r->handler == handlers.handlers[OP_LINE_BREAK]) {
            step.kind = LOOP_STEP_MARKER;
            ++r;
            continue;
        }
        const auto* plan = static_cast<const ExpressionPlan*>(r->operand);
        if (r->handler == handlers.expression_store) {
            step.kind = LOOP_STEP_STORE;
        } else if (r->handler == handlers.expression_branch) {
            step.kind = LOOP_STEP_BRANCH;
            const bool condition = loop->kind == LOOP_WHILE && loop->count == 1;
            if (plan->otherwise != (condition ? loop->exit : end) || plan->backward) return false;
        } else if (r->handler == handlers.tag_update) {
            step.kind = LOOP_STEP_TAG;
        } else if (r->handler == handlers.element_update) {
            step.kind = LOOP_STEP_ELEMENT;
        } else {
            return false;
        }
        step.plan = plan;
        if (plan->after == nullptr || plan->after <= r || plan->after > end) return false;
        r = plan->after;
    }
    return loop->kind == LOOP_FOR || loop->steps[0].kind == LOOP_STEP_BRANCH;
}

// A form of the length bytes at start.
DecodedForm* make_form(uint8_t* start, uint32_t length, bool routine_code,
                       const DecodedHandlers& handlers) {
    // The instructions, pads apart.
    std::vector<uint8_t*> plain;
    std::vector<uint32_t> pads;
    plain.reserve(length / 4 + 2);
    uint32_t offset = 0;
    bool damaged = false;
    while (offset < length) {
        uint8_t* pc = start + offset;
        const uint8_t opcode = *pc;
        const int32_t size = is_valid_opcode(opcode) ? instruction_length(pc) : 0;
        if (size <= 0) {
            // Running it raises the message of a damaged instruction.
            plain.push_back(pc);
            damaged = true;
            break;
        }
        if (offset + static_cast<uint32_t>(size) > length) break;   // (not run: the closing record is there)
        if (is_pad_opcode(opcode))
            pads.push_back(offset);
        else
            plain.push_back(pc);
        offset += static_cast<uint32_t>(size);
    }
    uint8_t* const end = damaged ? start + length : start + offset;

    // The records: a plan's record before the instructions it stands for.
    struct Draft {
        void* handler;
        uint8_t* pc;
        int64_t plan;   // index into plans, or -1
    };
    std::vector<Draft> drafts;
    std::vector<Planned> planned;
    drafts.reserve(plain.size() + plain.size() / 4 + 1);
    for (size_t i = 0; i < plain.size(); ++i) {
        uint8_t* pc = plain[i];
        if (!(damaged && i + 1 == plain.size())) {
            Planned candidate;
            size_t covered = 0;
            if (plan_expression(plain, i, &candidate, &covered) || plan_tag_update(plain, i, &candidate, &covered) ||
                plan_element_update(plain, i, &candidate, &covered) ||
                plan_element_access(plain, i, &candidate, &covered)) {
                // (after and otherwise are filled below, from the plain positions)
                candidate.after = static_cast<uint32_t>(i + covered);
                candidate.otherwise = static_cast<uint32_t>(i + covered - 1);   // the OP_JUMP_IF_FALSE
                void* handler = candidate.element  ? handlers.element_update
                                : candidate.tag    ? handlers.tag_update
                                : candidate.branch ? handlers.expression_branch
                                : candidate.push   ? handlers.expression_push
                                : candidate.read   ? handlers.element_read
                                : candidate.write  ? handlers.element_write
                                                   : handlers.expression_store;
                drafts.push_back({handler, pc, static_cast<int64_t>(planned.size())});
                planned.push_back(candidate);
            }
        }
        drafts.push_back({handlers.handlers[*pc], pc, -1});
    }
    drafts.push_back({handlers.closing, end, -1});

    auto* index = new uint32_t[length];
    for (uint32_t i = 0; i < length; ++i) index[i] = DECODED_NONE;
    for (size_t k = 0; k < drafts.size(); ++k) {
        const uintptr_t at = static_cast<uintptr_t>(drafts[k].pc - start);
        if (at < length && index[at] == DECODED_NONE) index[at] = static_cast<uint32_t>(k);
    }
    // A pad leads to the record of the instruction after it (pads taken
    // from the last, so that a run of pads leads past them all).
    for (size_t p = pads.size(); p-- > 0;) {
        const uint32_t next = pads[p] + static_cast<uint32_t>(instruction_length(start + pads[p]));
        index[pads[p]] = next < length && index[next] != DECODED_NONE ? index[next]
                                                                      : static_cast<uint32_t>(drafts.size() - 1);
    }

    auto* form = new DecodedForm;
    form->start = start;
    form->length = length;
    form->count = static_cast<uint32_t>(drafts.size());
    form->epoch = decoded_code_epoch;
    form->instructions = new DecodedInstruction[drafts.size()];
    form->index = index;
    form->plans = planned.empty() ? nullptr : new ExpressionPlan[planned.size()];
    form->routine_code = routine_code ? 1 : 0;
    size_t calls = 0;
    for (const Draft& draft : drafts)
        if (draft.plan < 0 && draft.pc < end && *draft.pc == OP_CALL) ++calls;
    form->calls = calls == 0 ? nullptr : new CallSite[calls]();
    calls = 0;
    DecodedInstruction* records = form->instructions;
    auto record_at = [&](const uint8_t* target) -> const DecodedInstruction* {
        const uintptr_t at = static_cast<uintptr_t>(target - start);
        if (target < start || at >= length || index[at] == DECODED_NONE) return nullptr;
        return &records[index[at]];
    };
    for (size_t k = 0; k < drafts.size(); ++k) records[k] = {drafts[k].handler, drafts[k].pc, nullptr};
    for (size_t k = 0; k < drafts.size(); ++k) {
        DecodedInstruction& r = records[k];
        if (drafts[k].plan >= 0) {
            const Planned& p = planned[static_cast<size_t>(drafts[k].plan)];
            ExpressionPlan& plan = form->plans[drafts[k].plan];
            plan = p.plan;
            // The store's records or the branch's way on: the record after the
            // covered instructions (a plan of its own may head it).
            plan.after = p.after < plain.size() ? record_at(plain[p.after]) : &records[drafts.size() - 1];
            if (p.branch) {
                const uint8_t* jump = plain[p.otherwise];
                plan.otherwise = record_at(jump + instruction_displacement(jump, 0));
            }
            // A target the form does not describe: the plan is not used.
            if (plan.after == nullptr || (p.branch && plan.otherwise == nullptr)) r.handler = handlers.skip;
            r.operand = &plan;
            continue;
        }
        if (r.pc >= end) continue;
        switch (*r.pc) {
        case OP_JUMP:
        case OP_JUMP_IF_FALSE: r.operand = record_at(r.pc + instruction_displacement(r.pc, 0)); break;
        case OP_CALL: r.operand = &form->calls[calls++]; break;
        case OP_END_FOR: {
            const uint8_t* loop = r.pc + instruction_displacement(r.pc, 0);
            if (loop >= start && loop < end && *loop == OP_FOR) r.operand = record_at(loop + FOR_LENGTH);
            break;
        }
        default: break;
        }
    }
    // The loops of plans: their back edges run them.
    std::vector<LoopPlan> loops;
    std::vector<size_t> loop_records;
    for (size_t k = 0; k + 1 < drafts.size(); ++k) {
        LoopPlan loop;
        if (drafts[k].plan < 0 && records[k].pc < end && plan_loop(&records[k], handlers, &loop)) {
            loops.push_back(loop);
            loop_records.push_back(k);
        }
    }
    form->loops = loops.empty() ? nullptr : new LoopPlan[loops.size()];
    for (size_t n = 0; n < loops.size(); ++n) {
        form->loops[n] = loops[n];
        DecodedInstruction& r = records[loop_records[n]];
        r.handler = loops[n].kind == LOOP_FOR ? handlers.loop_for : handlers.loop_while;
        r.operand = &form->loops[n];
    }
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
// activation's own code, one of the frame's executed strings, or else code
// that ends at its OP_END from pc on (a command line whose start the
// activation does not know: resumed after a stop, or returned to from a
// routine it called); null when pc lies in the current routine's block
// outside its code.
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
    if (routine != nullptr && routine->block != nullptr && pc >= routine->block &&
        pc < routine->block + routine->block_size)
        return nullptr;
    return from(pc, LONGEST_UNBOUNDED_CODE);
}

}  // namespace

void decoded_code_changed() {
    ++decoded_code_epoch;
    ++decoded_generation;
    for (auto& [start, form] : forms) retire(form);
    forms.clear();
}

void decoded_code_written(const uint8_t* start, uint32_t length) {
    ++decoded_generation;
    auto it = forms.lower_bound(const_cast<uint8_t*>(start));
    if (it != forms.begin()) {
        auto before = std::prev(it);
        if (before->second->start + before->second->length > start) it = before;
    }
    while (it != forms.end() && it->second->start < start + length) {
        // (the recent forms are found without the epoch changing)
        for (DecodedForm*& r : recent)
            if (r == it->second) r = nullptr;
        retire(it->second);
        it = forms.erase(it);
    }
}

namespace {
DecodedWriteRange write_range{nullptr, 0};
}  // namespace

void decoded_code_compiles_only(const uint8_t* start, uint32_t length) { write_range = {start, length}; }

DecodedWriteRange decoded_code_take_range() {
    const DecodedWriteRange range = write_range;
    write_range = {nullptr, 0};
    return range;
}

const DecodedInstruction* decoded_instruction_elsewhere(uint8_t* pc, DecodedForm** form,
                                                        const ActivationState* state,
                                                        const DecodedHandlers& handlers) {
    DecodedForm* current = *form;
    if (current != nullptr && current->epoch == decoded_code_epoch && inside(current, pc))
        return decoded_in_form(current, pc);
    for (int32_t i = 0; i < RECENT_FORMS; ++i) {
        DecodedForm* r = recent[i];
        if (r != nullptr && r->epoch == decoded_code_epoch && inside(r, pc)) {
            if (current != nullptr && current != r) recent[i] = current;   // keep the one left
            *form = r;
            return decoded_in_form(r, pc);
        }
    }
    DecodedForm* found = known_form(pc);
    if (found == nullptr) {
        found = new_form_for(pc, state, handlers);
        if (found == nullptr) return nullptr;
        enter_form(found);
    }
    for (int32_t i = RECENT_FORMS - 1; i > 0; --i) recent[i] = recent[i - 1];
    recent[0] = current != nullptr && current != found ? current : nullptr;
    *form = found;
    return decoded_in_form(found, pc);
}

size_t decoded_forms_waiting() { return retired.size(); }

void decoded_activation_begins() {
    interrupted.push_back(decoded_form_running);
    ++activations;
}

void decoded_activation_ends() {
    decoded_form_running = interrupted.back();
    interrupted.pop_back();
    if (--activations == 0) free_retired();
}
