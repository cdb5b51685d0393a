// WriterWatch: which files of a folder another program was seen writing and has not yet closed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Watches one folder for files that programs write. Where the copy's own check of
// the source's writers cannot answer (another user's file, a network or FUSE file
// system), a poller that runs for long still sees a writer that pauses with the
// file open: it wrote, and has not closed the file since. A writer on another host
// of a network share is seen by neither; the settle time is all there is then.
// On Linux this is inotify; on Windows a writer's share mode already keeps the
// copy out, and the watch sees nothing.
class WriterWatch {
public:
    WriterWatch();
    ~WriterWatch();
    WriterWatch(const WriterWatch&) = delete;
    WriterWatch& operator=(const WriterWatch&) = delete;

    // Watches folder from now on; what was seen in another folder is forgotten.
    // Asking again for the folder watched changes nothing (a watch that ended,
    // with its folder removed, is begun again). False when it cannot be watched.
    bool Follow(const std::string& folder);

    // Whether a program was seen writing the file name of the followed folder and
    // has not closed it since, or closed it less than settleMs ago. Reads what
    // happened since the last call first. A file renamed within the folder keeps
    // what was seen of it. Never throws.
    bool BeingWritten(const std::string& name, int64_t settleMs);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
