// WriterWatch on Windows: a writer's share mode keeps the copy out, so nothing needs watching.
#include "platform/WriterWatch.h"

namespace platform {

struct WriterWatch::Impl {};

WriterWatch::WriterWatch() : m_impl(std::make_unique<Impl>())
{}

WriterWatch::~WriterWatch() = default;

bool WriterWatch::Follow(const std::string&)
{
    return false;
}

bool WriterWatch::BeingWritten(const std::string&, int64_t)
{
    return false;
}

}  // namespace platform
