// RunCopy: the guarded copy of a source to a new target, the same on every system.
#include "platform/CopySteps.h"

#include "platform/Clock.h"

#include <algorithm>

namespace platform::copying {

namespace {

// The folder of a path as JoinPath made it (either separator), "." for a bare name.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The checks of a guarded copy before anything is written.
CopyResult checkBefore(CopySteps& steps, const SourceInfo& before, int64_t startMs, int64_t minAgeMs)
{
    // A writer stamps the file with the current time; a time far in the future
    // (a skewed clock) does not mean that anybody is writing now.
    const int64_t age = startMs - before.modifiedNs / 1000000;
    if (age < minAgeMs && age > -minAgeMs)
        return CopyResult::SourceTooRecent;
    return steps.CheckWriters();
}

// Whether the copy holds what the source held from beginning to end.
CopyResult checkUnchanged(CopySteps& steps, const SourceInfo& before, int64_t copied)
{
    SourceInfo after;
    if (!steps.Describe(after))
        return CopyResult::Failed;
    if (after.size != before.size || after.modifiedNs != before.modifiedNs || copied != after.size)
        return CopyResult::SourceChanging;
    return CopyResult::Copied;
}

}  // namespace

CopyResult RunCopy(CopySteps& steps, const std::string& source, const std::string& target, int64_t minAgeMs)
{
    const int64_t startMs = RealTimeMs();
    const bool guarded = minAgeMs > 0;
    if (const CopyResult opened = steps.OpenSource(source, guarded); opened != CopyResult::Copied)
        return opened;
    SourceInfo before;
    if (!steps.Describe(before))
        return CopyResult::Failed;
    if (!before.regular)
        return CopyResult::SourceMissing;
    if (guarded) {
        if (const CopyResult checked = checkBefore(steps, before, startMs, minAgeMs); checked != CopyResult::Copied)
            return checked;
    }
    // The copy keeps the source's holes, so what it needs is what the source takes.
    const int64_t needed = std::min(before.size, before.allocated);
    if (const int64_t free = steps.FreeSpace(folderOf(target)); free >= 0 && needed > free)
        return CopyResult::NoSpace;

    if (const CopyResult created = steps.CreateTarget(target); created != CopyResult::Copied)
        return created;
    auto failWith = [&](CopyResult result) {
        steps.RemoveTarget(target);
        return result;
    };
    int64_t copied = 0;
    if (const CopyResult data = steps.CopyData(copied); data != CopyResult::Copied)
        return failWith(data);
    if (guarded) {
        if (const CopyResult same = checkUnchanged(steps, before, copied); same != CopyResult::Copied)
            return failWith(same);
        if (const CopyResult after = steps.CheckAfter(source); after != CopyResult::Copied)
            return failWith(after);
    }
    if (!steps.CloseTarget())
        return failWith(CopyResult::Failed);
    return CopyResult::Copied;
}

}  // namespace platform::copying
