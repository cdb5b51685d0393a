// Exception: the base of every error the converter's layers raise, carrying one message text.
#pragma once

#include <exception>
#include <string>

// Base exception class: one message text, nothing else. The imaging and TIFF
// layers derive their own classes from it; file streams raise EFOpenError and
// EStreamError.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// A file could not be opened or created. The message names the file and the
// operating system's reason.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// A read, write, seek or size operation of a stream failed at the operating system.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
