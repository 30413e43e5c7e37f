// The fast path of the .xlsx reader: sheet and shared-string parts hold tens
// of megabytes of very plain XML, which a general parser spends most of the
// reading time on. Everything unusual goes back to expat (Unsure).
#include "xmlscan.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sheets {

namespace {

// Pieces held back longer than this (a tag, a comment) go to expat, which
// has its own limits for them.
constexpr size_t kMaxHeld = 128 * 1024;

inline bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isNameStart(unsigned char c)
{
    return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || c == ':';
}
inline bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Bytes of character data that need no attention: ASCII from the space up,
// tab and line feed, except < & ] and the carriage return.
constexpr std::array<bool, 256> plainTextBytes()
{
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c)
        t[static_cast<size_t>(c)] = true;
    t['\t'] = t['\n'] = true;
    t['<'] = t['&'] = t[']'] = false;
    return t;
}
constexpr std::array<bool, 256> kPlainText = plainTextBytes();

// Bytes of an attribute value that need no attention: ASCII from the space
// up, except < & and the quotes.
constexpr std::array<bool, 256> plainValueBytes()
{
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c)
        t[static_cast<size_t>(c)] = true;
    t['<'] = t['&'] = t['"'] = t['\''] = false;
    return t;
}
constexpr std::array<bool, 256> kPlainValue = plainValueBytes();

// The length of the UTF-8 sequence at p when it encodes a character XML
// allows, 0 when it does not (or is not UTF-8), -1 when it runs past `end`.
int utf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    int n;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (end - p < n)
        return -1;
    if (p[1] < lo || p[1] > hi)
        return 0;
    for (int i = 2; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF))
        return 0; // U+FFFE, U+FFFF
    return n;
}

// Checks the characters of [p, end) that are not passed on (comments,
// instructions): XML characters in UTF-8.
bool allowedChars(const char *p, const char *end)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    const auto *e = reinterpret_cast<const unsigned char *>(end);
    while (u < e) {
        if (*u >= 0x20 && *u < 0x80) {
            ++u;
        } else if (*u < 0x80) {
            if (!isSpace(*u))
                return false;
            ++u;
        } else {
            const int n = utf8Length(u, e);
            if (n <= 0)
                return false;
            u += n;
        }
    }
    return true;
}

int putUtf8(char *out, unsigned cp)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

enum class Ref { Done, Need, Bad };

// The entity or character reference at p ('&'): its UTF-8 written to `out`
// (at most 4 bytes, never longer than the reference), p moved past it.
Ref reference(char *&p, const char *end, char *out, int &outLen)
{
    const char *semi = static_cast<const char *>(std::memchr(p, ';', static_cast<size_t>(std::min<ptrdiff_t>(end - p, 16))));
    if (!semi)
        return end - p < 16 ? Ref::Need : Ref::Bad;
    const char *s = p + 1;
    const size_t len = static_cast<size_t>(semi - s);
    if (len > 0 && s[0] == '#') {
        unsigned cp = 0;
        const bool hex = len > 1 && s[1] == 'x';
        const char *d = s + (hex ? 2 : 1);
        if (d == semi)
            return Ref::Bad;
        for (; d < semi; ++d) {
            unsigned v;
            const unsigned char c = static_cast<unsigned char>(*d);
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                v = (c | 0x20) - 'a' + 10;
            else
                return Ref::Bad;
            cp = cp * (hex ? 16 : 10) + v;
            if (cp > 0x10FFFF)
                return Ref::Bad;
        }
        const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                             (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!allowed)
            return Ref::Bad;
        outLen = putUtf8(out, cp);
    } else {
        char c;
        if (len == 2 && s[0] == 'l' && s[1] == 't')
            c = '<';
        else if (len == 2 && s[0] == 'g' && s[1] == 't')
            c = '>';
        else if (len == 3 && std::memcmp(s, "amp", 3) == 0)
            c = '&';
        else if (len == 4 && std::memcmp(s, "quot", 4) == 0)
            c = '"';
        else if (len == 4 && std::memcmp(s, "apos", 4) == 0)
            c = '\'';
        else
            return Ref::Bad; // an entity only a DTD could declare
        out[0] = c;
        outLen = 1;
    }
    p = const_cast<char *>(semi) + 1;
    return Ref::Done;
}

