// The program fuzzer: mutated programs fed to the whole engine under the
// sanitizers, with a deterministic seed.
//
// A case is what a user would give the engine: the lines typed at the
// prompt and the routine files beside them. The seeds are the language
// tests (tests/lang/**/input with their files), every other .pro file of
// the tests and the seed programs of tests/data/fuzz_seeds. Each case runs in a forked copy of the test process: the
// child makes a scratch directory its working directory and search path,
// takes the typed lines as standard input and runs the interpreter's main
// entry as the host does; a CPU-time interrupt stops runaway programs at
// their next statement as the interrupt key would. After the run every
// compiled routine must pass the code verifier. The parent judges the
// child: a signal, a sanitizer report or an abnormal exit is a crash; no
// end within the time limit is a hang; a child that grows past the memory
// limit is stopped and not counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace program_fuzz {

struct FuzzCase {
    std::string origin;   // the seed it came from
    std::string input;    // the typed lines
    std::vector<std::pair<std::string, std::string>> files;   // (relative name, text)
};

// A case as one text file: the typed lines, then each file after a line
// ";;;; file: NAME" (a comment line for the interpreter).
std::string encode_case(const FuzzCase& c);
FuzzCase decode_case(const std::string& text);

// The seeds under the source directory, in a fixed order; then the seed
// programs of tests/data/fuzz_seeds (cases in the corpus format).
std::vector<FuzzCase> seed_cases(const std::filesystem::path& source_directory);
// The seeds whose origin matches the extended regular expression (all of
// them when it is empty), for campaigns aimed at one part of the language.
std::vector<FuzzCase> seeds_from(std::vector<FuzzCase> seeds, const std::string& pattern);

enum Outcome { CASE_CLEAN, CASE_CRASH, CASE_HANG, CASE_UNSOUND_CODE, CASE_RESOURCE, CASE_SKIPPED };
const char* outcome_name(Outcome outcome);

struct RunLimits {
    int32_t hard_seconds = 8;        // a child that used this much processor time (or waited
                                     // four times as long) is a hang; one interrupt period
                                     // more for each typed line, up to three times as much
    int32_t interrupt_ms = 300;      // CPU time between interrupt requests (each typed line
                                     // that runs away costs this much)
    int64_t memory_limit_mb = 3072;  // resident size at which a child is stopped
    void (*child_prelude)() = nullptr;   // run in the child first (the harness's own tests)
};

struct CaseResult {
    Outcome outcome = CASE_CLEAN;
    int32_t status = 0;       // wait status of the child
    std::string report;       // the child's standard error (sanitizer reports)
    bool interrupted = false; // the harness's interrupt stopped a line (told before the
                              // report is cut to its kept length)
};

// Runs one case in a child process.
CaseResult run_case(const FuzzCase& c, const RunLimits& limits);

// Deterministic mutations from a 64-bit seed.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : state_(seed ? seed : 1) {}
    FuzzCase mutate(const std::vector<FuzzCase>& seeds);
    uint32_t next();
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }

private:
    void mutate_text(std::string& text, const std::vector<FuzzCase>& seeds);
    uint64_t state_;
};

// A finding kept for the report: the case and what happened.
struct Finding {
    FuzzCase fuzz_case;
    CaseResult result;
    int64_t index;
};

struct CampaignReport {
    int64_t cases = 0;
    int64_t clean = 0;
    int64_t resource = 0;
    int64_t skipped = 0;
    std::vector<Finding> findings;
};

// Runs mutated cases until the seconds or the case count run out. With a
// findings directory, each finding is written there as NAME.case with
// NAME.report beside it.
CampaignReport run_campaign(const std::vector<FuzzCase>& seeds, uint64_t seed, double seconds, int64_t max_cases,
                            const RunLimits& limits, const std::string& findings_directory);

}  // namespace program_fuzz
