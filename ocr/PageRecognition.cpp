// PageRecognition: a small pool of threads with one Tesseract engine each, results kept by page number.
#include "ocr/PageRecognition.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

// Spreads pages over worker threads and gives the results back in the order added. Add queues a
// page under a running number, a worker recognises it with the lock released and files the result
// or the exception under that number, and Next takes the numbers out in turn. One mutex guards the
// queue, results, counters and stop flag. Workers, Add and Next all wait on one condition
// variable, so changes are announced with notify_all.
struct TPageRecognition::Impl {
    std::string Languages;
    std::string DataPath;
    size_t MaxWorkers = 1;

    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::pair<int64_t, std::unique_ptr<TDibGraphic>>> Waiting;
    std::map<int64_t, std::pair<TRecognisedPage, std::exception_ptr>> Done;
    // The number the next page gets; less Given, it is the count of pages not yet handed back.
    int64_t Added = 0;
    int64_t Given = 0;
    bool Stopping = false;
    std::vector<std::thread> Workers;

    void Work()
    {
        // Loaded before the lock is taken, so workers load side by side. A failure is kept, since
        // an exception leaving a thread ends the program, and becomes the result of each page this
        // worker takes.
        std::unique_ptr<TTextRecogniser> engine;
        std::exception_ptr engineError;
        try {
            engine = std::make_unique<TTextRecogniser>(Languages, DataPath);
        } catch (...) {
            engineError = std::current_exception();
        }
        std::unique_lock lock(Mutex);
        for (;;) {
            Changed.wait(lock, [this] { return Stopping || !Waiting.empty(); });
            if (Stopping)
                return;
            auto [index, page] = std::move(Waiting.front());
            Waiting.pop_front();
            Changed.notify_all();
            lock.unlock();
            TRecognisedPage result;
            std::exception_ptr error = engineError;
            if (!error) {
                try {
                    result.Words = engine->Recognise(*page, &result.TextLayer);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            page.reset();
            lock.lock();
            Done.emplace(index, std::make_pair(std::move(result), error));
            Changed.notify_all();
        }
    }
};

TPageRecognition::TPageRecognition(std::string languages, int32_t threads, std::string dataPath)
    : m_impl(std::make_unique<Impl>())
{
    if (const std::string problem = OcrLanguageProblem(languages, dataPath); !problem.empty())
        throw ERecognitionError(problem);
    m_impl->Languages = std::move(languages);
    m_impl->DataPath = std::move(dataPath);
    // May be 0 when the count is unknown; a limit of 0 would make Add wait forever.
    const unsigned cores = std::thread::hardware_concurrency();
    m_impl->MaxWorkers = threads > 0 ? static_cast<size_t>(threads) : std::max(1u, cores);
}

TPageRecognition::~TPageRecognition()
{
    {
        // Set under the mutex, or a worker between testing the flag and falling asleep would miss
        // the wake-up.
        const std::lock_guard lock(m_impl->Mutex);
        m_impl->Stopping = true;
    }
    m_impl->Changed.notify_all();
    for (std::thread& worker : m_impl->Workers)
        worker.join();
}

void TPageRecognition::Add(std::unique_ptr<TDibGraphic> page)
{
    Impl& impl = *m_impl;
    std::unique_lock lock(impl.Mutex);
    impl.Changed.wait(lock, [&] { return impl.Waiting.size() < impl.MaxWorkers; });
    // Counted before the test below, so the first page starts a worker. Taking each result before
    // adding another keeps one worker: 2 added less 1 given is 1.
    impl.Waiting.emplace_back(impl.Added++, std::move(page));
    // A worker more while there are fewer than pages handed in and than allowed.
    if (impl.Workers.size() < impl.MaxWorkers && impl.Workers.size() < static_cast<size_t>(impl.Added - impl.Given))
        impl.Workers.emplace_back([&impl] { impl.Work(); });
    impl.Changed.notify_all();
}

TRecognisedPage TPageRecognition::Next()
{
    Impl& impl = *m_impl;
    std::unique_lock lock(impl.Mutex);
    if (impl.Given >= impl.Added)
        throw ERecognitionError("Text recognition: no page is left to give");
    const int64_t index = impl.Given;
    impl.Changed.wait(lock, [&] { return impl.Done.count(index) > 0; });
    auto node = impl.Done.extract(index);
    // Advanced before any rethrow, so a failed page is used up and the next call moves on.
    ++impl.Given;
    if (node.mapped().second)
        std::rethrow_exception(node.mapped().second);
    return std::move(node.mapped().first);
}

int32_t TPageRecognition::Workers() const
{
    return static_cast<int32_t>(m_impl->MaxWorkers);
}
