// RunCommand: a shell command's standard output, for tests that check files with the system's tools (qpdf, poppler).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace testsupport {

// Runs a shell command (its errors to /dev/null); its standard output, and its exit status in status.
inline std::string RunCommand(const std::string& command, int& status)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    char chunk[4096];
    for (size_t n = 0; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    status = ::pclose(pipe);
    return out;
}

// The standard output of a command that must succeed; throws when it fails.
inline std::string RunCommand(const std::string& command)
{
    int status = 0;
    std::string out = RunCommand(command, status);
    if (status != 0)
        throw std::runtime_error(command + " failed");
    return out;
}

}  // namespace testsupport
