// The fast XML scanner against expat. Whatever the scanner reads to the end,
// expat must read too, with the same elements, attributes and character
// data; whatever expat refuses, the scanner must leave to it (Unsure). Each
// document is also given in small pieces, so that every token is cut
// somewhere. Every XML part of the corpus must be read by the scanner
// itself, as must the constructs writers use.
#include "xmlevents.h"
#include "xmlscan.h"

#include <zip.h>

#include <QDir>
#include <QTest>

#include <optional>
#include <string>

using sheets::XmlScanner;

namespace {

// Every piece of character data either parser gives holds something.
void checkPieces(const fuzz::XmlEvents &events, int line)
{
    // The line given is the one inside the helper that called this check, so a failure points at
    // the expat or scanner helper rather than at the test. The result of qVerify is not acted on,
    // so the helper still returns its events afterwards.
    QTest::qVerify(!events.emptyPiece, "no empty piece of text", "", __FILE__, line);
}

// Returns the events as one string so that the two parsers can be compared with a single equality
// test. std::nullopt stands for a document that expat refuses.
std::optional<std::string> expatEvents(const QByteArray &doc)
{
    const std::optional<fuzz::XmlEvents> events = fuzz::expatEvents(doc.constData(), static_cast<size_t>(doc.size()));
    if (!events)
        return std::nullopt;
    checkPieces(*events, __LINE__);
    return events->text;
}

// The scanner's final status, together with its events in the same string form that expatEvents
// gives.
struct Scanned
{
    XmlScanner::Status status;
    std::string events;
};

// Feeds the document to the scanner in pieces of `piece` bytes. With 1 << 30, any document in
// these tests goes in as a single piece.
Scanned scannerEvents(const QByteArray &doc, int piece)
{
    const fuzz::ScannedXml s =
        fuzz::scannerEvents(doc.constData(), static_cast<size_t>(doc.size()), static_cast<size_t>(piece));
    checkPieces(s.events, __LINE__);
    return {s.status, s.events.text};
}

// Checks one document at several cuts: what the scanner reads to the end,
// it reads as expat does.
bool agreesWithExpat(const QByteArray &doc)
{
    // Expat reads the document once, and every cut below is compared with this one result.
    const std::optional<std::string> reference = expatEvents(doc);
    // A piece size of 1 cuts every token at each byte, while 1 << 30 gives the whole document at
    // once. The sizes in between cut at other places.
    for (int piece : {1, 2, 3, 7, 64, 1 << 30}) {
        const Scanned s = scannerEvents(doc, piece);
        // Unsure at a cut is accepted whether or not expat reads the document, because the
        // document is then left to expat.
        if (s.status == XmlScanner::Status::Unsure)
            continue;
        // Any status other than Done or Unsure fails the check.
        if (s.status != XmlScanner::Status::Done) {
            qWarning("piece %d: status %d", piece, static_cast<int>(s.status));
            return false;
        }
        // The scanner finished a document that expat refused.
        if (!reference) {
            qWarning("piece %d: read what expat refuses: %s", piece, doc.left(200).constData());
            return false;
        }
        if (s.events != *reference) {
            qWarning("piece %d:\n scanner %s\n expat   %s", piece, s.events.c_str(), reference->c_str());
            return false;
        }
    }
    return true;
}

// Unlike agreesWithExpat, this accepts no Unsure: the scanner must reach Done at every one of the
// three cuts.
bool readByScanner(const QByteArray &doc)
{
    for (int piece : {1, 5, 1 << 30})
        if (scannerEvents(doc, piece).status != XmlScanner::Status::Done)
            return false;
    return true;
}

// A worksheet that holds CRLF after the declaration, a shared-string cell, a number in exponent
// form, and an inline string with xml:space and non-ASCII text. It also has named and numeric
// references and a formula holding quotes.
const QByteArray kSheet =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<dimension ref=\"A1:C2\"/><sheetData>"
    "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>3.5E-2</v></c>"
    "<c r=\"C1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> 甲 &amp; 乙&#10;</t></is></c></row>\n"
    "<row r=\"2\"><c r=\"A2\" t=\"str\"><f>A1&amp;\"x\"</f><v>a&lt;b&gt;c&quot;d&apos;e</v></c></row>"
    "</sheetData></worksheet>";

} // namespace

