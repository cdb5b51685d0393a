// ProgramLog: spdlog with a rotating file sink and a standard error sink.
#include "app/programs/ProgramLog.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// The time to the millisecond, the level, the text: the same on every sink, so a
// line of the journal reads like a line of the file.
const char* const kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %v";

}  // namespace

ProgramLog::ProgramLog(const std::string& name, bool standardError, const std::string& filePath)
{
    std::vector<spdlog::sink_ptr> sinks;
    if (standardError)
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (!filePath.empty()) {
        try {
            // The state folder holds the user's private data: owner only, as the
            // base directory conventions ask.
            const std::filesystem::path folder = std::filesystem::path(filePath).parent_path();
            std::error_code ec;
            if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
                std::filesystem::create_directories(folder, ec);
                if (ec)
                    m_fileProblem = "the log folder " + folder.string() + " cannot be made: " + ec.message();
                else
                    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
            }
            if (m_fileProblem.empty()) {
                sinks.push_back(
                    std::make_shared<spdlog::sinks::rotating_file_sink_mt>(filePath, kLogFileBytes, kLogFileCount));
                m_filePath = filePath;
            }
        } catch (const std::exception& e) {
            // spdlog says "Failed opening file ... for writing: Permission denied".
            m_fileProblem = "the log file " + filePath + " cannot be written (" + e.what() + ")";
        }
    }
    m_logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    m_logger->set_pattern(kPattern);
    m_logger->set_level(spdlog::level::info);
    // Every line is on disk at once: the program may be killed at any time, and
    // whoever follows the file wants to see it.
    m_logger->flush_on(spdlog::level::info);
}

ProgramLog::~ProgramLog()
{
    try {
        m_logger->flush();
    } catch (...) {
    }
}

LogWriter ProgramLog::Writer()
{
    return [logger = m_logger](LogLevel level, const std::string& line) {
        switch (level) {
        case LogLevel::Info:
            logger->info(line);
            break;
        case LogLevel::Warning:
            logger->warn(line);
            break;
        case LogLevel::Error:
            logger->error(line);
            break;
        }
    };
}