// The name at p; p moved past it. False when there is none or it leaves
// ASCII (expat's rules for other characters are not repeated here).
bool name(char *&p, const char *end)
{
    if (p == end || !isNameStart(static_cast<unsigned char>(*p)))
        return false;
    ++p;
    while (p < end && isNameChar(static_cast<unsigned char>(*p)))
        ++p;
    return p == end || static_cast<unsigned char>(*p) < 0x80;
}

void skipSpace(char *&p, const char *end)
{
    while (p < end && isSpace(static_cast<unsigned char>(*p)))
        ++p;
}

} // namespace

char *XmlScanner::buffer(size_t size)
{
    if (m_begin > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_buf.size() < m_end + size)
        m_buf.resize(m_end + size);
    return m_buf.data() + m_end;
}

XmlScanner::Status XmlScanner::parse(size_t size, bool last)
{
    m_end += size;
    if (!last && m_end - m_begin < m_waitFor)
        return m_end - m_begin > kMaxHeld ? Status::Unsure : Status::More;
    char *p = m_buf.data() + m_begin;
    char *const end = m_buf.data() + m_end;
    while (p < end) {
        Step step;
        if (m_state == State::Start)
            step = declaration(p, end, last);
        else if (*p == '<')
            step = markup(p, end, last);
        else if (m_state == State::Content)
            step = text(p, end, last);
        else if (isSpace(static_cast<unsigned char>(*p)))
            step = (++p, Step::Ok);
        else
            step = Step::Bad;
        if (step == Step::Ok)
            continue;
        if (step == Step::Bad)
            return Status::Unsure;
        if (step == Step::Stop)
            return Status::Stopped;
        break; // Need
    }
    m_begin = static_cast<size_t>(p - m_buf.data());
    const size_t held = m_end - m_begin;
    // What is held back is read again from its start when more comes: wait
    // until it has doubled, so that a long tag given in small pieces is not
    // read over and over.
    m_waitFor = held > 0 ? 2 * held : 0;
    if (last)
        return held == 0 && m_state == State::Epilog ? Status::Done : Status::Unsure;
    return held > kMaxHeld ? Status::Unsure : Status::More;
}

// The start of the document: a byte-order mark, the XML declaration.
XmlScanner::Step XmlScanner::declaration(char *&p, char *end, bool last)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    const bool mark = end - p >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF;
    if (end - p < (mark ? 9 : 6) && !last)
        return Step::Need;
    if (mark) {
        p += 3;
        u += 3;
    }
    const ptrdiff_t n = end - p;
    m_state = State::Prolog;
    if (n == 0)
        return Step::Ok;
    if (u[0] == 0 || u[0] >= 0x80)
        return Step::Bad; // UTF-16, or not XML
    if (n < 6 || std::memcmp(p, "<?xml", 5) != 0 || !isSpace(u[5]))
        return Step::Ok;
    char *close = nullptr;
    for (char *q = p + 6; q + 1 < end; ++q) {
        if (q[0] == '?' && q[1] == '>') {
            close = q;
            break;
        }
    }
    if (!close) {
        if (mark)
            p -= 3; // read again from the start with more
        m_state = State::Start;
        return last || n > static_cast<ptrdiff_t>(kMaxHeld) ? Step::Bad : Step::Need;
    }

    // version, then encoding (UTF-8 only here), then standalone, each once.
    char *q = p + 5;
    const auto pseudo = [&](const char *key, bool required, auto accept) -> Step {
        char *r = q;
        skipSpace(r, close);
        if (r == q || static_cast<size_t>(close - r) < std::strlen(key) ||
            std::memcmp(r, key, std::strlen(key)) != 0)
            return required ? Step::Bad : Step::Ok;
        r += std::strlen(key);
        skipSpace(r, close);
        if (r == close || *r != '=')
            return Step::Bad;
        ++r;
        skipSpace(r, close);
        if (r == close || (*r != '"' && *r != '\''))
            return Step::Bad;
        const char quote = *r++;
        const char *v = r;
        while (r < close && *r != quote)
            ++r;
        if (r == close || !accept(v, static_cast<size_t>(r - v)))
            return Step::Bad;
        q = r + 1;
        return Step::Ok;
    };
    const auto equalsNoCase = [](const char *v, size_t len, const char *want) {
        if (len != std::strlen(want))
            return false;
        for (size_t i = 0; i < len; ++i)
            if ((v[i] | 0x20) != (want[i] | 0x20))
                return false;
        return true;
    };
    if (pseudo("version", true, [](const char *v, size_t len) { return len == 3 && std::memcmp(v, "1.0", 3) == 0; }) !=
            Step::Ok ||
        pseudo("encoding", false, [&](const char *v, size_t len) { return equalsNoCase(v, len, "utf-8"); }) !=
            Step::Ok ||
        pseudo("standalone", false, [](const char *v, size_t len) {
            return (len == 3 && std::memcmp(v, "yes", 3) == 0) || (len == 2 && std::memcmp(v, "no", 2) == 0);
        }) != Step::Ok)
        return Step::Bad;
    skipSpace(q, close);
    if (q != close)
        return Step::Bad;
    p = close + 2;
    m_state = State::Prolog;
    return Step::Ok;
}

