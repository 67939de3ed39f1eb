/*
 * Runs the built tambrix command as a child process through posix_spawn, once per run() call.
 * SetUp makes a unique temporary root with work and tmp inside it, and TearDown removes the whole
 * tree. run() builds argv and a minimal environment, points standard output and error at files in
 * root, and gives standard input either /dev/null or a pipe carrying the input text. It then waits
 * for the child and reads both files back.
 */
#include "support/command_host.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace testing_support {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    // A file that cannot be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void CliTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "tambrix-cli-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the directory, so the string's buffer must be
    // writable. On failure, ASSERT ends SetUp.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    work = root / "work";
    fs::create_directories(work);
    fs::create_directories(root / "tmp");
}

void CliTest::TearDown() { fs::remove_all(root); }

CliRun CliTest::run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                     const fs::path& directory, const std::string* input) const {
    std::vector<std::string> argv_strings = {TAMBRIX_CLI_PATH};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_strings = environment;
    // The command's temporary files land under root, so TearDown removes them too.
    env_strings.push_back("TMPDIR=" + (root / "tmp").string());
    // A sanitizer variable is passed on only when the test process itself has it set.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env_strings.push_back(std::string(name) + "=" + value);

    // The pointers refer into argv_strings and env_strings, which must stay unchanged until
    // posix_spawn has run.
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string out_path = (root / "stdout.txt").string();
    const std::string err_path = (root / "stderr.txt").string();
    const std::string cwd = (directory.empty() ? work : directory).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes directory; the test process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int pipe_ends[2] = {-1, -1};
    if (input != nullptr) {
        EXPECT_LE(input->size(), 65536u);
        // Both ends are close-on-exec. The child keeps only the copy that adddup2 makes at
        // descriptor 0, so once the parent closes its write end, the command reads end of file.
        EXPECT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // argv[0] is used as the path itself, with no PATH search.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (input != nullptr) {
        close(pipe_ends[0]);
        // A command that stops reading early must not end the tests.
        auto* saved_handler = signal(SIGPIPE, SIG_IGN);
        if (spawned == 0 && write(pipe_ends[1], input->data(), input->size()) < 0) ADD_FAILURE() << "input not taken";
        signal(SIGPIPE, saved_handler);
        close(pipe_ends[1]);
    }
    CliRun result;
    // If spawning failed, status stays -1 and out and err stay empty.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << TAMBRIX_CLI_PATH;
        return result;
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // A child ended by a signal keeps status -1.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

}  // namespace testing_support
