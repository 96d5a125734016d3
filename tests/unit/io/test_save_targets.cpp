// What SAVE does to the name it writes and to the file it replaces: links,
// modes, FIFOs and devices keep what they are; a planted link at a part
// name is never followed; a save that is interrupted or fails leaves the
// old file whole; an interrupted RESTORE names what it did not restore; and
// write failures name their cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/heap.h"
#include "core/runtime/messages.h"
#include "core/runtime/system_variables.h"
#include "core/session/interactive_loop.h"
#include "core/session/signals.h"
#include "core/vm/executor.h"
#include "include/message_codes.h"
#include "io/save_format.h"
#include "tests/unit/support/engine_test_support.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t word_at(const Bytes& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) |
           uint32_t{bytes[at + 3]};
}

// A whole save file: the header word, then records that lead to the end
// record.
bool is_whole_save_file(const Bytes& bytes) {
    if (bytes.size() < 20 || word_at(bytes, 0) != SAVE_FILE_HEADER_WORD) return false;
    size_t at = 4;
    while (at + 16 <= bytes.size()) {
        const uint32_t type = word_at(bytes, at);
        if (type == SAVE_RECORD_END) return at + 16 == bytes.size();
        const size_t next = word_at(bytes, at + 4);
        if (type == SAVE_RECORD_UNFINISHED || next <= at) return false;
        at = next;
    }
    return false;
}

// Files beside the targets that a save left behind.
std::vector<std::string> part_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find(".part") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

// A signal callback that asks for an interrupt at the n-th safe point: until
// then it delivers its signal again, so that the next poll dispatches it.
int32_t polls_until_interrupt = 0;
void interrupt_at_poll(int32_t signal_number) {
    if (--polls_until_interrupt <= 0)
        execution_mode = EXECUTION_INTERRUPT;
    else
        raise(signal_number);
}

class SaveTargetTest : public engine_test::SessionTest {
protected:
    void register_more() override {
        register_system_variables();
        heap_initialise();
    }
    void SetUp() override {
        // The callbacks' node pool is permanent: made before the session
        // counts its memory.
        add_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        remove_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        SessionTest::SetUp();
    }

    std::string path(const std::string& name) const { return root + "/" + name; }

    std::string printed(const std::vector<std::string>& lines) {
        std::vector<std::string> copies(lines);
        std::vector<void*> list;
        for (std::string& line : copies) list.push_back(line.data());
        output.clear();
        interactive_main_loop(LOOP_COMMAND_LINES, static_cast<int32_t>(list.size()), list.data());
        return output;
    }

    std::string save_to(const std::string& target) {
        return printed({"st_a = findgen(500) & st_b = 'text'", "save, st_a, st_b, filename='" + target + "'"});
    }

    // The lines run with an interrupt asked for at the n-th safe point.
    std::string interrupted(int32_t n, const std::vector<std::string>& lines) {
        polls_until_interrupt = n;
        EXPECT_EQ(add_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE), 1);
        raise(SIGUSR1);
        std::string out = printed(lines);
        remove_signal_callback(SIGUSR1, interrupt_at_poll, MSG_CONTINUE);
        signals_pending = 0;
        execution_mode = EXECUTION_RUN;
        return out;
    }
};

// ---------------------------------------------------------------------------
// Targets
// ---------------------------------------------------------------------------

