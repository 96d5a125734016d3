#!/usr/bin/python3
"""Generates the parser tables from the grammar.

    python3 tools/grammar_tables.py GRAMMAR.y OUTPUT.cpp [--bison PATH]

Runs bison with --xml on the grammar and turns the LALR automaton of its
report into the tables of core/compiler/parser.h:

  action_kinds, action_codes, action_values   the entries of all states
  rule_lengths, rule_symbols                  per rule
  grammar_rule_texts                          the rule listing

Entry layout: entry 0 is a syntax-error entry, entry 1 starts the initial
state, and each state is a run of consecutive entries:
  kind 0  shift when the code matches; value: the next state's entry index
  kind 1  shift and reduce at once (the next state would only reduce);
          value: the rule
  kind 2  reduce when the code matches, or on any code when the code is 0;
          value: the rule, -1 a syntax error
  kind 3  continue at the entry index in the code column; value: this
          state's default rule (0 none)
A state ends with a kind-2 entry of code 0 or with a kind-3 entry that
continues in a run of entries shared with another state.

Terminals keep the token numbers the grammar declares; the start symbol is
symbol 80 and the other nonterminals follow in bison's order. The rule
comments "[n]" of the grammar must number the rules as bison does.
Only the standard library is used.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

GOAL_SYMBOL = 80
TERMINAL_LIMIT = 80
RULE_ACTION_LIMIT = 120


def fail(message):
    sys.stderr.write("grammar_tables: %s\n" % message)
    sys.exit(1)


def run_bison(bison, grammar, directory):
    xml_path = os.path.join(directory, "grammar.xml")
    c_path = os.path.join(directory, "grammar.c")
    result = subprocess.run([bison, "-Wall", "-Wcounterexamples", "--xml=" + xml_path, "-o", c_path, grammar],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        fail("bison failed:\n" + result.stdout + result.stderr)
    return ET.parse(xml_path).getroot()


def check_rule_comments(grammar, rule_count):
    with open(grammar, encoding="utf-8") as f:
        text = f.read()
    parts = text.split("%%")
    if len(parts) < 2:
        fail("no rules section in the grammar")
    numbers = [int(n) for n in re.findall(r"/\*\s*\[(\d+)\]", parts[1])]
    expected = list(range(1, rule_count))
    if numbers != expected:
        for i, (got, want) in enumerate(zip(numbers, expected)):
            if got != want:
                fail("rule comment [%d] stands where bison numbers rule %d" % (got, want))
        fail("the grammar numbers %d rules in its comments, bison counts %d"
             % (len(numbers), rule_count - 1))


class Grammar:
    def __init__(self, root):
        grammar = root.find("grammar")
        self.codes = {}
        for t in grammar.find("terminals"):
            name = t.get("name")
            number = int(t.get("token-number"))
            if name in ("$end", "error") or number >= 256:
                continue   # precedence-only names have numbers from 256
            if number >= TERMINAL_LIMIT:
                fail("token %s has code %d, above the terminal limit" % (name, number))
            self.codes[name] = number
        nonterminals = [n.get("name") for n in grammar.find("nonterminals")]
        nonterminals = [n for n in nonterminals if n != "$accept"]
        self.rules = []
        for r in grammar.find("rules"):
            lhs = r.find("lhs").text
            rhs = [s.text for s in r.find("rhs") if s.tag == "symbol"]
            self.rules.append((int(r.get("number")), lhs, rhs))
        self.rules.sort()
        if [r[0] for r in self.rules] != list(range(len(self.rules))):
            fail("rules are not numbered 0..n-1")
        goal = self.rules[0][2][0]
        order = [goal] + [n for n in nonterminals if n != goal]
        for i, name in enumerate(order):
            self.codes[name] = GOAL_SYMBOL + i
        if GOAL_SYMBOL + len(order) > 256:
            fail("too many grammar symbols for one byte")
        self.goal = goal
        self.names = {code: name for name, code in self.codes.items()}


class State:
    def __init__(self, number):
        self.number = number
        self.shifts = []        # (symbol, target state)
        self.reductions = []    # (symbol, rule)
        self.errors = []        # symbols
        self.default = None


def read_states(root):
    states = {}
    for s in root.find("automaton"):
        state = State(int(s.get("number")))
        actions = s.find("actions")
        for t in actions.find("transitions"):
            state.shifts.append((t.get("symbol"), int(t.get("state"))))
        for e in actions.find("errors"):
            state.errors.append(e.get("symbol"))
        for r in actions.find("reductions"):
            if r.get("enabled") != "true":
                continue
            rule = r.get("rule")
            if rule == "accept":
                continue
            if r.get("symbol") == "$default":
                state.default = int(rule)
            else:
                state.reductions.append((r.get("symbol"), int(rule)))
        states[state.number] = state
    return states


def build_entries(grammar, states):
    """The entry set and default rule of every kept state, in state order."""
    def reduce_only(state):
        return not state.shifts and not state.errors and not state.reductions \
            and state.default is not None

    dropped = set()
    for state in states.values():
        for symbol, target in state.shifts:
            if symbol == "$end":
                dropped.add(state.number)           # the state after the goal
                dropped.add(target)                 # the accepting state
    kept = [n for n in sorted(states)
            if n not in dropped and (n == 0 or not reduce_only(states[n]))]
    content = {}
    for n in kept:
        state = states[n]
        entries = []
        for symbol, target in state.shifts:
            if symbol == "$end" or symbol == grammar.goal:
                continue
            code = grammar.codes[symbol]
            if reduce_only(states[target]):
                entries.append((1, code, ("rule", states[target].default)))
            else:
                entries.append((0, code, ("state", target)))
        for symbol, rule in state.reductions:
            if symbol == "$end":
                continue
            entries.append((2, grammar.codes[symbol], ("rule", rule)))
        for symbol in state.errors:
            entries.append((2, grammar.codes[symbol], ("rule", -1)))
        codes = [e[1] for e in entries]
        if len(codes) != len(set(codes)):
            fail("state %d has two entries for one code" % n)
        content[n] = (entries, state.default)
    return kept, content


def lay_out(kept, content):
    """Entries with shared tails. Returns the three columns and the state starts."""
    popularity = {}
    for entries, _ in content.values():
        for e in entries:
            popularity[e] = popularity.get(e, 0) + 1

    # Each suffix of a placed run can serve as another state's tail.
    runs = {}     # state -> (own entries, tail or None, default)

    # Larger states first: their suffixes become the tails of smaller ones.
    order = sorted(kept, key=lambda n: (-len(content[n][0]), n))
    tails = []    # (state whose run holds it, position, set, default when none given)
    for n in order:
        entries, default = content[n]
        own = set(entries)
        best = None
        for holder, position, entry_set, end_default in tails:
            if len(entry_set) < 2 or not entry_set <= own:
                continue
            if default is None and end_default is not None:
                continue
            if best is None or len(entry_set) > len(best[2]):
                best = (holder, position, entry_set, end_default)
        rest = [e for e in entries if best is None or e not in best[2]]
        rest.sort(key=lambda e: (popularity[e], e[1]))
        runs[n] = (rest, best, default)
        # This run's suffixes: its own entries followed by the tail's.
        end_default = default if best is None else (default if default is not None else best[3])
        acc = set(best[2]) if best else set()
        for i in range(len(rest) - 1, -1, -1):
            acc = acc | {rest[i]}
            tails.append((n, i, frozenset(acc), end_default))

    # Place the runs: the initial state first, then in state order.
    start = {}
    index = 1
    placement = kept   # state 0 first
    for n in placement:
        start[n] = index
        index += len(runs[n][0]) + 1

    kinds, codes, values = [2], [0], [-1]

    def value_of(v):
        what, x = v
        if what == "state":
            return start[x]
        return x

    for n in placement:
        rest, best, default = runs[n]
        for kind, code, v in rest:
            kinds.append(kind)
            codes.append(code)
            values.append(value_of(v))
        if best is None:
            kinds.append(2)
            codes.append(0)
            values.append(default if default is not None else -1)
        else:
            holder, position, _, _ = best
            kinds.append(3)
            codes.append(start[holder] + position)
            values.append(default if default is not None else 0)
    for v in values:
        if not -32768 <= v <= 32767:
            fail("entry value %d does not fit 16 bits" % v)
    if len(kinds) > 32767:
        fail("too many entries for 16-bit entry indexes")
    return kinds, codes, values, start


def check_tables(kinds, codes, values, start, content):
    """Every state's search finds exactly the actions of its automaton state."""
    for n, (entries, default) in content.items():
        expected = {}
        for kind, code, v in entries:
            expected[code] = (kind, v[1] if v[0] == "rule" else start[v[1]])
        found = {}
        i = start[n]
        d = 0
        steps = 0
        while True:
            steps += 1
            if steps > len(kinds):
                fail("state %d: the search does not end" % n)
            k, c, v = kinds[i], codes[i], values[i]
            if k == 3:
                if d == 0:
                    d = v
                i = c
                continue
            if k == 2 and c == 0:
                got_default = d if d != 0 else v
                break
            if c not in found:
                found[c] = (k, v)
            i += 1
        if found != expected:
            fail("state %d: entries differ after layout" % n)
        want_default = default if default is not None else -1
        if got_default != want_default:
            fail("state %d: default %s, expected %s" % (n, got_default, want_default))


