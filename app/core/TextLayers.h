// TextLayers: the recognised text of a document's pages as text layers for its PDF, or why there can be none.
#pragma once

#include "imaging/EnDiGrph.h"

#include <memory>
#include <string>

// Empty when pages can be recognised in these languages ("eng", "deu+eng");
// else the lasting reason they cannot: a language not installed (with the package
// that brings it), or a build without text recognition.
std::string TextLayerProblem(const std::string& languages);

// The languages a user gets until he stores his own: those of his locale that are
// installed, with English ("deu+eng"), else "eng"; "eng" where there is no text
// recognition.
std::string DefaultTextLayerLanguages();

// Recognises the pages of one document in parallel, on every core, and gives
// each page's text layer (a one-page text-only PDF, see PdfDocument::AddTextLayer)
// back in the order the pages were added. Raises Exception-derived errors with
// the reason: at construction for a language problem, from Next for a page whose
// recognition failed. Going away stops the workers.
class TextLayers {
public:
    explicit TextLayers(const std::string& languages);
    ~TextLayers();
    TextLayers(const TextLayers&) = delete;
    TextLayers& operator=(const TextLayers&) = delete;

    // Queues a decoded page, which the layers own from now on.
    void Add(std::unique_ptr<TDibGraphic> page);
    // The text layer of the next page, waiting for its recognition.
    std::string Next();
    // How many pages to keep queued ahead of the one being written so that every
    // core has a page to recognise.
    int32_t PagesAhead() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
