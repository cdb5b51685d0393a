// SourceClaim: a source claimed by one job at a time, among the pollers of every host and mount that see its folder.
#pragma once

#include "app/core/FileOperations.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Who a job is: its host, its process and its number within the process. Every
// private file a job makes carries it, so that no job ever takes another's.
struct JobTag {
    uint32_t host = 0;
    uint32_t process = 0;
    uint32_t job = 0;

    // A new tag of this host and process, never given twice by this process.
    static JobTag Next();
    // "<host><process><job>", each 8 lower-case hex digits.
    std::string Text() const;
    // The tag at the start of text, or nothing.
    static std::optional<JobTag> Parse(const std::string& text);
    // Whether the job of this tag can no longer be at work: a job of this host
    // whose process has ended, or one of this very process (whose jobs run one
    // at a time, so that between them none is). Nothing is known of other hosts.
    bool LeftByThisHost() const;
};

// The prefixes of the private names of jobs. All begin with a dot, so that no
// directory search takes them for sources.
inline constexpr const char* kWorkPrefix = ".vardale-work.";    // "<tag>.in", "<tag>.out" in the destination folder
inline constexpr const char* kClaimPrefix = ".vardale-claim.";  // "<hash of the source name>" in the collection folder
inline constexpr const char* kProbePrefix = ".vardale-now.";    // "<tag>": the file system's time, made and removed
inline constexpr const char* kStalePrefix = ".vardale-stale.";  // "<tag>": a dead job's claim on its way out
inline constexpr const char* kMakingPrefix = ".vardale-claiming.";  // "<tag>": a claim being written

// How long a claim lasts without renewal, and how often its job renews it. The
// claim's age is read on the file system's own times: its modification time
// against that of a file just made beside it, both stamped by the file server
// where it stamps times itself (local disks, NFS). Where each client stamps
// with its own clock (sshfs, SMB), clocks that differ by less than the lease
// less the renewal period are allowed for; a claim is taken over only after it
// went that long without renewal, whatever the clocks say, its owner then being
// stopped or gone.
inline constexpr int64_t kClaimLeaseMs = 120 * 1000;
inline constexpr int64_t kClaimRenewMs = 10 * 1000;

// The claim file's name for a source name: the prefix and 16 hex digits of a hash
// of the name, so that it fits beside any name a folder can hold.
std::string ClaimName(const std::string& sourceName);

// The job named in the claim file at path (its first line), or nothing when it
// cannot be read. The file is closed again before this returns.
std::optional<JobTag> OwnerOfClaim(FileOperations& files, const std::string& path);

// One job's claim on one source: a file made exclusively in the collection folder
// (the one step that every view of a folder, on every host, sees as atomic),
// holding the job's tag and the source's name, renewed by a thread of its own
// while the job runs, and removed at its end.
class SourceClaim {
public:
    explicit SourceClaim(FileOperations& files) : m_files(files) {}
    ~SourceClaim();
    SourceClaim(const SourceClaim&) = delete;
    SourceClaim& operator=(const SourceClaim&) = delete;

    // Claims the source name of folder for the job tag. Done: claimed; Busy:
    // another job's claim is alive; Taken never; otherwise the reason why no
    // claim file can be made there (a folder this user may not write). A claim
    // whose job is gone (a process of this host that ended, or a lease run out)
    // is taken over. Never throws.
    FileResult Take(const std::string& folder, const std::string& name, const JobTag& tag);
    bool Held() const { return m_stream != nullptr; }
    // Whether the claim file under its name is still the one this claim made:
    // another job took it over when the job stalled past its lease.
    bool StillOurs();
    // Stops renewing and removes the claim file while it is this claim's.
    void Release() noexcept;

private:
    // Whether the claim at path, of that stamp, belongs to a job that is gone.
    bool ownerGone(const std::string& folder, const std::string& path, const FileStamp& stamp, const JobTag& tag);
    void renew();

    FileOperations& m_files;
    std::string m_path;
    std::string m_content;
    std::optional<FileStamp> m_made;
    std::unique_ptr<TFileStream> m_stream;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_renewer;
};