TEST_F(SaveTargetTest, EachKindOfTargetKeepsWhatItIs) {
    struct stat before;
    ASSERT_EQ(stat("/dev/null", &before), 0);
    std::ofstream(path("plain.sav")) << "old";
    std::ofstream(path("victim.txt")) << "old";
    fs::create_symlink("victim.txt", path("link.sav"));
    std::ofstream(path("private.sav")) << "old";
    chmod(path("private.sav").c_str(), 0600);
    // The name a save used to write beside its target: a link planted there
    // must not lead the save to another file.
    std::ofstream(path("other_owner.txt")) << "theirs";
    fs::create_symlink(path("other_owner.txt"), path("planted.sav.part") + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(path("pipe.sav").c_str(), 0644), 0);
    std::ofstream(path("two_names.sav")) << "old";
    fs::create_hard_link(path("two_names.sav"), path("second_name.sav"));

    struct Case {
        const char* name;
        std::string target;
        std::string holder;   // the file that must hold the save ("" none)
        mode_t type;          // what the name must still be
        mode_t mode;          // its permission bits (0: not checked)
    };
    const Case cases[] = {
        {"a regular file", path("plain.sav"), path("plain.sav"), S_IFREG, 0},
        {"a new file", path("new.sav"), path("new.sav"), S_IFREG, 0},
        {"a symbolic link", path("link.sav"), path("victim.txt"), S_IFLNK, 0},
        {"a file of mode 0600", path("private.sav"), path("private.sav"), S_IFREG, 0600},
        {"beside a planted link", path("planted.sav"), path("planted.sav"), S_IFREG, 0},
        {"a file of two names", path("two_names.sav"), path("second_name.sav"), S_IFREG, 0},
        {"the null device", "/dev/null", "", S_IFCHR, 0},
    };
    for (const Case& c : cases) {
        const std::string out = save_to(c.target);
        EXPECT_EQ(out.find("%"), std::string::npos) << c.name << ":\n" << out;
        struct stat status;
        ASSERT_EQ(lstat(c.target.c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.st_mode & S_IFMT, c.type) << c.name;
        if (c.mode != 0) {
            EXPECT_EQ(status.st_mode & 07777, c.mode) << c.name;
        }
        if (!c.holder.empty()) {
            EXPECT_TRUE(is_whole_save_file(read_bytes(c.holder))) << c.name;
            EXPECT_EQ(printed({"st_a = 0", "restore, '" + c.target + "'", "print, total(st_a), st_b"}),
                      "      124750.text\n")
                << c.name;
        }
    }
    struct stat after;
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(after.st_ino, before.st_ino);
    std::ifstream theirs(path("other_owner.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(theirs), std::istreambuf_iterator<char>()), "theirs");
    EXPECT_TRUE(fs::is_symlink(path("planted.sav.part") + std::to_string(getpid())));

    // A FIFO stays a FIFO, and its reader gets the whole file.
    Bytes piped;
    std::thread reader([&] { piped = read_bytes(path("pipe.sav")); });
    const std::string out = save_to(path("pipe.sav"));
    reader.join();
    EXPECT_EQ(out.find("%"), std::string::npos) << out;
    EXPECT_TRUE(is_whole_save_file(piped));
    struct stat fifo;
    ASSERT_EQ(lstat(path("pipe.sav").c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    EXPECT_EQ(part_files(root), (std::vector<std::string>{"planted.sav.part" + std::to_string(getpid())}));
}

// A file that may be written in a folder that may not: written in place, as
// an open for writing would. Folder permissions do not bind the superuser,
// so the case runs in a child process that gives them up.
TEST_F(SaveTargetTest, AWritableFileInAFolderThatIsNotIsWrittenInPlace) {
    fs::create_directories(path("locked"));
    chmod(root.c_str(), 0755);
    std::ofstream(path("locked/inplace.sav")) << "old";
    chmod(path("locked/inplace.sav").c_str(), 0666);
    chmod(path("locked").c_str(), 0555);
    struct stat before;
    ASSERT_EQ(stat(path("locked/inplace.sav").c_str(), &before), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const std::string out = save_to(path("locked/inplace.sav"));
        const std::string refused = save_to(path("locked/new.sav"));
        _exit(out.find("%") == std::string::npos && refused.find("Unable to open") != std::string::npos ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    chmod(path("locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat after;
    ASSERT_EQ(stat(path("locked/inplace.sav").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(is_whole_save_file(read_bytes(path("locked/inplace.sav"))));
    EXPECT_FALSE(fs::exists(path("locked/new.sav")));
}

// ---------------------------------------------------------------------------
// Saves and restores that do not finish
// ---------------------------------------------------------------------------

TEST_F(SaveTargetTest, AnInterruptedSaveLeavesTheOldFileAndNoPartFile) {
    printed({"st_old = 'the old file'", "save, st_old, filename='" + path("kept.sav") + "'"});
    const Bytes old = read_bytes(path("kept.sav"));
    ASSERT_TRUE(is_whole_save_file(old));
    const std::string save_line = "save, st_x, st_y, st_z, filename='" + path("kept.sav") + "'";
    int32_t stopped = 0;
    for (int32_t n = 1; n <= 12; ++n) {
        const std::string out = interrupted(n, {"st_x = findgen(100) & st_y = 'y' & st_z = {a: 1, b: [2, 3]}",
                                                save_line});
        const Bytes now = read_bytes(path("kept.sav"));
        EXPECT_TRUE(is_whole_save_file(now)) << "interrupt at " << n;
        if (out.find("SAVE was interrupted: " + path("kept.sav") + " is left as it was.") != std::string::npos) {
            ++stopped;
            EXPECT_EQ(now, old) << "interrupt at " << n;
        } else {
            EXPECT_NE(now, old) << "interrupt at " << n << ":\n" << out;
        }
        EXPECT_TRUE(part_files(root).empty()) << "interrupt at " << n;
        // Put the old file back for the next round.
        std::ofstream(path("kept.sav"), std::ios::binary)
            .write(reinterpret_cast<const char*>(old.data()), static_cast<std::streamsize>(old.size()));
    }
    EXPECT_GE(stopped, 3);
}

TEST_F(SaveTargetTest, AnInterruptedRestoreNamesWhatItDidNotRestoreAndFillsNoneByHalf) {
    printed({"st_p = findgen(300) & st_q = indgen(40) & st_r = ['r', 's']",
             "save, st_p, st_q, st_r, filename='" + path("three.sav") + "'"});
    const char* names[] = {"ST_P", "ST_Q", "ST_R"};
    int32_t partial = 0;
    for (int32_t n = 1; n <= 14; ++n) {
        const std::string out = interrupted(n, {"st_p = 'before' & st_q = 'before' & st_r = 'before'",
                                                "restore, '" + path("three.sav") + "'"});
        // Each variable is either whole or untouched.
        const std::string shown = printed({"print, n_elements(st_p), n_elements(st_q), n_elements(st_r)",
                                           "if n_elements(st_p) gt 1 then print, total(st_p)"});
        int32_t counts[3] = {0, 0, 0};
        ASSERT_EQ(std::sscanf(shown.c_str(), "%d %d %d", &counts[0], &counts[1], &counts[2]), 3) << shown;
        const int32_t whole[] = {300, 40, 2};
        std::string left;
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(counts[i] == whole[i] || counts[i] == 1) << names[i] << " at " << n;
            if (counts[i] == 1) left += (left.empty() ? "" : ", ") + std::string(names[i]);
        }
        if (counts[0] == 300) {
            EXPECT_NE(shown.find("44850.0"), std::string::npos) << shown;
        }
        if (!left.empty()) {
            ++partial;
            EXPECT_NE(out.find("RESTORE was interrupted: not restored: " + left), std::string::npos)
                << "interrupt at " << n << ":\n" << out;
        }
    }
    EXPECT_GE(partial, 2);
}

// ---------------------------------------------------------------------------
// Failed writes
// ---------------------------------------------------------------------------

// Files may not grow beyond a limit while the fixture lives: writes beyond
// it fail with EFBIG, as a full disk fails with ENOSPC.
class FileSizeLimitTest : public SaveTargetTest {
protected:
    void SetUp() override {
        SaveTargetTest::SetUp();
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = LIMIT;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void TearDown() override {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        SaveTargetTest::TearDown();
    }
    static constexpr rlim_t LIMIT = 16384;
    rlimit saved{};
    void (*previous)(int) = nullptr;
};

TEST_F(FileSizeLimitTest, WriteFailuresNameTheirCause) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int32_t code;
    };
    const std::string file = "'" + path("out.dat") + "'";
    const Case cases[] = {
        {"text beyond the limit", {"openw, 1, " + file, "printf, 1, findgen(20000)", "close, 1"}, MC_WRITE_FAILED},
        {"text held until the close",
         {"openw, 1, " + file, "writeu, 1, bytarr(16384)", "printf, 1, 'x'", "close, 1"},
         MC_UNIT_CLOSE_FAILED},
        {"an XDR value held until the close",
         {"openw, 1, " + file + ", /xdr", "writeu, 1, bytarr(16380)", "writeu, 1, 5L", "close, 1"},
         MC_UNIT_CLOSE_FAILED},
        {"binary data", {"openw, 1, " + file, "writeu, 1, findgen(10000)", "close, 1"}, MC_WRITE_ERROR},
    };
    for (const Case& c : cases) {
        fs::remove(path("out.dat"));
        last_message_state.last_code = 0;
        const std::string out = printed(c.lines);
        EXPECT_NE(out.find(std::strerror(EFBIG)), std::string::npos) << c.name << ":\n" << out;
        EXPECT_EQ(out.find(std::strerror(EIO)), std::string::npos) << c.name << ":\n" << out;
        EXPECT_EQ(last_message_state.last_code, c.code) << c.name << ":\n" << out;
        printed({"close, /all"});
    }
}

TEST_F(FileSizeLimitTest, ASaveThatCannotBeWrittenLeavesTheOldFile) {
    printed({"st_old = 1", "save, st_old, filename='" + path("kept.sav") + "'"});
    const Bytes old = read_bytes(path("kept.sav"));
    for (const char* size : {"5000", "100000"}) {
        const std::string out = printed({"st_big = findgen(" + std::string(size) + ")",
                                         "save, st_big, filename='" + path("kept.sav") + "'"});
        EXPECT_NE(out.find(std::strerror(EFBIG)), std::string::npos) << size << ":\n" << out;
        EXPECT_NE(out.find("SAVE did not finish: " + path("kept.sav") + " is left as it was."), std::string::npos)
            << size << ":\n" << out;
        EXPECT_EQ(read_bytes(path("kept.sav")), old) << size;
        EXPECT_TRUE(part_files(root).empty()) << size;
    }
}

}  // namespace
