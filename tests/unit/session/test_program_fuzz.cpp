// The program fuzzer in the test run: a short seeded run of mutated
// language tests (deterministic: the same seed gives the same cases), and
// the kept corpus of inputs that once failed, replayed one by one. Both run
// every case in a child process under the sanitizers of the build; a crash,
// a hang or compiled code the verifier refuses fails the test with the
// case and the child's report.
//
// A longer run for hand use: tools/fuzz_programs.sh (see the README).
// The environment sets the run: ORIEL_FUZZ_CASES (the number of mutated
// cases, default 150), ORIEL_FUZZ_SECONDS (a bound on the time, default
// 30), ORIEL_FUZZ_SEED, ORIEL_FUZZ_FINDINGS (a directory that receives
// each finding) and ORIEL_FUZZ_ONLY (an extended regular expression: only the seeds whose
// origin matches it are mutated, for a campaign aimed at one area).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/unit/support/program_fuzz.h"

namespace fs = std::filesystem;
using namespace program_fuzz;

namespace {

fs::path source_directory() {
    if (const char* source = std::getenv("ORIEL_SOURCE_DIR")) return fs::path(source);
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string shortened(const std::string& text, size_t limit) {
    return text.size() <= limit ? text : text.substr(0, limit) + "\n[...]\n";
}

#if defined(__SANITIZE_ADDRESS__)
// Blocks whose addresses are dropped (the harness's own leak test).
[[gnu::noinline]] void lose_memory(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        char* volatile block = new char[4096 + i];
        block[0] = 1;
        block = nullptr;
    }
}
#endif

std::string describe(const Finding& finding) {
    std::ostringstream out;
    out << outcome_name(finding.result.outcome) << " in case " << finding.index << " (from "
        << finding.fuzz_case.origin << ", wait status " << finding.result.status << ")\n--- case\n"
        << shortened(encode_case(finding.fuzz_case), 3000) << "--- report\n"
        << shortened(finding.result.report, 4000);
    return out.str();
}

TEST(ProgramFuzzTest, SeededMutationsOfTheLanguageTestsRunClean) {
    const std::vector<FuzzCase> all = seed_cases(source_directory());
    ASSERT_GT(all.size(), 20u);
    const std::vector<FuzzCase> seeds = seeds_from(all, setting("ORIEL_FUZZ_ONLY", ""));
    ASSERT_FALSE(seeds.empty()) << "no seed's origin matches ORIEL_FUZZ_ONLY";
    // A fixed number of cases, so that every machine runs the same ones
    // whatever its speed; the seconds only bound a slow or loaded run.
    const double seconds = std::atof(setting("ORIEL_FUZZ_SECONDS", "30").c_str());
    const uint64_t seed = std::strtoull(setting("ORIEL_FUZZ_SEED", "0x5eed0f0221").c_str(), nullptr, 0);
    const int64_t cases = std::atoll(setting("ORIEL_FUZZ_CASES", "150").c_str());
    RunLimits limits;
    const CampaignReport report =
        run_campaign(seeds, seed, seconds, cases, limits, setting("ORIEL_FUZZ_FINDINGS", ""));
    std::printf("fuzz: seed %#llx, %lld cases: %lld clean, %lld skipped, %lld over the memory limit, %zu findings\n",
                static_cast<unsigned long long>(seed), static_cast<long long>(report.cases),
                static_cast<long long>(report.clean), static_cast<long long>(report.skipped),
                static_cast<long long>(report.resource), report.findings.size());
    EXPECT_GT(report.cases, 5);
    for (const Finding& finding : report.findings) ADD_FAILURE() << describe(finding);
}

// The cases of the kept corpus (tests/data/fuzz_corpus), in name order.
std::vector<FuzzCase> kept_corpus() {
    const fs::path corpus = source_directory() / "tests" / "data" / "fuzz_corpus";
    std::vector<fs::path> files;
    if (fs::is_directory(corpus))
        for (const auto& item : fs::directory_iterator(corpus))
            if (item.path().extension() == ".case") files.push_back(item.path());
    std::sort(files.begin(), files.end());
    std::vector<FuzzCase> cases;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        cases.push_back(decode_case(all.str()));
        cases.back().origin = file.filename().string();
    }
    return cases;
}

TEST(ProgramFuzzTest, TheKeptCorpusRunsClean) {
    const std::vector<FuzzCase> corpus = kept_corpus();
    ASSERT_FALSE(corpus.empty());
    RunLimits limits;
    for (const FuzzCase& c : corpus) {
        const CaseResult result = run_case(c, limits);
        EXPECT_EQ(result.outcome, CASE_CLEAN) << describe({c, result, 0});
        // ORIEL_FUZZ_SHOW: each case's console output, for a look at a case by hand.
        if (std::getenv("ORIEL_FUZZ_SHOW")) std::printf("%s\n", describe({c, result, 0}).c_str());
    }
}