XmlScanner::Step XmlScanner::markup(char *&p, char *end, bool last)
{
    const ptrdiff_t n = end - p;
    if (n < 2)
        return last ? Step::Bad : Step::Need;
    Step step;
    if (p[1] == '/') {
        if (m_state != State::Content)
            return Step::Bad;
        step = endTag(p, end);
    } else if (p[1] == '?') {
        step = instruction(p, end);
    } else if (p[1] == '!') {
        if (n < 4 || (p[2] == '[' && n < 9))
            return last ? Step::Bad : Step::Need;
        if (p[2] == '-' && p[3] == '-')
            step = comment(p, end);
        else if (m_state == State::Content && p[2] == '[' && std::memcmp(p + 2, "[CDATA[", 7) == 0)
            step = cdata(p, end);
        else
            return Step::Bad; // a document type, or not XML
    } else {
        if (m_state == State::Epilog)
            return Step::Bad;
        step = startTag(p, end);
    }
    return step == Step::Need && last ? Step::Bad : step;
}

XmlScanner::Step XmlScanner::startTag(char *&p, char *end)
{
    // Read the whole tag first, changing nothing, so that a tag cut off at
    // the end of what is given is read again whole with the next piece.
    const auto nameHere = [end](char *&q) {
        if (q == end)
            return Step::Need;
        if (!name(q, end))
            return Step::Bad;
        return q == end ? Step::Need : Step::Ok;
    };
    char *q = p + 1;
    char *elementName = q;
    if (const Step s = nameHere(q); s != Step::Ok)
        return s;
    char *nameEnd = q;
    m_attributes.clear();
    bool empty = false;
    for (;;) {
        char *spaced = q;
        skipSpace(q, end);
        if (q == end)
            return Step::Need;
        if (*q == '>')
            break;
        if (*q == '/') {
            if (q + 1 == end)
                return Step::Need;
            if (q[1] != '>')
                return Step::Bad;
            empty = true;
            ++q;
            break;
        }
        if (q == spaced)
            return Step::Bad; // attributes are separated by white space
        Attribute att;
        att.name = q;
        if (const Step s = nameHere(q); s != Step::Ok)
            return s;
        att.nameEnd = q;
        skipSpace(q, end);
        if (q == end)
            return Step::Need;
        if (*q != '=')
            return Step::Bad;
        ++q;
        skipSpace(q, end);
        if (q == end)
            return Step::Need;
        if (*q != '"' && *q != '\'')
            return Step::Bad;
        const char quote = *q++;
        att.value = q;
        for (;;) {
            while (q < end && kPlainValue[static_cast<unsigned char>(*q)])
                ++q;
            if (q == end)
                return Step::Need;
            const unsigned char c = static_cast<unsigned char>(*q);
            if (c == static_cast<unsigned char>(quote))
                break;
            if (c == '"' || c == '\'') {
                ++q;
            } else if (c == '&') {
                char out[4];
                int len = 0;
                const Ref r = reference(q, end, out, len);
                if (r != Ref::Done)
                    return r == Ref::Need ? Step::Need : Step::Bad;
                att.replace = true;
            } else if (c == '\t' || c == '\n' || c == '\r') {
                att.replace = true;
                ++q;
            } else if (c >= 0x80) {
                const int len = utf8Length(reinterpret_cast<const unsigned char *>(q),
                                           reinterpret_cast<const unsigned char *>(end));
                if (len <= 0)
                    return len < 0 ? Step::Need : Step::Bad;
                q += len;
            } else {
                return Step::Bad; // '<' or a control character
            }
        }
        att.valueEnd = q++;
        const size_t len = static_cast<size_t>(att.nameEnd - att.name);
        for (const Attribute &earlier : m_attributes)
            if (static_cast<size_t>(earlier.nameEnd - earlier.name) == len && std::memcmp(earlier.name, att.name, len) == 0)
                return Step::Bad; // the same attribute twice
        m_attributes.push_back(att);
    }
    char *const close = q;

    // Now the names and values in place, each ended by '\0' on a byte read.
    m_atts.clear();
    for (Attribute &att : m_attributes) {
        *att.nameEnd = '\0';
        if (att.replace) {
            char *w = att.value;
            for (char *r = att.value; r < att.valueEnd;) {
                if (*r == '&') {
                    char out[4];
                    int len = 0;
                    reference(r, att.valueEnd, out, len);
                    std::memcpy(w, out, static_cast<size_t>(len));
                    w += len;
                } else if (*r == '\r') {
                    *w++ = ' ';
                    r += r + 1 < att.valueEnd && r[1] == '\n' ? 2 : 1;
                } else {
                    *w++ = *r == '\t' || *r == '\n' ? ' ' : *r;
                    ++r;
                }
            }
            *w = '\0';
        } else {
            *att.valueEnd = '\0';
        }
        m_atts.push_back(att.name);
        m_atts.push_back(att.value);
    }
    *nameEnd = '\0';
    m_atts.push_back(nullptr);
    p = close + 1;

    m_state = State::Content;
    m_sink.start(elementName, m_atts.data());
    if (m_sink.stopped())
        return Step::Stop;
    if (empty) {
        m_sink.end(elementName);
        if (m_open.empty())
            m_state = State::Epilog;
        return m_sink.stopped() ? Step::Stop : Step::Ok;
    }
    m_open.push_back(m_names.size());
    m_names.append(elementName, static_cast<size_t>(nameEnd - elementName));
    m_names.push_back('\0');
    return Step::Ok;
}

