// ProgramLog: the programs' log behind LogWriter: standard error and a size-bounded, rotated file, through spdlog.
#pragma once

#include "app/core/LogWriter.h"

#include <cstddef>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

// A log file grows to this size, then it becomes "<name>.1.log" (the older ones
// moving on to .2 and .3) and a new one begins; at most this many old files are kept.
inline constexpr std::size_t kLogFileBytes = 1024 * 1024;
inline constexpr std::size_t kLogFileCount = 3;

// Linux: "$XDG_STATE_HOME/vardale/vardale.log"; XDG_STATE_HOME unset, empty or not an
// absolute path means "$HOME/.local/state". Empty when neither gives a folder
// (LogLocation.cpp). Windows: "%LOCALAPPDATA%\Vardale\vardale.log", the user's local
// application data folder as the shell knows it (win/LogLocation.cpp).
std::string DefaultLogFilePath();

// One log of a program: every line with its time and level to standard error
// (when asked), and to a file (when a path is given) whose folder is created.
class ProgramLog {
public:
    // Never throws: a file that cannot be opened leaves the log without it, and
    // FileProblem() says why.
    ProgramLog(const std::string& name, bool standardError, const std::string& filePath);
    ~ProgramLog();
    ProgramLog(const ProgramLog&) = delete;
    ProgramLog& operator=(const ProgramLog&) = delete;

    // Writes into this log; valid while the ProgramLog lives.
    LogWriter Writer();
    // The file lines go to; empty when there is none.
    const std::string& FilePath() const { return m_filePath; }
    const std::string& FileProblem() const { return m_fileProblem; }

private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::string m_filePath;
    std::string m_fileProblem;
};
