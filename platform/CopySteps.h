// CopySteps: the steps of CopyFileNoReplace that each system makes with its own calls, and the one copy that runs them.
#pragma once

#include "platform/FileOps.h"

#include <cstdint>
#include <string>

namespace platform::copying {

// What the copy looks at in the open source.
struct SourceInfo {
    bool regular = false;    // a regular file on a disk (no device, fifo or folder)
    int64_t size = 0;        // bytes, holes included
    int64_t allocated = 0;   // bytes it takes on disk (less than size where it has holes)
    int64_t modifiedNs = 0;  // since 1970
};

// One copy's handles and the system calls on them. Every step reports the result
// the copy ends with, or Copied to go on.
class CopySteps {
public:
    virtual ~CopySteps() = default;

    // Opens the source for reading; a name that is no regular file counts as missing.
    virtual CopyResult OpenSource(const std::string& source, bool guarded) = 0;
    // The open source as it is now; false when the system cannot say.
    virtual bool Describe(SourceInfo& info) = 0;
    // Whether another process writes or locks the source while the copy looks;
    // where the open itself keeps writers out this has nothing to add.
    virtual CopyResult CheckWriters() = 0;
    // Bytes that may still be written into the folder, or -1 when unknown.
    virtual int64_t FreeSpace(const std::string& folder) = 0;
    // Creates the target anew, never following or replacing anything at its name.
    virtual CopyResult CreateTarget(const std::string& target) = 0;
    // Copies the source's bytes into the target; copied receives its length.
    virtual CopyResult CopyData(int64_t& copied) = 0;
    // After the copy: nobody locks the source now and its name still stands for
    // the file copied.
    virtual CopyResult CheckAfter(const std::string& source) = 0;
    // Closes the target; false when the system reports a late write error.
    virtual bool CloseTarget() = 0;
    // Closes the target, if open, and removes it.
    virtual void RemoveTarget(const std::string& target) = 0;
};

// The copy over the steps of one system (see CopyFileNoReplace). Never throws
// when the steps do not.
CopyResult RunCopy(CopySteps& steps, const std::string& source, const std::string& target, int64_t minAgeMs);

}  // namespace platform::copying
