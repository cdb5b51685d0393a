// ESettingsError: what the settings store raises when a value cannot be read or written.
#pragma once

#include "platform/Exception.h"

// A stored value that cannot be read as text, or a value that cannot be written.
// The message names the value: "Invalid data type for 'PollInterval'",
// "Failed to set data for 'TiffInputDir'".
class ESettingsError : public Exception {
public:
    using Exception::Exception;
};
