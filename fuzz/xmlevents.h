#pragma once

// The fast XML scanner and expat on the same document, each as one text of
// events, for the checks that compare them (fuzz::xmlScan and tst_xmlscan).

#include "xmlscan.h"

#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace fuzz {

/// Events as one text: "<name a=[v] ...>", "</name>", and character data
/// with adjacent pieces joined (parsers may cut it anywhere).
struct XmlEvents
{
    std::string text;
    bool emptyPiece = false; // a piece of character data of length 0 was given
};

class XmlEventRecorder final : public sheets::XmlSink
{
public:
    XmlEvents events;

    void start(const char *name, const char **atts) override
    {
        events.text.append("<").append(name);
        for (const char **a = atts; *a; a += 2)
            events.text.append(" ").append(a[0]).append("=[").append(a[1]).append("]");
        events.text.append(">");
    }
    void end(const char *name) override { events.text.append("</").append(name).append(">"); }
    void text(const char *s, int len) override
    {
        if (len <= 0)
            events.emptyPiece = true;
        else
            events.text.append(s, static_cast<std::size_t>(len));
    }
    bool stopped() const override { return false; }
};

/// expat as the .xlsx reader sets it up, in one piece; none when it refuses
/// the document or finds a document type (which the reader refuses).
inline std::optional<XmlEvents> expatEvents(const char *doc, std::size_t size)
{
    struct State
    {
        XmlEventRecorder rec;
        bool doctype = false;
    } state;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &state);
    XML_SetElementHandler(
        p, [](void *ud, const XML_Char *n, const XML_Char **a) { static_cast<State *>(ud)->rec.start(n, a); },
        [](void *ud, const XML_Char *n) { static_cast<State *>(ud)->rec.end(n); });
    XML_SetCharacterDataHandler(
        p, [](void *ud, const XML_Char *s, int len) { static_cast<State *>(ud)->rec.text(s, len); });
    XML_SetStartDoctypeDeclHandler(p, [](void *ud, const XML_Char *, const XML_Char *, const XML_Char *, int) {
        static_cast<State *>(ud)->doctype = true;
    });
    const bool ok = XML_Parse(p, doc, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    if (!ok || state.doctype)
        return std::nullopt;
    return state.rec.events;
}

struct ScannedXml
{
    sheets::XmlScanner::Status status;
    XmlEvents events;
};

/// The scanner given the document in pieces of `piece` bytes.
inline ScannedXml scannerEvents(const char *doc, std::size_t size, std::size_t piece)
{
    XmlEventRecorder rec;
    sheets::XmlScanner scanner(rec);
    std::size_t at = 0;
    for (;;) {
        const std::size_t n = std::min(piece, size - at);
        char *room = scanner.buffer(n);
        if (n > 0)
            std::memcpy(room, doc + at, n);
        at += n;
        const sheets::XmlScanner::Status status = scanner.parse(n, n == 0);
        if (status != sheets::XmlScanner::Status::More || n == 0)
            return {status, rec.events};
    }
}

} // namespace fuzz
