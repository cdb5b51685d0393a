// StopSignalPipe: the ending signals (SIGTERM, SIGINT, SIGHUP) turned into bytes on a descriptor that an event loop watches.
#pragma once

namespace platform {

// While an object of this class lives, the three signals that ask a process to end
// no longer end it at once: the handler writes a byte into a socket pair, whose read
// end an event loop watches. One object at a time; the former handlers come back
// when it is destroyed.
class StopSignalPipe {
public:
    StopSignalPipe();
    ~StopSignalPipe();
    StopSignalPipe(const StopSignalPipe&) = delete;
    StopSignalPipe& operator=(const StopSignalPipe&) = delete;

    // The descriptor that becomes readable when a signal came; -1 when no socket
    // pair could be made (the signals then keep their former handling).
    int ReadEnd() const;
    // Reads every pending byte, so that the descriptor is quiet until the next signal.
    void Drain();
};

}  // namespace platform
