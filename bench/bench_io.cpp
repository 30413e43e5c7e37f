// Reading and writing speed on 1 M-cell workbooks: generates a .xlsx (shared
// strings and numbers) and a BIFF8 .xls, then times the raw read, the table
// load and the writer, each in a child process so that its peak memory is
// its own, and `pelmix-cli raw` end to end on the .xlsx and on a 975 k-cell
// .xls. Prints the figures; asserts nothing.
#include <zip.h>

#include "cfbwriter.h"
#include "loader.h"
#include "workbook.h"
#include "xlsxwriter.h"

#include "clirun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Writes both test files in this process, then reruns its own executable with `--measure` once per
// step. That way every step's `ru_maxrss` belongs to a fresh process, unaffected by generation or
// by earlier steps. `measure` times one step, checks the row count and prints "seconds peakKiB",
// which main's `run` lambda turns into seconds, cells per second and MB. The .xlsx parts are whole
// strings handed to libzip, while the .xls stream is a sequence of BIFF8 records put into a
// compound file. `--generate DIR` only writes the two files.
constexpr int kRows = 62500;
constexpr int kColumns = 16; // 1,000,000 cells, within the .xls grid

// These are the .xlsx shared strings; `word(5)` is 项目5-name, so the text is not ASCII.
std::string word(int i) { return "项目" + std::to_string(i) + "-name"; }

void generateXlsx(const QString &path)
{
    // `uniqueCount` matches the 2000 `si` elements. `count` is the 500,000 string cells: the eight
    // even columns of each of the 62,500 rows.
    constexpr int kStrings = 2000;
    std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"500000\" "
                      "uniqueCount=\"" + std::to_string(kStrings) + "\">";
    for (int i = 0; i < kStrings; ++i)
        sst += "<si><t>" + word(i) + "</t></si>";
    sst += "</sst>";

    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    // Reserves about 40 bytes per cell, 40 MB, up front so the million appends rarely reallocate.
    sheet.reserve(40u * kRows * kColumns);
    for (int r = 0; r < kRows; ++r) {
        sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (int c = 0; c < kColumns; ++c) {
            // The column letter is 'A' + c, which holds only while kColumns is at most 26; c = 15
            // gives P.
            const std::string ref = std::string(1, char('A' + c)) + std::to_string(r + 1);
            // Even columns are string references, (r * 7 + c) % 2000. Columns 1, 5, 9 and 13 hold
            // integers r * 3 + c. Columns 3, 7, 11 and 15 hold decimals written as r.(c * 37 + 1);
            // r = 2, c = 3 gives 2.112. Since c * 37 + 1 runs from 112 to 556 and always has three
            // digits, the text equals r + (c * 37 + 1) / 1000.0 as used in the .xls and by the
            // writer.
            if (c % 2 == 0)
                sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string((r * 7 + c) % kStrings) + "</v></c>";
            else if (c % 4 == 1)
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(r * 3 + c) + "</v></c>";
            else
                sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(r) + "." + std::to_string(c * 37 + 1) + "</v></c>";
        }
        sheet += "</row>";
    }
    sheet += "</sheetData></worksheet>";

    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
        "</Types>";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>";
    const std::string workbook =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    const std::string workbookRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "</Relationships>";

    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::pair<const char *, const std::string *> parts[] = {
        {"[Content_Types].xml", &types}, {"_rels/.rels", &rels}, {"xl/workbook.xml", &workbook},
        {"xl/_rels/workbook.xml.rels", &workbookRels}, {"xl/sharedStrings.xml", &sst},
        {"xl/worksheets/sheet1.xml", &sheet}};
    for (const auto &[name, data] : parts) {
        // With freep 0, libzip neither copies nor frees the data. The strings are read during
        // `zip_close`, so they must live until it returns, which they do as locals.
        zip_source_t *src = zip_source_buffer(z, data->data(), data->size(), 0);
        zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8);
    }
    zip_close(z);
}

// BIFF8 records for the .xls twin of the same sheet.
void record(std::string &s, unsigned id, const std::string &body)
{
    // Each record is a two-byte id and a two-byte length, both little-endian, then the body, so a
    // body must stay under 65,536 bytes.
    const unsigned len = static_cast<unsigned>(body.size());
    s += char(id & 0xFF); s += char(id >> 8);
    s += char(len & 0xFF); s += char(len >> 8);
    s += body;
}
// Little-endian, low byte first: `u32(0x01020304)` gives the bytes 04 03 02 01.
std::string u16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string u32(unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); }
// Copies the double's eight bytes in host byte order.
std::string f64(double d) { std::string s(8, '\0'); std::memcpy(&s[0], &d, 8); return s; }
// Builds the body of the 0x0809 record that opens a substream; only `type` differs between the
// globals (0x0005) and the sheet (0x0010).
std::string bof(unsigned type) { return u16(0x0600) + u16(type) + u16(0x0DBB) + u16(0x07CC) + u32(0) + u32(0x0006); }

