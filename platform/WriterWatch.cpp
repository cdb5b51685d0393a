// WriterWatch over inotify: a file is being written from its first change to its writer's close.
#include "platform/WriterWatch.h"

#include "platform/Clock.h"
#include "platform/Posix.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// What is known of one name.
struct Writing {
    bool open = true;    // written, and not closed since
    int64_t lastMs = 0;  // monotonic time of the last write, or of the writer's close
};

// A file written without an open (truncate(2) by name) is never closed; after
// this long without a write it no longer counts as written.
constexpr int64_t kStaleWriteMs = 60 * 60 * 1000;

constexpr uint32_t kEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

struct WriterWatch::Impl {
    posix::FdGuard fd;
    int watch = -1;
    std::string folder;
    std::map<std::string, Writing> names;
    std::map<uint32_t, Writing> moving;  // by rename cookie, between its two halves

    void stop()
    {
        if (watch >= 0 && fd.get() >= 0)
            ::inotify_rm_watch(fd.get(), watch);
        watch = -1;
        names.clear();
        moving.clear();
    }

    void apply(const inotify_event& event)
    {
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            // The folder itself went: the next Follow begins anew.
            watch = -1;
            names.clear();
            return;
        }
        if (event.len == 0)
            return;
        const std::string name(event.name);
        // A new name alone says nothing (a hard link, a rename from elsewhere is
        // never closed); a write does.
        if ((event.mask & IN_MODIFY) != 0) {
            names[name] = Writing{true, MonotonicMs()};
        } else if ((event.mask & IN_CLOSE_WRITE) != 0) {
            // Also a close without any write: it was opened for writing.
            names[name] = Writing{false, MonotonicMs()};
        } else if ((event.mask & IN_MOVED_FROM) != 0) {
            if (const auto it = names.find(name); it != names.end()) {
                moving[event.cookie] = it->second;
                names.erase(it);
            }
        } else if ((event.mask & IN_MOVED_TO) != 0) {
            names.erase(name);
            if (const auto it = moving.find(event.cookie); it != moving.end()) {
                names[name] = it->second;
                moving.erase(it);
            }
        } else if ((event.mask & IN_DELETE) != 0) {
            names.erase(name);
        }
    }

    // Reads every event that waits, without blocking.
    void drain()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = posix::RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
            if (n <= 0) {
                moving.clear();  // a rename's halves are queued together
                return;
            }
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                apply(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
};

WriterWatch::WriterWatch() : m_impl(std::make_unique<Impl>())
{}

WriterWatch::~WriterWatch() = default;

bool WriterWatch::Follow(const std::string& folder)
{
    Impl& d = *m_impl;
    if (d.fd.get() < 0)
        d.fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (d.fd.get() < 0)
        return false;
    d.drain();
    if (d.watch >= 0 && folder == d.folder)
        return true;
    d.stop();
    d.folder = folder;
    d.watch = ::inotify_add_watch(d.fd.get(), folder.c_str(), kEvents);
    return d.watch >= 0;
}

bool WriterWatch::BeingWritten(const std::string& name, int64_t settleMs)
{
    Impl& d = *m_impl;
    if (d.fd.get() < 0 || d.watch < 0)
        return false;
    try {
        d.drain();
        const int64_t nowMs = MonotonicMs();
        // What was closed and has settled is of no more use.
        for (auto it = d.names.begin(); it != d.names.end();) {
            const int64_t quietMs = nowMs - it->second.lastMs;
            const bool over = it->second.open ? quietMs >= kStaleWriteMs : quietMs >= settleMs;
            it = over ? d.names.erase(it) : std::next(it);
        }
        const auto it = d.names.find(name);
        return it != d.names.end();
    } catch (...) {
        return false;
    }
}

}  // namespace platform