// QTEST_APPLESS_MAIN runs these slots without creating an application object.
class TestXmlScan : public QObject
{
    Q_OBJECT

private slots:
    void readsWhatWritersWrite_data();
    void readsWhatWritersWrite();
    void leavesTheRestToExpat_data();
    void leavesTheRestToExpat();
    void damagedCopiesAgree();
    void readsTheCorpusParts();
};

// Read by the scanner itself, exactly as expat reads them.
void TestXmlScan::readsWhatWritersWrite_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::newRow("sheet") << kSheet;
    QTest::newRow("byte-order mark and declaration") << QByteArray("\xEF\xBB\xBF<?xml version='1.0'?><a/>");
    QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF<a>x</a>");
    QTest::newRow("no declaration, spaces around") << QByteArray("\n \t<a b = 'c' ></a >\r\n");
    QTest::newRow("prefixed names") << QByteArray("<x:worksheet xmlns:x=\"u\"><x:c x:r=\"A1\"/></x:worksheet>");
    QTest::newRow("entities and references")
        << QByteArray("<t a=\"&#x41;&#66;&#x4E2D;&#x1F600;&amp;\">&#9;&#13;&#xD;&#x10FFFF;&lt;&gt;</t>");
    QTest::newRow("line ends in text") << QByteArray("<t>a\r\nb\rc\nd\r</t>");
    QTest::newRow("white space in attributes") << QByteArray("<t a=\"x\ty\nz\r\nw\rv &#10;&#9;\"/>");
    QTest::newRow("quotes and > in values") << QByteArray("<t a='say \"hi\" >' b=\"it's\"/>");
    QTest::newRow("cdata") << QByteArray("<t><![CDATA[<b>&amp; ]] ]>]]>after<![CDATA[]]></t>");
    QTest::newRow("comments and instructions")
        << QByteArray("<!-- a - b --><?pi data?><t><!----><?x?>y<!-- 中 --></t><!-- end --><?z  ?>");
    QTest::newRow("brackets in text") << QByteArray("<t>] ]] ]>] ]]</t>");
    QTest::newRow("characters of every length") << QByteArray("<t>é中😀\xC2\x80\xEF\xBF\xBD\x7F</t>");
    // The 5000-byte attribute keeps the tag small enough to be held, unlike the 300 KiB value in
    // "tag longer than held". The 300000-byte text spans many pieces at every cut size.
    QTest::newRow("long text and tags") << QByteArray("<t a=\"" + QByteArray(5000, 'x') + "\">" +
                                                      QByteArray(300000, 'y') + "</t>");
}

void TestXmlScan::readsWhatWritersWrite()
{
    QFETCH(QByteArray, doc);
    // This check alone would pass even if the scanner always said Unsure. The two checks that
    // follow also require expat to read the document and the scanner to finish it.
    QVERIFY(agreesWithExpat(doc));
    QVERIFY(expatEvents(doc).has_value());
    QVERIFY(readByScanner(doc));
}