XmlScanner::Step XmlScanner::endTag(char *&p, char *end)
{
    char *close = static_cast<char *>(std::memchr(p, '>', static_cast<size_t>(end - p)));
    if (!close)
        return Step::Need;
    char *q = p + 2;
    char *elementName = q;
    if (!name(q, close))
        return Step::Bad;
    const size_t len = static_cast<size_t>(q - elementName);
    skipSpace(q, close);
    if (q != close || m_open.empty())
        return Step::Bad;
    const size_t at = m_open.back();
    if (m_names.size() - at - 1 != len || std::memcmp(m_names.data() + at, elementName, len) != 0)
        return Step::Bad; // not the element that is open
    p = close + 1;
    m_sink.end(m_names.data() + at);
    m_open.pop_back();
    m_names.resize(at);
    if (m_open.empty())
        m_state = State::Epilog;
    return m_sink.stopped() ? Step::Stop : Step::Ok;
}

XmlScanner::Step XmlScanner::comment(char *&p, char *end)
{
    for (char *q = p + 4; q + 2 < end; ++q) {
        q = static_cast<char *>(std::memchr(q, '-', static_cast<size_t>(end - q)));
        if (!q || q + 2 >= end)
            break;
        if (q[1] != '-')
            continue;
        if (q[2] != '>' || !allowedChars(p + 4, q))
            return Step::Bad; // "--" inside a comment
        p = q + 3;
        return Step::Ok;
    }
    return Step::Need;
}