// The harness itself: a case file round-trips, a runaway loop is stopped
// by the interrupt at its next statement, a crash and a hang are told, and
// a program that reaches out of its directory is never run.
TEST(ProgramFuzzTest, TheHarnessStopsRunawayProgramsAndKeepsOthersIn) {
    FuzzCase c;
    c.input = "looping\nprint, 'after'\n";
    c.files.emplace_back("looping.pro", "pro looping\n  i = 0L\n  while 1 do begin\n    i = i + 1\n  endwhile\nend\n");
    c.files.emplace_back("lib/other.pro", "pro other\nend\n");
    const FuzzCase back = decode_case(encode_case(c));
    EXPECT_EQ(back.input, c.input);
    EXPECT_EQ(back.files, c.files);

    RunLimits limits;
    limits.interrupt_ms = 200;
    limits.hard_seconds = 15;   // room for a loaded machine and the sanitizer build
    const CaseResult looped = run_case(c, limits);
    EXPECT_EQ(looped.outcome, CASE_CLEAN) << looped.report;
    // Loops written on one line have no statement marker inside: the
    // interrupt stops them where they jump back.
    FuzzCase one_line;
    one_line.input =
        "while 1 do x = 1\n"
        "repeat x = 1 until 0\n"
        "for i = 0L, 2000000000L do x = i\n"
        "for i = 0L, 2000000000L, 1 do x = i\n"
        "for d = 0d, 1d10 do x = d\n"
        // (loops of plans: run at their back edge)
        "i = 0L & while i ge 0L do i = (i + 1L) and 1L\n"
        "i = 0L & while i ge 0L do i = i or 1L\n"
        "for i = 0L, 2000000000L do x = i * 2L + 1L\n"
        "for i = 0L, 2000000000L do if i mod 3 eq 0 then x = x + 1d\n"
        "back: x = 1 & goto, back\n"
        "print, 'after'\n";
    const CaseResult stopped = run_case(one_line, limits);
    EXPECT_EQ(stopped.outcome, CASE_CLEAN) << stopped.report;

    // A child that dies of a signal is a crash; one that never ends, a hang.
    FuzzCase plain;
    plain.input = "print, 1\n";
    limits.child_prelude = [] { raise(SIGSEGV); };
    EXPECT_EQ(run_case(plain, limits).outcome, CASE_CRASH);
    limits.child_prelude = [] {
        for (;;) asm volatile("");   // busy, never ending
    };
    limits.hard_seconds = 1;
    EXPECT_EQ(run_case(plain, limits).outcome, CASE_HANG);
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers, memory that nothing reaches when the child ends
    // is a crash too.
    limits.child_prelude = [] { lose_memory(64); };
    limits.hard_seconds = 15;
    const CaseResult leaked = run_case(plain, limits);
    EXPECT_EQ(leaked.outcome, CASE_CRASH);
    EXPECT_NE(leaked.report.find("LeakSanitizer"), std::string::npos) << leaked.report;
#endif
    limits.child_prelude = nullptr;

    // A run that the interrupt stopped is told as such even when its
    // messages run past what the report keeps (the notice comes last).
    FuzzCase long_report;
    long_report.input = "for i = 0, 999 do message, 'a message that fills the report', /continue\nlooping\n";
    long_report.files = c.files;
    limits.hard_seconds = 15;
    const CaseResult stopped_late = run_case(long_report, limits);
    EXPECT_EQ(stopped_late.outcome, CASE_CLEAN) << stopped_late.report;
    EXPECT_GT(stopped_late.report.size(), 10000u);
    EXPECT_TRUE(stopped_late.interrupted);

    // A builtin that calls a routine back without end, most of the time
    // going to each call's messages outside the routine: a request made
    // between two calls stops the next one.
    FuzzCase calling_back;
    calling_back.input = "r = qromb('no_end', 0d, 1d, jmax = 400000000)\nprint, 'after'\n";
    calling_back.files.emplace_back("no_end.pro", "function no_end, x\n  return, alog(-x - 1d)\nend\n");
    const CaseResult called_back = run_case(calling_back, limits);
    EXPECT_EQ(called_back.outcome, CASE_CLEAN) << called_back.report;
    EXPECT_TRUE(called_back.interrupted);

    FuzzCase outside;
    outside.input = "spawn, 'ls'\n";
    EXPECT_EQ(run_case(outside, limits).outcome, CASE_SKIPPED);
    FuzzCase escaping;
    escaping.files.emplace_back("../escape.pro", "pro escape\nend\n");
    EXPECT_EQ(run_case(escaping, limits).outcome, CASE_SKIPPED);
}

}  // namespace