// Refused by expat, or outside what the scanner handles: never read by it.
void TestXmlScan::leavesTheRestToExpat_data()
{
    QTest::addColumn<QByteArray>("doc");
    // The explicit length keeps the embedded zero bytes, which the constructor without a length
    // would stop at.
    QTest::newRow("UTF-16 mark") << QByteArray("\xFF\xFE<\0a\0/\0>\0", 10);
    QTest::newRow("UTF-16 without mark") << QByteArray("<\0a\0/\0>\0", 8);
    QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>");
    QTest::newRow("document type") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
    QTest::newRow("undeclared entity") << QByteArray("<a>&nbsp;</a>");
    QTest::newRow("bad reference") << QByteArray("<a>&#0;&#xD800;</a>");
    QTest::newRow("unfinished reference") << QByteArray("<a>&amp</a>");
    QTest::newRow("upper-case X reference") << QByteArray("<a>&#X41;</a>");
    QTest::newRow("wrong end tag") << QByteArray("<a><b></a></b>");
    QTest::newRow("same attribute twice") << QByteArray("<a b=\"1\" b=\"2\"/>");
    QTest::newRow("attributes run together") << QByteArray("<a b=\"1\"c=\"2\"/>");
    QTest::newRow("< in a value") << QByteArray("<a b=\"<\"/>");
    QTest::newRow("value without quotes") << QByteArray("<a b=1/>");
    QTest::newRow("]]> in text") << QByteArray("<a>x]]>y</a>");
    QTest::newRow("control character") << QByteArray("<a>\x01</a>");
    QTest::newRow("control character in a value") << QByteArray("<a b=\"\x1F\"/>");
    QTest::newRow("invalid UTF-8") << QByteArray("<a>\xC3\x28</a>");
    QTest::newRow("overlong UTF-8") << QByteArray("<a>\xC0\xAF</a>");
    QTest::newRow("surrogate in UTF-8") << QByteArray("<a>\xED\xA0\x80</a>");
    QTest::newRow("U+FFFF") << QByteArray("<a>\xEF\xBF\xBF</a>");
    QTest::newRow("-- in a comment") << QByteArray("<a><!-- x -- y --></a>");
    QTest::newRow("unclosed element") << QByteArray("<a><b></b>");
    QTest::newRow("nothing") << QByteArray("  ");
    QTest::newRow("text after the element") << QByteArray("<a/>x");
    QTest::newRow("second element") << QByteArray("<a/><b/>");
    QTest::newRow("text before the element") << QByteArray("x<a/>");
    QTest::newRow("declaration out of place") << QByteArray(" <?xml version=\"1.0\"?><a/>");
    QTest::newRow("declaration without version") << QByteArray("<?xml encoding=\"UTF-8\"?><a/>");
    QTest::newRow("name outside ASCII") << QByteArray("<表/>");
    QTest::newRow("name starting with a digit") << QByteArray("<1a/>");
    QTest::newRow("cut off in a tag") << QByteArray("<a><b c=\"1\"");
    // Keeps six bytes: "<a>", the first two bytes of a three-byte UTF-8 character, and "<".
    QTest::newRow("cut off in a character") << QByteArray("<a>\xE4\xB8</a>").left(6);
    QTest::newRow("tag longer than held") << QByteArray("<a b=\"" + QByteArray(300 * 1024, 'x') + "\"/>");
}

void TestXmlScan::leavesTheRestToExpat()
{
    QFETCH(QByteArray, doc);
    // Even for these documents, any cut that the scanner does finish must match expat.
    QVERIFY(agreesWithExpat(doc));
    // In pieces of the reader's size at most: a long tag is held back whole.
    for (int piece : {1, 5, 128 * 1024})
        QCOMPARE(scannerEvents(doc, piece).status, XmlScanner::Status::Unsure);
}

