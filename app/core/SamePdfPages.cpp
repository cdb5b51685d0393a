// SamePdfPages: two PDF documents read by qpdf and compared page by page, every object a page reaches.
#include "app/core/SamePages.h"

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

using Object = QPDFObjectHandle;

// A TStream as qpdf's input: qpdf seeks and reads where it likes, and this keeps
// its own position, so the stream may stand anywhere when it is handed over.
class StreamInputSource : public InputSource {
public:
    StreamInputSource(TStream& stream, std::string name)
        : m_stream(stream), m_name(std::move(name)), m_size(stream.GetSize())
    {}

    // Finds the next end-of-line character from the position, returns its offset
    // (the stream's size when there is none) and stands after the run of
    // end-of-line characters that begins there.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        qpdf_offset_t found = -1;
        char chunk[4096];
        for (;;) {
            const size_t n = read(chunk, sizeof chunk);
            if (n == 0) {
                m_position = std::min(m_position, m_size);
                return found < 0 ? m_position : found;
            }
            for (size_t i = 0; i < n; ++i) {
                const bool eol = chunk[i] == '\r' || chunk[i] == '\n';
                if (found < 0 && eol) {
                    found = m_position - static_cast<qpdf_offset_t>(n - i);
                } else if (found >= 0 && !eol) {
                    m_position -= static_cast<qpdf_offset_t>(n - i);
                    return found;
                }
            }
        }
    }
    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_position; }
    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_END ? m_size : whence == SEEK_CUR ? m_position : 0;
        if (base + offset < 0)
            throw std::runtime_error(m_name + ": seek before the start");
        m_position = base + offset;
    }
    void rewind() override { m_position = 0; }
    size_t read(char* buffer, size_t length) override
    {
        last_offset = m_position;
        if (m_position >= m_size || length == 0)
            return 0;
        m_stream.SetPosition(m_position);
        const int64_t n = m_stream.Read(buffer, static_cast<int64_t>(length));
        if (n <= 0)
            return 0;
        m_position += n;
        return static_cast<size_t>(n);
    }
    void unreadCh(char) override { --m_position; }

private:
    TStream& m_stream;
    const std::string m_name;
    const qpdf_offset_t m_size;
    qpdf_offset_t m_position = 0;
};

// Compares the bytes piped into it with expected ones, without keeping them.
class CompareWith : public Pipeline {
public:
    explicit CompareWith(Buffer& expected) : Pipeline("vardale compare", nullptr), m_expected(expected) {}
    void write(unsigned char const* data, size_t len) override
    {
        if (m_same && len <= m_expected.getSize() - m_at && std::memcmp(m_expected.getBuffer() + m_at, data, len) == 0)
            m_at += len;
        else
            m_same = false;
    }
    void finish() override {}
    bool Same() const { return m_same && m_at == m_expected.getSize(); }

private:
    Buffer& m_expected;
    size_t m_at = 0;
    bool m_same = true;
};

// Compares what two pages reach, object by object: dictionaries key by key,
// arrays item by item, streams by their dictionaries and their bytes as they are
// stored (nothing is decoded, so no filter's output can grow without bound), the
// rest by value. A page's /Parent leads to the document's other pages and plays
// no part; what lies outside the pages (the date, the ID, the document
// information) is never reached.
class PageComparer {
public:
    bool Same(Object a, Object b, int depth = 0)
    {
        // Real pages are a few levels deep; a structure that loops through direct
        // objects on one side and references on the other ends here.
        if (depth > kMaxDepth)
            return false;
        if (a.isIndirect() && b.isIndirect() && !m_compared.insert({a.getObjGen(), b.getObjGen()}).second)
            return true;
        if (a.getTypeCode() != b.getTypeCode())
            return false;
        if (a.isArray()) {
            const int n = a.getArrayNItems();
            if (n != b.getArrayNItems())
                return false;
            for (int i = 0; i < n; ++i) {
                if (!Same(a.getArrayItem(i), b.getArrayItem(i), depth + 1))
                    return false;
            }
            return true;
        }
        if (a.isDictionary())
            return sameDictionaries(a, b, depth);
        if (a.isStream())
            return sameDictionaries(a.getDict(), b.getDict(), depth) && sameStreamBytes(a, b);
        return a.unparse() == b.unparse();
    }

private:
    static constexpr int kMaxDepth = 64;

    bool sameDictionaries(Object a, Object b, int depth)
    {
        const std::set<std::string> keys = a.getKeys();
        if (keys != b.getKeys())
            return false;
        for (const std::string& key : keys) {
            if (key != "/Parent" && !Same(a.getKey(key), b.getKey(key), depth + 1))
                return false;
        }
        return true;
    }

    static bool sameStreamBytes(Object a, Object b)
    {
        const std::shared_ptr<Buffer> expected = b.getRawStreamData();
        CompareWith compare(*expected);
        bool filtered = false;
        return a.pipeStreamData(&compare, &filtered, 0, qpdf_dl_none, true) && compare.Same();
    }

    std::set<std::pair<QPDFObjGen, QPDFObjGen>> m_compared;
};

constexpr const char* kWrittenName = "written";
constexpr const char* kTakenName = "taken";

// A document read without qpdf's repairs: a file that needs them is not one
// this program wrote, whatever its pages look like.
void open(QPDF& pdf, TStream& stream, const char* name)
{
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(false);
    pdf.processInputSource(std::make_shared<StreamInputSource>(stream, name));
    // A page may take its media box from the page tree; each page gets its own.
    pdf.pushInheritedAttributesToPage();
}

PagesCompared compareOpened(QPDF& written, QPDF& taken)
{
    const std::vector<Object>& a = written.getAllPages();
    const std::vector<Object>& b = taken.getAllPages();
    if (a.empty() || a.size() != b.size())
        return PagesCompared::Different;
    PageComparer comparer;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!comparer.Same(a[i], b[i]))
            return PagesCompared::Different;
    }
    // qpdf mends a damaged object it meets with a warning; such a file is not
    // known to hold these pages.
    if (taken.anyWarnings())
        return PagesCompared::SecondUnreadable;
    return written.anyWarnings() ? PagesCompared::Different : PagesCompared::Same;
}

}  // namespace

PagesCompared ComparePdfPages(TStream& written, TStream& taken)
{
    try {
        QPDF first;
        open(first, written, kWrittenName);
        QPDF second;
        try {
            open(second, taken, kTakenName);
        } catch (...) {
            return PagesCompared::SecondUnreadable;
        }
        return compareOpened(first, second);
    } catch (const QPDFExc& e) {
        // Objects are read as they are reached: the name tells whose was damaged.
        return e.getFilename() == kTakenName ? PagesCompared::SecondUnreadable : PagesCompared::Different;
    } catch (...) {
        return PagesCompared::Different;
    }
}