def rule_text(grammar, rule):
    _, lhs, rhs = rule
    return "%s: %s" % (lhs, " ".join(rhs) if rhs else "%empty")


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_source(path, grammar_file, grammar, kinds, codes, values):
    lines = []
    out = lines.append
    out("// Generated by tools/grammar_tables.py from %s; do not edit." % os.path.basename(grammar_file))
    out("//")
    out("// Rules (number: production):")
    for rule in grammar.rules:
        out("//   %3d  %s" % (rule[0], rule_text(grammar, rule)))
    out("//")
    out("// Grammar symbols (code: name):")
    for code in sorted(grammar.names):
        out("//   %3d  %s" % (code, grammar.names[code]))
    out('#include "core/compiler/parser.h"')
    out("")

    def table(ctype, name, data, per_line=16):
        out("const %s %s[] = {" % (ctype, name))
        for i in range(0, len(data), per_line):
            out("    " + ", ".join(str(x) for x in data[i:i + per_line]) + ",")
        out("};")

    table("uint8_t", "action_kinds", kinds, 32)
    table("int16_t", "action_codes", codes)
    table("int16_t", "action_values", values)
    out("const int32_t action_entry_count = %d;" % len(kinds))
    out("")
    rule_lengths = [0] + [len(r[2]) for r in grammar.rules[1:]]
    rule_symbols = [0] + [grammar.codes[r[1]] for r in grammar.rules[1:]]
    for x in rule_lengths:
        if x > 255:
            fail("a rule is too long")
    table("uint8_t", "rule_lengths", rule_lengths, 32)
    table("uint8_t", "rule_symbols", rule_symbols, 32)
    out("const int32_t grammar_rule_count = %d;" % len(grammar.rules))
    out("")
    out("const char* const grammar_rule_texts[] = {")
    for rule in grammar.rules:
        out("    %s," % c_string(rule_text(grammar, rule)))
    out("};")
    text = "\n".join(lines) + "\n"
    old = None
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            old = f.read()
    if old != text:
        directory = os.path.dirname(path)
        if directory:
            os.makedirs(directory, exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def main(argv):
    args = list(argv[1:])
    bison = "bison"
    if "--bison" in args:
        i = args.index("--bison")
        bison = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        fail("usage: grammar_tables.py GRAMMAR.y OUTPUT.cpp [--bison PATH]")
    grammar_file, output = args
    with tempfile.TemporaryDirectory() as directory:
        root = run_bison(bison, grammar_file, directory)
    grammar = Grammar(root)
    if grammar.codes[grammar.goal] != GOAL_SYMBOL:
        fail("the goal symbol is not %d" % GOAL_SYMBOL)
    check_rule_comments(grammar_file, len(grammar.rules))
    if len(grammar.rules) > RULE_ACTION_LIMIT:
        sys.stderr.write("grammar_tables: note: rules above %d get no semantic action\n"
                         % (RULE_ACTION_LIMIT - 1))
    states = read_states(root)
    kept, content = build_entries(grammar, states)
    kinds, codes, values, start = lay_out(kept, content)
    check_tables(kinds, codes, values, start, content)
    write_source(output, grammar_file, grammar, kinds, codes, values)


if __name__ == "__main__":
    main(sys.argv)
