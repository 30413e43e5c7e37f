#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sheets {

/// Receives what an XmlScanner reads, in document order, as expat's handlers
/// would: qualified names ("x:c"), attributes as name, value, ..., nullptr
/// with entities replaced and white space normalized, character data in
/// pieces. Every pointer is valid only during the call.
class XmlSink
{
public:
    virtual ~XmlSink() = default;
    virtual void start(const char *name, const char **atts) = 0;
    virtual void end(const char *name) = 0;
    virtual void text(const char *s, int len) = 0;
    /// Whether the sink wants no more calls.
    virtual bool stopped() const = 0;
};

/// A fast reader of the plain XML that spreadsheet programs write: UTF-8,
/// no document type, the five predefined entities and character references.
/// It checks the document as strictly as expat does; whatever it does not
/// handle itself (another encoding, a DTD, a name outside ASCII) or finds
/// not well-formed makes it answer Unsure, and the caller reads the document
/// again from its start with expat, which then gives the exact answer or
/// error. What it reads before that point, it has read as expat would.
///
/// The document is given in pieces: buffer(n), fill up to n bytes, parse(k).
class XmlScanner
{
public:
    enum class Status {
        More,    // give the next piece
        Done,    // the last piece was read; the document is complete
        Stopped, // the sink stopped the reading
        Unsure,  // read the document with expat instead
    };

    explicit XmlScanner(XmlSink &sink) : m_sink(sink) {}

    /// Room for the next `size` bytes of the document.
    char *buffer(size_t size);
    /// Reads the `size` bytes just put into buffer(); `last` when the
    /// document ends with them.
    Status parse(size_t size, bool last);

private:
    enum class Step { Ok, Need, Bad, Stop };
    enum class State { Start, Prolog, Content, Epilog };

    Step declaration(char *&p, char *end, bool last);
    Step markup(char *&p, char *end, bool last);
    Step text(char *&p, char *end, bool last);
    Step startTag(char *&p, char *end);
    Step endTag(char *&p, char *end);
    Step comment(char *&p, char *end);
    Step instruction(char *&p, char *end);
    Step cdata(char *&p, char *end);

    XmlSink &m_sink;
    std::vector<char> m_buf;
    size_t m_begin = 0; // first byte not read yet
    size_t m_end = 0;   // end of the bytes given
    size_t m_waitFor = 0; // bytes to hold before reading on
    State m_state = State::Start;
    std::string m_names;        // the open elements' names, each ended by '\0'
    std::vector<size_t> m_open; // where each open element's name starts in m_names
    struct Attribute
    {
        char *name, *nameEnd, *value, *valueEnd;
        bool replace = false; // references or white space to replace
    };
    std::vector<Attribute> m_attributes;
    std::vector<const char *> m_atts;
};

} // namespace sheets