// Every byte of small documents replaced by each of a few troublesome ones:
// the scanner reads a copy as expat does or leaves it to expat.
void TestXmlScan::damagedCopiesAgree()
{
    // A 260-byte slice of kSheet that starts at <sheetData>, plus a document holding each kind of
    // markup.
    const QByteArray docs[] = {
        kSheet.mid(kSheet.indexOf("<sheetData>"), 260),
        QByteArray("<?xml version=\"1.0\"?><a x='1'><!-- c --><b>&amp;&#65;</b><![CDATA[d]]><?p q?></a>"),
    };
    // The replacements are markup characters, space, CR, NUL, a control byte, a byte that never
    // appears in UTF-8, a UTF-8 lead byte, and two plain characters.
    const char replacements[] = {'<', '>', '&', '"', '\'', '/', '!', '-', ']', '?', ';', '=', ' ', '\r', '\0',
                                 '\x01', '\xFF', '\xE4', 'x', '#'};
    // Taken by value, so the wrapping below changes only this copy.
    for (QByteArray doc : docs) {
        // The slice has no root of its own, so it gets one, and </sheetData> closes the element
        // that the slice opens.
        if (!doc.startsWith("<?xml"))
            doc = "<w>" + doc + "</sheetData></w>";
        for (int i = 0; i < doc.size(); ++i) {
            for (char r : replacements) {
                // Each copy changes exactly one byte of the undamaged document, so no two damages
                // ever add up.
                QByteArray copy = doc;
                copy[i] = r;
                if (!agreesWithExpat(copy))
                    QFAIL(qPrintable(QStringLiteral("byte %1 replaced by %2").arg(i).arg(int(uchar(r)))));
                // Removing a byte shifts everything after it, which cuts tokens at points that a
                // replacement does not reach.
                QByteArray shorter = doc;
                shorter.remove(i, 1);
                if (!agreesWithExpat(shorter))
                    QFAIL(qPrintable(QStringLiteral("byte %1 removed").arg(i)));
            }
        }
    }
}

// Every XML part of the real workbooks.
void TestXmlScan::readsTheCorpusParts()
{
    // The corpus directory comes from a macro fixed at build time.
    const QDir files(QStringLiteral(PELMIX_CORPUS_DIR "/files"));
    int parts = 0;
    for (const QString &name : files.entryList(QDir::Files)) {
        const QByteArray path = QFile::encodeName(files.filePath(name));
        int error = 0;
        // Files that libzip cannot open are skipped without counting.
        zip_t *za = zip_open(path.constData(), ZIP_RDONLY, &error);
        if (!za)
            continue; // not a zip: an .xls
        for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
            const QByteArray entry = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
            // Only .xml and .rels entries are XML parts, and all other entries are skipped.
            if (!entry.endsWith(".xml") && !entry.endsWith(".rels"))
                continue;
            zip_stat_t st;
            zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
            // Both the open and the stat must succeed. If only the open worked, the handle is
            // closed before skipping.
            if (!f || zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
                if (f)
                    zip_fclose(f);
                continue; // damaged on purpose
            }
            // The buffer is sized from the uncompressed size that stat reports.
            QByteArray doc(static_cast<int>(st.size), '\0');
            const zip_int64_t n = zip_fread(f, doc.data(), st.size);
            zip_fclose(f);
            // A short read, or a part that expat refuses, is skipped and not counted. Only parts
            // that expat reads are held to the scanner.
            if (n != static_cast<zip_int64_t>(st.size) || !expatEvents(doc))
                continue; // damaged on purpose
            ++parts;
            // Read in one piece, the part must reach Done and give exactly the events that expat
            // gives.
            const Scanned whole = scannerEvents(doc, 1 << 30);
            QVERIFY2(whole.status == XmlScanner::Status::Done, qPrintable(name + QLatin1Char(' ') + entry));
            QVERIFY2(whole.events == *expatEvents(doc), qPrintable(name + QLatin1Char(' ') + entry));
            // Cut every 4093 bytes, the scanner must give the same events as the whole read. Its
            // status is not checked at this cut.
            QVERIFY2(scannerEvents(doc, 4093).events == whole.events, qPrintable(name + QLatin1Char(' ') + entry));
        }
        // Every entry's file handle has been closed by this point, before the archive is closed.
        zip_close(za);
    }
    // An empty or missing corpus directory would give zero parts. This threshold makes such a run
    // fail instead of passing with nothing read.
    QVERIFY(parts > 200);
}

// Generates main() to run every private slot of TestXmlScan. The .moc include supplies the
// meta-object code for the Q_OBJECT class declared in this file.
QTEST_APPLESS_MAIN(TestXmlScan)
#include "tst_xmlscan.moc"
