#include "entries.h"

#include "condition.h"
#include "workbook.h"
#include "xmlevents.h"

#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// One file per process, written for each input and removed after it: the
// readers take a path.
const QString &scratchPath()
{
    static const QString path =
        QDir::temp().filePath(QStringLiteral("pelmix-fuzz-%1.bin").arg(QCoreApplication::applicationPid()));
    return path;
}

bool writeScratch(const std::uint8_t *data, std::size_t size)
{
    std::FILE *f = std::fopen(QFile::encodeName(scratchPath()).constData(), "wb");
    if (!f)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// So that neither a replay nor a fuzzing run leaves files in the temporary
// folder.
void removeScratch()
{
    std::remove(QFile::encodeName(scratchPath()).constData());
}

// A fault of ours, not of the input: stop where a debugger or the fuzzer sees it.
void expect(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Where the length of every cell goes, so that each one is read and the
// sanitizers see it.
volatile std::size_t charactersSeen = 0;

void readScratch()
{
    try {
        const auto book = sheets::openWorkbook(scratchPath());
        const int sheets = std::min(book->sheetCount(), 3);
        for (int i = 0; i < sheets; ++i) {
            const sheets::Sheet sheet = book->readSheet(i);
            (void)sheets::gridFits(sheet.rowCount(), sheet.columnCount());
            std::size_t characters = 0;
            for (int r = 0; r < sheet.rowCount(); ++r) {
                const auto &cells = sheet.row(r);
                expect(cells.size() <= static_cast<std::size_t>(sheet.columnCount()), "a row wider than the sheet");
                for (const sheets::RawCell &cell : cells)
                    characters += cell.isNumber() ? sheets::formatDouble(cell.number).size() : cell.text.size();
            }
            expect(sheet.rowCount() == 0 || !sheet.row(sheet.rowCount() - 1).empty(), "a trailing empty row");
            charactersSeen = characters;
        }
    } catch (const sheets::SheetError &) {
        // A refusal with its reason: what damaged input should get.
    }
    removeScratch();
}

} // namespace

void workbookBytes(const std::uint8_t *data, std::size_t size)
{
    if (writeScratch(data, size))
        readScratch();
    else
        removeScratch();
}

void xlsxParts(const std::uint8_t *data, std::size_t size)
{
    if (size >= 4 && data[0] == 'P' && data[1] == 'K' && data[2] == 3 && data[3] == 4)
        return workbookBytes(data, size);

    static const char *const names[] = {
        "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml",
        "xl/_rels/workbook.xml.rels", "[Content_Types].xml", "_rels/.rels",
    };
    static const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    std::vector<std::string> parts = {
        {},
        {},
        {},
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\""
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
            "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"" + rel + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"" + rel + "styles\" Target=\"styles.xml\"/></Relationships>",
        {},
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"xl/workbook.xml\"/>"
            "</Relationships>",
    };
    std::vector<bool> given(parts.size(), false);
    const auto *p = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    for (std::size_t i = 0; i < parts.size() && start <= size; ++i) {
        const auto *nul = start < size ? static_cast<const char *>(std::memchr(p + start, 0, size - start)) : nullptr;
        const std::size_t end = nul ? static_cast<std::size_t>(nul - p) : size;
        parts[i].assign(p + start, end - start);
        given[i] = true;
        start = end + 1;
    }

    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(scratchPath()).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!given[i] && parts[i].empty())
            continue;
        zip_source_t *source = zip_source_buffer(zip, parts[i].data(), parts[i].size(), 0);
        const zip_int64_t index = source ? zip_file_add(zip, names[i], source, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return;
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return;
    }
    readScratch();
}

void condition(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));

    const std::optional<sheets::CondValue> value = sheets::EvalTiaojian(text);
    expect(sheets::holdsNonZero(value) == sheets::tiaojianHoldsNonZero(text), "tiaojianHoldsNonZero disagrees");
    expect(sheets::holdsOne(value) == sheets::tiaojianHoldsOne(text), "tiaojianHoldsOne disagrees");

    static const QHash<QString, int> labels = {
        {QStringLiteral("姓名"), 0}, {QStringLiteral("年龄"), 1}, {QStringLiteral("备注"), 2}};
    const sheets::PrepLabelResult prep = sheets::PrepLabelTiaojian(text, labels);
    if (prep.ok()) {
        const QStringList row = {QStringLiteral("张三"), QStringLiteral("20"), QStringLiteral("it's 【姓名】")};
        const QString filled = sheets::FillLabelTiaojian(prep.tiaojian, [&row](int column) -> std::optional<QString> {
            if (column < 0 || column >= row.size())
                return std::nullopt;
            return row[column];
        });
        (void)sheets::tiaojianHoldsNonZero(filled);
    }

    const QString wrapped = sheets::WrapCellTiaojian(text.toLower());
    for (const auto mode : {sheets::CellTiaojianMode::ByValue, sheets::CellTiaojianMode::ByLength})
        (void)sheets::tiaojianHoldsOne(sheets::FillCellTiaojian(wrapped, QStringLiteral("12.5"), mode));
}

void xmlScan(const std::uint8_t *data, std::size_t size)
{
    if (size > (1u << 20))
        return;
    const char *doc = reinterpret_cast<const char *>(data);
    const std::optional<XmlEvents> reference = expatEvents(doc, size);
    expect(!reference || !reference->emptyPiece, "expat gave an empty piece of text");
    for (std::size_t piece : {std::size_t(1) << 30, std::size_t(3), std::size_t(17)}) {
        const ScannedXml scanned = scannerEvents(doc, size, piece);
        if (scanned.status == sheets::XmlScanner::Status::Unsure)
            continue;
        expect(!scanned.events.emptyPiece, "an empty piece of text");
        expect(scanned.status == sheets::XmlScanner::Status::Done, "the scanner stopped on its own");
        expect(reference.has_value(), "the scanner read what expat refuses");
        expect(scanned.events.text == reference->text, "the scanner read other events than expat");
    }
}

} // namespace fuzz