XmlScanner::Step XmlScanner::instruction(char *&p, char *end)
{
    char *q = p + 2;
    char *target = q;
    if (!name(q, end))
        return q == end ? Step::Need : Step::Bad;
    if (q == end)
        return Step::Need;
    if (q - target == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
        return Step::Bad; // a declaration out of place
    if (*q == '?') {
        if (q + 1 == end)
            return Step::Need;
        if (q[1] != '>')
            return Step::Bad;
        p = q + 2;
        return Step::Ok;
    }
    if (!isSpace(static_cast<unsigned char>(*q)))
        return Step::Bad;
    for (char *r = q; r + 1 < end; ++r) {
        if (r[0] == '?' && r[1] == '>') {
            if (!allowedChars(q, r))
                return Step::Bad;
            p = r + 2;
            return Step::Ok;
        }
    }
    return Step::Need;
}

XmlScanner::Step XmlScanner::cdata(char *&p, char *end)
{
    char *content = p + 9;
    for (char *q = content; q + 2 < end; ++q) {
        if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
            for (const char *c = content; c < q; ++c)
                if (*c == '\r')
                    return Step::Bad; // line ends to normalize: rare, left to expat
            if (!allowedChars(content, q))
                return Step::Bad;
            p = q + 3;
            if (q > content) {
                m_sink.text(content, static_cast<int>(q - content));
                if (m_sink.stopped())
                    return Step::Stop;
            }
            return Step::Ok;
        }
    }
    return Step::Need;
}

// Character data up to the next '<' or the end of what is given; entities
// and line ends are replaced in place, then the whole run is passed on.
XmlScanner::Step XmlScanner::text(char *&p, char *end, bool last)
{
    char *const start = p;
    char *w = p;
    Step step = Step::Ok;
    for (;;) {
        char *q = p;
        while (q < end && kPlainText[static_cast<unsigned char>(*q)])
            ++q;
        if (w != p)
            std::memmove(w, p, static_cast<size_t>(q - p));
        w += q - p;
        p = q;
        if (p == end)
            break;
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<')
            break;
        if (c == '&') {
            char out[4];
            int len = 0;
            const Ref r = reference(p, end, out, len);
            if (r == Ref::Bad || (r == Ref::Need && last)) {
                step = Step::Bad;
                break;
            }
            if (r == Ref::Need) {
                step = Step::Need;
                break;
            }
            std::memcpy(w, out, static_cast<size_t>(len));
            w += len;
        } else if (c == '\r') {
            if (p + 1 == end && !last) {
                step = Step::Need;
                break;
            }
            *w++ = '\n';
            p += p + 1 < end && p[1] == '\n' ? 2 : 1;
        } else if (c == ']') {
            // "]]>" may not stand in character data.
            const ptrdiff_t n = end - p;
            if ((n >= 2 && p[1] != ']') || (n >= 3 && p[2] != '>') || (n < 3 && last)) {
                *w++ = *p++;
            } else {
                step = n >= 3 ? Step::Bad : Step::Need;
                break;
            }
        } else if (c >= 0x80) {
            const int len = utf8Length(reinterpret_cast<const unsigned char *>(p),
                                       reinterpret_cast<const unsigned char *>(end));
            if (len == 0 || (len < 0 && last)) {
                step = Step::Bad;
                break;
            }
            if (len < 0) {
                step = Step::Need;
                break;
            }
            if (w != p)
                std::memmove(w, p, static_cast<size_t>(len));
            w += len;
            p += len;
        } else {
            step = Step::Bad; // a control character
            break;
        }
    }
    if (step == Step::Bad)
        return step;
    if (w > start) {
        m_sink.text(start, static_cast<int>(w - start));
        if (m_sink.stopped())
            return Step::Stop;
    }
    return step;
}

} // namespace sheets
