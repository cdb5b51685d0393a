// PageRecognition: the pages of one document recognised on worker threads, one engine each, handed back in page order.
#pragma once

#include "ocr/TextRecognition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What recognition made of one page: its words and its text-only PDF page.
struct TRecognisedPage {
    std::vector<TRecognisedWord> Words;
    std::string TextLayer;
};

// Recognises pages in parallel: up to one worker thread per core, each with its
// own engine, started as pages come. Pages are taken in the order they are added
// and their results given back in that order, whatever order the workers finish
// in, so that the outcome never depends on the timing.
class TPageRecognition {
public:
    // threads: how many workers at most, 0 for one per core. Raises
    // ERecognitionError at once, with OcrLanguageProblem's text, when a language is
    // not installed.
    explicit TPageRecognition(std::string languages, int32_t threads = 0, std::string dataPath = DefaultOcrDataPath());
    // Stops the workers; pages not recognised yet are dropped.
    ~TPageRecognition();
    TPageRecognition(const TPageRecognition&) = delete;
    TPageRecognition& operator=(const TPageRecognition&) = delete;

    // Queues a page, which the recognition owns from now on. Waits while as many
    // pages as there are workers wait already, so that few decoded pages are held
    // at a time.
    void Add(std::unique_ptr<TDibGraphic> page);

    // The result of the next page in the order they were added, waiting for it.
    // Raises what recognising that page raised (ERecognitionError), and
    // ERecognitionError when no page is left to give.
    TRecognisedPage Next();

    // How many workers may run at once: a caller that queues pages ahead keeps
    // about twice as many in hand, so that none of them waits for work.
    int32_t Workers() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