void generateXls(const QString &path, int rows = kRows, int columns = kColumns)
{
    constexpr int kStrings = 400; // one SST record, no CONTINUE needed
    // The body holds the total and unique counts, then each string as a two-byte length, a zero
    // option byte and its ASCII characters. With 400 strings it is 5,898 bytes: 8 for the counts,
    // 13 each for item0 to item9, 14 each for item10 to item99 and 15 each for the remaining 300.
    std::string sstBody = u32(500000) + u32(kStrings);
    for (int i = 0; i < kStrings; ++i) {
        const std::string w = "item" + std::to_string(i) + "-name";
        sstBody += u16(static_cast<unsigned>(w.size())) + '\0' + w;
    }
    std::string globals;
    record(globals, 0x0809, bof(0x0005));
    record(globals, 0x0042, u16(1200)); // CODEPAGE: UTF-16
    for (int i = 0; i < 16; ++i) // the XF records a reader expects: all "General"
        record(globals, 0x00E0, u16(0) + u16(0) + u16(i < 15 ? 0xFFF5 : 0x0001) + std::string(14, '\0'));
    // Records where BOUNDSHEET starts, so that its offset field, four bytes past the record
    // header, can be patched once the globals are complete.
    const size_t boundsheetAt = globals.size();
    // The offset is written as zero for now, followed by two zero bytes, the name length 4 and a
    // zero option byte before "Data".
    record(globals, 0x0085, u32(0) + '\0' + '\0' + '\4' + '\0' + "Data");
    record(globals, 0x00FC, sstBody);
    // The empty 0x000A record ends the globals, as the one after the last cell ends the sheet.
    record(globals, 0x000A, "");

    std::string sheet;
    record(sheet, 0x0809, bof(0x0010));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Every cell body starts with the row, the column and XF index 15, the last of the
            // sixteen XF records. Row and column are 16-bit, so rows must stay below 65,536; the
            // 62,500- and 65,000-row sheets do.
            const std::string cell = u16(static_cast<unsigned>(r)) + u16(static_cast<unsigned>(c)) + u16(15);
            // Even columns refer to string (r * 7 + c) % 400 of the SST, while the other columns
            // carry the same numbers as the .xlsx.
            if (c % 2 == 0)
                record(sheet, 0x00FD, cell + u32(static_cast<unsigned>((r * 7 + c) % kStrings)));
            else if (c % 4 == 1) // RK integer
                record(sheet, 0x027E, cell + u32((static_cast<unsigned>(r * 3 + c) << 2) | 2));
            else
                record(sheet, 0x0203, cell + f64(r + (c * 37 + 1) / 1000.0));
        }
    }
    record(sheet, 0x000A, "");
    // Point BOUNDSHEET at the sheet's BOF.
    const std::string pos = u32(static_cast<unsigned>(globals.size()));
    globals.replace(boundsheetAt + 4, 4, pos);
    const std::string stream = globals + sheet;

    // The whole record stream goes into the compound file as the single stream named Workbook.
    cfbwriter::writeCompoundFile(path, {{QStringLiteral("Workbook"), QByteArray::fromStdString(stream)}});
}

