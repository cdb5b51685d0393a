// Exception: the base of every error the converter's layers raise, carrying one message text.
#pragma once

#include <exception>
#include <string>
#include <system_error>
#include <utility>

// Base exception class: one message text, nothing else. The imaging and TIFF
// layers derive their own classes from it; file streams raise EFOpenError and
// EStreamError, which carry the system's reason as well.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& Message() const noexcept { return m_message; }

private:
    std::string m_message;
};

// A failure of a file stream at the operating system, with the system's reason
// (std::system_category(); a reason the layer names itself in
// std::generic_category(); empty when there is none). The message names the
// file and gives that reason in words.
class ESystemError : public Exception {
public:
    explicit ESystemError(std::string message, std::error_code code = {}) : Exception(std::move(message)), m_code(code)
    {}
    const std::error_code& Code() const noexcept { return m_code; }

private:
    std::error_code m_code;
};

// A file could not be opened or created.
class EFOpenError : public ESystemError {
public:
    using ESystemError::ESystemError;
};

// A read, write, seek or size operation of a stream failed at the operating system.
class EStreamError : public ESystemError {
public:
    using ESystemError::ESystemError;
};
