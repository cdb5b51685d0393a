// SourceClaim: claim files made exclusively, renewed by a thread, taken over only from jobs that are gone.
#include "app/core/SourceClaim.h"

#include "platform/Process.h"
#include "platform/Text.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

// FNV-1a, 64 bits.
uint64_t hashOf(const std::string& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

bool sameFile(const std::optional<FileStamp>& a, const std::optional<FileStamp>& b)
{
    return a && b && a->device == b->device && a->inode == b->inode;
}

constexpr int64_t kNsPerMs = 1000000;

}  // namespace

JobTag JobTag::Next()
{
    static std::atomic<uint32_t> counter{0};
    return {platform::ThisHostId(), static_cast<uint32_t>(platform::ThisProcessId()), ++counter};
}

std::string JobTag::Text() const
{
    char text[32];
    std::snprintf(text, sizeof text, "%08x%08x%08x", static_cast<unsigned>(host), static_cast<unsigned>(process),
                  static_cast<unsigned>(job));
    return text;
}

std::optional<JobTag> JobTag::Parse(const std::string& text)
{
    if (!platform::LowerHexAt(text, 0, 24))
        return std::nullopt;
    auto field = [&](size_t at) { return static_cast<uint32_t>(std::stoul(text.substr(at, 8), nullptr, 16)); };
    return JobTag{field(0), field(8), field(16)};
}

bool JobTag::LeftByThisHost() const
{
    if (host != platform::ThisHostId())
        return false;
    return static_cast<int64_t>(process) == platform::ThisProcessId() || platform::WaitForProcessEnd(process, 0);
}

std::string ClaimName(const std::string& sourceName)
{
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(hashOf(sourceName)));
    return kClaimPrefix + std::string(hash);
}

std::optional<JobTag> OwnerOfClaim(FileOperations& files, const std::string& path)
{
    Found<std::unique_ptr<TFileStream>> claim = files.OpenExisting(path);
    if (!claim)
        return std::nullopt;
    char text[25] = {};
    return (*claim)->Read(text, 24) == 24 ? JobTag::Parse(text) : std::nullopt;
}

SourceClaim::~SourceClaim()
{
    Release();
}

FileResult SourceClaim::Take(const std::string& folder, const std::string& name, const JobTag& tag)
{
    Release();
    try {
        m_path = platform::JoinPath(folder, ClaimName(name));
        m_content = tag.Text() + "\n" + name + "\n";
        // Written whole under a name of the job's own, then renamed without
        // replacing: a claim never shows without its owner, however its job ends.
        const std::string making = platform::JoinPath(folder, kMakingPrefix + tag.Text());
        Found<std::unique_ptr<TFileStream>> made = m_files.CreateNew(making);
        if (!made)
            return static_cast<const FileResult&>(made);
        m_stream = *std::move(made).Value();
        m_stream->Write(m_content.data(), static_cast<int64_t>(m_content.size()));
        m_stream->FlushBuffer();
        // Twice at most: a claim of a job that is gone is removed in between.
        FileResult claimed = FileStatus::Busy;
        for (int attempt = 0; attempt < 2; ++attempt) {
            claimed = m_files.RenameNoReplace(making, m_path);
            if (claimed || claimed != FileStatus::Taken)
                break;
            claimed = FileStatus::Busy;
            const auto there = std::move(m_files.Stamp(m_path)).Value();
            if (there && (attempt > 0 || !ownerGone(folder, m_path, *there, tag)))
                break;
        }
        if (!claimed) {
            m_stream.reset();
            m_files.Delete(making);
            return claimed;
        }
        m_made = std::move(m_files.Stamp(m_path)).Value();
        m_stopping = false;
        m_renewer = std::thread([this] { renew(); });
        return FileResult::Done();
    } catch (const std::exception&) {
        Release();
        return FileResult::Failed(std::make_error_code(std::errc::not_enough_memory));
    }
}

bool SourceClaim::ownerGone(const std::string& folder, const std::string& path, const FileStamp& stamp,
                            const JobTag& tag)
{
    const auto owner = OwnerOfClaim(m_files, path);
    bool gone = owner && owner->LeftByThisHost();
    if (!gone) {
        // The file system's time now, from a file made beside the claim.
        const std::string probe = platform::JoinPath(folder, kProbePrefix + tag.Text());
        Found<std::unique_ptr<TFileStream>> made = m_files.CreateNew(probe);
        if (!made)
            return false;
        {
            const std::unique_ptr<TFileStream> stream = *std::move(made).Value();
            stream->Write("t", 1);
            stream->FlushBuffer();
        }
        const auto now = std::move(m_files.Stamp(probe)).Value();
        m_files.Delete(probe);
        gone = now && now->modifiedNs - stamp.modifiedNs > kClaimLeaseMs * kNsPerMs;
    }
    if (!gone)
        return false;
    // Moved aside under a name of this job's first, so that of two pollers that
    // find it gone only one removes it, and only the very file found gone.
    const std::string aside = platform::JoinPath(folder, kStalePrefix + tag.Text());
    if (!m_files.RenameNoReplace(path, aside))
        return false;
    const auto moved = std::move(m_files.Stamp(aside)).Value();
    if (!moved || moved->inode != stamp.inode || moved->modifiedNs != stamp.modifiedNs) {
        // Renewed just now: its job lives on. It gets its name back; should that
        // be taken meanwhile, its job finds its claim gone and stops.
        if (!m_files.RenameNoReplace(aside, path))
            m_files.Delete(aside);
        return false;
    }
    m_files.Delete(aside);
    return true;
}

void SourceClaim::renew()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_wake.wait_for(lock, std::chrono::milliseconds(kClaimRenewMs), [this] { return m_stopping; })) {
        // Writing the same bytes again gives the file a new modification time.
        try {
            m_stream->Seek(0, soBeginning);
            m_stream->Write(m_content.data(), static_cast<int64_t>(m_content.size()));
            m_stream->FlushBuffer();
        } catch (const std::exception&) {
            // Tried again at the next turn; a claim not renewed for its lease is
            // taken over, and the job finds that before it deletes anything.
        }
    }
}

bool SourceClaim::StillOurs()
{
    return m_stream && sameFile(std::move(m_files.Stamp(m_path)).Value(), m_made);
}

void SourceClaim::Release() noexcept
{
    if (m_renewer.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_renewer.join();
    }
    if (!m_stream)
        return;
    m_stream.reset();
    try {
        if (sameFile(std::move(m_files.Stamp(m_path)).Value(), m_made))
            m_files.Delete(m_path);
    } catch (...) {
    }
    m_made.reset();
}
