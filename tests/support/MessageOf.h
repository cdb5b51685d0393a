// MessageOf: the message of what a piece of test code raises, to compare with the text expected.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace testsupport {

// Runs f and returns the message of what it raises: the text itself for an
// Expected (any std::exception unless named), "other exception: <text>" for any
// other std::exception, so that an error of the wrong class never matches the
// expected text, and "no exception" when f returns.
template <class Expected = std::exception>
std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        const std::string text = e.what();
        return dynamic_cast<const Expected*>(&e) != nullptr ? text : "other exception: " + text;
    }
    return "no exception";
}

}  // namespace testsupport
