// LogWriter: where log lines go, apart from what writes them, so a log's back end needs no job or page types.
#pragma once

#include <functional>
#include <string>

enum class LogLevel { Info, Warning, Error };

// Where the log's lines go: one call per line, the text without a line end. The
// programs put a file and standard error behind it; tests record the lines.
using LogWriter = std::function<void(LogLevel level, const std::string& line)>;
