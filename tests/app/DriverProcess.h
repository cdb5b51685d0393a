// Starting build/bin/vardale-poll-once from a test: finished runs with their output, or runs to kill.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace apptest {

// The driver among the programs of the build: VARDALE_BIN_DIR when set, else the
// bin folder beside the tests folder that holds this test executable.
inline std::string DriverPath()
{
    if (const char* dir = std::getenv("VARDALE_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/vardale-poll-once";
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path().parent_path() / "bin" / "vardale-poll-once").string();
}

struct DriverRun {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
    long maxRssKiB = 0;  // peak resident memory
};

namespace detail {

inline std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

inline std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace detail

// Runs the driver to its end. Standard output goes to a file read afterwards, so a
// long output can never block the child. With a user id (root only), the driver
// runs as that user and group, as another user of a shared folder would.
inline DriverRun RunDriver(std::vector<std::string> args, const std::string& scratchDir, uid_t asUser = 0,
                           gid_t asGroup = 0)
{
    args.insert(args.begin(), DriverPath());
    const std::string outFile = scratchDir + "/driver.out";
    const std::string errFile = scratchDir + "/driver.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argv = detail::argvOf(args);
    pid_t pid = -1;
    DriverRun run;
    int spawned = 0;
    if (asUser == 0) {
        spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    } else {
        pid = fork();
        if (pid == 0) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 ||
                setgid(asGroup) != 0 || setuid(asUser) != 0)
                _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        spawned = pid > 0 ? 0 : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    for (auto [file, text] : {std::pair{outFile, &run.out}, std::pair{errFile, &run.err}}) {
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            *text = detail::readAll(fd);
            close(fd);
        }
        unlink(file.c_str());
    }
    return run;
}

// Starts the driver with its output thrown away; returns its process id, or -1.
inline pid_t StartDriver(std::vector<std::string> args)
{
    args.insert(args.begin(), DriverPath());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    auto argv = detail::argvOf(args);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace apptest
