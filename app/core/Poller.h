// The poll of the collection folder: one pass of the conversion job over the names a directory search delivers.
#pragma once

#include "app/core/ConversionJob.h"
#include "app/core/ConversionLog.h"
#include "app/core/SettingsRecord.h"

#include <functional>
#include <string>

// What the poll asks of its host. Every member may be empty.
struct PollHooks {
    std::function<void()> stopTimer;        // at the start of a poll
    std::function<void()> startTimer;       // at its end, also when it ends by an exception
    std::function<void()> processMessages;  // after every job, before the next name
    std::function<void(const std::string& fileName, int result)> jobDone;  // after every job
};

// The poll of the collection folder. The host calls Poll at every timer tick.
class Poller {
public:
    // settings, job and log must outlive the poller; log may be null.
    Poller(const ConverterSettings& settings, ConversionJob& job, PollHooks hooks, ConversionLog* log = nullptr);

    // One poll: stops the timer, searches settings.TiffInputDir for "*.<suffix>"
    // composed from the settings as they are now (normal files only, suffix without
    // regard to case), runs the job on every name the search delivers, in its order,
    // handling messages after each job, then starts the timer again. A call made
    // while a poll runs (from processMessages) returns false and does nothing else.
    // Exceptions of the hooks pass through; the timer is started and the poll ended
    // on that way out too. The log, when there is one, hears of the folders as the
    // poll found them, of every job's outcome and of the poll's end.
    bool Poll();
    bool IsPolling() const { return m_polling; }
    // The folders as the last poll found them at its start.
    const FolderStates& Folders() const { return m_folders; }

private:
    const ConverterSettings& m_settings;
    ConversionJob& m_job;
    PollHooks m_hooks;
    ConversionLog* m_log;
    FolderStates m_folders;
    bool m_polling = false;
};
