// Poll: one pass over the collection folder, a job per name, messages handled between two jobs.
#include "app/core/Poller.h"

#include "platform/FileOps.h"

#include <utility>

Poller::Poller(const ConverterSettings& settings, ConversionJob& job, PollHooks hooks, ConversionLog* log)
    : m_settings(settings), m_job(job), m_hooks(std::move(hooks)), m_log(log)
{}

bool Poller::Poll()
{
    if (m_polling)
        return false;
    m_polling = true;

    // On the way out by an exception the poll ends and the timer starts all the same.
    struct PollEnd {
        Poller& poller;
        bool dismissed = false;
        ~PollEnd()
        {
            if (dismissed)
                return;
            poller.m_polling = false;
            try {
                if (poller.m_hooks.startTimer)
                    poller.m_hooks.startTimer();
            } catch (...) {
                // A second exception while the first passes would end the program.
            }
        }
    } pollEnd{*this};

    if (m_hooks.stopTimer)
        m_hooks.stopTimer();
    m_folders = CheckFolders(m_settings);
    if (m_log)
        m_log->PollBegins(m_folders);
    // A source that a job set aside to delete it, and left when it died, gets its
    // name back before the search, which then takes it again.
    if (m_folders.collection == FolderState::Usable) {
        // What jobs of this host that are gone left: work files, claims.
        m_job.RemoveLeftWork();
        for (const ConversionJob::GivenBack& given : m_job.GiveBackSetAside()) {
            if (!m_log)
                continue;
            if (given.notGivenBack.empty())
                m_log->SetAsideGivenBack(given.privateName, given.name);
            else
                m_log->SetAsideNotGivenBack(given.privateName, given.name, given.notGivenBack, given.stamp);
        }
    }
    // Outputs taken as sources would be converted again and again, and a whole
    // document could land on its own source: nothing is taken then.
    platform::DirectorySearch::PassedOverSink passedOver;
    if (m_log)
        passedOver = [this](const std::string& name, platform::PassedOverKind kind, const FileStamp& stamp) {
            m_log->PassedOver(name, kind, stamp);
        };
    platform::DirectorySearch search(m_folders.outputsTakenAsSources ? std::string() : m_settings.TiffInputDir,
                                     "*." + m_settings.TiffInputSuffix, std::move(passedOver));
    std::string name;
    while (search.Next(name)) {
        const int result = m_job.ConvertFile(name);
        if (m_log)
            m_log->JobDone(m_job.LastOutcome());
        if (m_hooks.jobDone)
            m_hooks.jobDone(name, result);
        if (m_hooks.processMessages)
            m_hooks.processMessages();
    }
    search.Close();
    if (m_log)
        m_log->PollEnds();

    pollEnd.dismissed = true;
    m_polling = false;
    if (m_hooks.startTimer)
        m_hooks.startTimer();
    return true;
}
