// hold_lock FOLDER: takes the folder's lock (.vardale.lock) as a job of another poller does,
// says "held" on standard output, and keeps it until a line (or the end) comes on standard
// input. Exit status 1 when the lock cannot be taken.
#include "platform/Arguments.h"
#include "platform/FolderLock.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const auto arguments = platform::ProgramArguments(argc, argv);
    if (arguments.size() != 2) {
        std::fputs("usage: hold_lock FOLDER\n", stderr);
        return 2;
    }
    platform::FolderLock lock;
    const platform::FileResult result = lock.TryLock(arguments[1]);
    if (!result) {
        std::fprintf(stderr, "hold_lock: %s (%s)\n",
                     result == platform::FileStatus::Busy ? "another holder has the lock" : "the lock cannot be taken",
                     result.Reason().c_str());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    lock.Unlock();
    return 0;
}