// Returns this process's peak resident size, in KiB on Linux.
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One measurement in this (child) process; prints "seconds peakKiB".
int measure(const QString &what, const QString &path)
{
    QElapsedTimer t;
    t.start();
    if (what == QLatin1String("raw")) {
        const sheets::Sheet s = sheets::readSheet(path, 0);
        // Any row count other than kRows exits with 3, which the parent's `run` lambda prints as a
        // failure with that status.
        if (s.rowCount() != kRows)
            return 3;
    } else if (what == QLatin1String("load")) {
        const sheets::Table table = sheets::loadTable(path, 1, 2, false, 8, false, sheets::LoadVariant::TwoTable);
        if (table.size() != kRows)
            return 3;
    } else if (what == QLatin1String("write")) {
        sheets::Row row;
        // The lambda fills `out` for row r with the same column pattern as the generated files;
        // the strings cycle through 2000 item texts.
        sheets::writeXlsx(path, kRows, [&](size_t r, sheets::Row &out) {
            out.clear();
            for (int c = 0; c < kColumns; ++c) {
                if (c % 2 == 0)
                    out.emplace_back(QStringLiteral("item%1").arg((r * 7 + c) % 2000));
                else if (c % 4 == 1)
                    out.emplace_back(static_cast<long long>(r * 3 + c));
                else
                    out.emplace_back(r + (c * 37 + 1) / 1000.0);
            }
        });
    }
    // This single line is what the parent splits on the space into seconds and peak KiB.
    std::printf("%.3f %ld\n", t.nsecsElapsed() / 1e9, peakKiB());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (bench::isCliRunner(argc, argv))
        return bench::cliRunner(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode: a process started by the `run` lambda lands here and performs exactly one step.
    if (args.size() == 4 && args[1] == QLatin1String("--measure"))
        return measure(args[2], args[3]);
    if (args.size() == 3 && args[1] == QLatin1String("--generate")) { // files to profile by hand
        generateXlsx(args[2] + QStringLiteral("/bench.xlsx"));
        generateXls(args[2] + QStringLiteral("/bench.xls"));
        return 0;
    }

    QTemporaryDir dir;
    const QString xlsx = dir.filePath(QStringLiteral("bench.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("bench.xls"));
    generateXlsx(xlsx);
    generateXls(xls);
    // 62,500 × 16 = 1,000,000, the divisor for the cells-per-second figures.
    const double cells = double(kRows) * kColumns;
    std::printf("1,000,000 cells (%d rows x %d columns), peak memory of each step on its own\n", kRows, kColumns);

    // Each step runs as a fresh child of this executable. A non-zero exit, or output that is not
    // exactly two fields, is printed as failed.
    const auto run = [&](const char *label, const QString &what, const QString &path) {
        QProcess p;
        p.start(app.applicationFilePath(), {QStringLiteral("--measure"), what, path});
        p.waitForFinished(-1);
        const QStringList f = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char(' '));
        if (p.exitCode() != 0 || f.size() != 2) {
            std::printf("%-22s failed (status %d)\n", label, p.exitCode());
            return;
        }
        const double s = f[0].toDouble();
        // A time of 0.500 s gives 1,000,000 / 0.5 / 1e6 = 2.00 M cells/s; KiB / 1024 gives MB.
        std::printf("%-22s %7.3f s  %6.2f M cells/s  peak %5.1f MB\n", label, s, cells / s / 1e6,
                    f[1].toDouble() / 1024.0);
    };
    run("xlsx raw read", QStringLiteral("raw"), xlsx);
    run("xlsx table load", QStringLiteral("load"), xlsx);
    run("xls raw read", QStringLiteral("raw"), xls);
    run("xls table load", QStringLiteral("load"), xls);
    run("xlsx write", QStringLiteral("write"), dir.filePath(QStringLiteral("out.xlsx")));
    // The targets are printed for comparison only; nothing is checked against them.
    std::printf("targets: xlsx >= 1 M cells/s, xls >= 2.5 M cells/s, write >= 1 M cells/s, peak <= 100 MB\n");

    // The whole command as a script runs it, JSON to /dev/null (best of 5).
    const QString xls975k = dir.filePath(QStringLiteral("bench975k.xls"));
    // 65,000 rows × 15 columns = 975,000 cells, the count passed below. The row count still fits
    // the 16-bit row field.
    generateXls(xls975k, 65000, 15);
    std::printf("\npelmix-cli raw end to end (read + JSON), best of 5\n");
    const auto cli = [](const char *label, const QString &path, double count) {
        // Throughput uses the wall time of the run that `bestOf` returns: count / wall / 1e6.
        const bench::CliRun r = bench::bestOf(5, {QStringLiteral("raw"), path});
        if (!r.ok) {
            std::printf("%-30s failed\n", label);
            return;
        }
        std::printf("%-30s %6.3f s wall  %6.3f s CPU  %5.2f M cells/s  peak %5.1f MB\n", label, r.wall, r.cpu,
                    count / r.wall / 1e6, r.peakKiB / 1024.0);
    };
    cli("1 M-cell .xlsx", xlsx, cells);
    cli("975 k-cell .xls (65000 x 15)", xls975k, 975000);
    // Like the targets above, the goals are only printed.
    std::printf("goals: .xlsx <= 0.76 s, .xls <= 0.196 s\n");
    return 0;
}
