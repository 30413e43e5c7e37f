// Merge speed: generates 500 workbooks of 100 data rows x 12 columns (half
// .xlsx, half BIFF8 .xls, in two subfolders), merges them with
// `pelmix-cli merge` and prints the time and the peak memory of that run.
// For scale it also times the same check and merge in this process on one
// thread, and, when the system Python has the readers, scripts that read each
// workbook (xlrd alone; openpyxl for .xlsx with xlrd for .xls) and
// concatenate the rows. Prints figures; asserts nothing.
#include "cfbwriter.h"
#include "core/workbooks.h"
#include "merge/merge.h"
#include "xlsxwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kBooks = 500;
constexpr int kRows = 100;
constexpr int kColumns = 12;

// Twelve header labels, one per column; the generators index them with c < kColumns, so the list
// must be at least kColumns long. They also serve as the expected labels for checkWorkbooks and
// the Merger below.
const QStringList &labels()
{
    static const QStringList l = {"序号", "姓名", "部门", "岗位", "基本工资", "绩效", "补贴", "扣款",
                                  "实发", "电话", "入职日期", "备注"};
    return l;
}

// One data cell: numbers in the money columns and 序号, texts elsewhere.
sheets::Value cell(int book, int r, int c)
{
    // Column 0 holds the row number 1..kRows. Columns 4-8 hold amounts; for example, book 1, r 1,
    // c 4 gives 1000 + (37 + 11 + 20) % 9000 + 0.25 = 1068.25. Column 9 is "138" plus eight
    // zero-padded digits, so book 2, r 5 gives "13800002005". Column 10 is date-like text, so r 14
    // gives "2024-06-14". The other columns draw from 40 values each, so their texts repeat.
    switch (c) {
    case 0:
        return sheets::Value(double(r + 1));
    case 4: case 5: case 6: case 7: case 8:
        return sheets::Value(1000.0 + (book * 37 + r * 11 + c * 5) % 9000 + (r % 4) * 0.25);
    case 9:
        return sheets::Value(QStringLiteral("138%1").arg((book * 1000 + r) % 100000000, 8, 10, QLatin1Char('0')));
    case 10:
        return sheets::Value(QStringLiteral("20%1-0%2-1%3").arg(10 + r % 15).arg(1 + r % 9).arg(r % 10));
    default:
        return sheets::Value(QStringLiteral("%1-%2").arg(labels()[c]).arg((book + r * 3 + c) % 40));
    }
}

// Row 0 is the header and row i holds data row i - 1. The row is cleared first so it holds only
// this row's cells, whatever it held before.
void generateXlsx(const QString &path, int book)
{
    sheets::writeXlsx(path, kRows + 1, [book](size_t i, sheets::Row &out) {
        out.clear();
        for (int c = 0; c < kColumns; ++c) {
            if (i == 0)
                out.emplace_back(labels()[c]);
            else
                out.push_back(cell(book, static_cast<int>(i) - 1, c));
        }
    });
}

// BIFF8 records, as bench_io writes them.
void record(std::string &s, unsigned id, const std::string &body)
{
    // The header is a 2-byte little-endian id followed by a 2-byte length. Only 16 bits of the
    // length are stored, which is why the SST size check below keeps bodies to one record.
    const unsigned len = static_cast<unsigned>(body.size());
    s += char(id & 0xFF);
    s += char(id >> 8);
    s += char(len & 0xFF);
    s += char(len >> 8);
    s += body;
}
// Little-endian encoders. u32 is the low half followed by the high half; f64 copies the double's
// bytes as the host stores them.
std::string u16(unsigned v) { return {char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string u32(unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); }
std::string f64(double d) { std::string s(8, '\0'); std::memcpy(&s[0], &d, 8); return s; }
// BOF body: 0x0600 marks BIFF8, and `type` is 0x0005 for the globals or 0x0010 for a worksheet, as
// the callers pass it.
std::string bof(unsigned type) { return u16(0x0600) + u16(type) + u16(0x0DBB) + u16(0x07CC) + u32(0) + u32(0x0006); }

// An SST string: 8-bit when every character fits, else UTF-16.
std::string sstString(const QString &s)
{
    // The flag byte after the count is 0 when every character is below 0x100, giving one byte per
    // character, and 1 otherwise, giving two. For example, "A-3" takes 2 + 1 + 3 bytes and "姓名"
    // takes 2 + 1 + 4.
    bool narrow = true;
    for (const QChar ch : s)
        narrow = narrow && ch.unicode() < 0x100;
    // The count is in UTF-16 units, not bytes.
    std::string out = u16(static_cast<unsigned>(s.size())) + char(narrow ? 0 : 1);
    for (const QChar ch : s) {
        if (narrow)
            out += char(ch.unicode());
        else
            out += u16(ch.unicode());
    }
    return out;
}

// The sheet substream is built first because its cells need the shared-string indices; the globals
// with the SST come after it and are then patched with the sheet's offset.
bool generateXls(const QString &path, int book)
{
    QStringList strings;
    std::string sheet;
    record(sheet, 0x0809, bof(0x0010));
    for (int r = 0; r <= kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const sheets::Value v = r == 0 ? sheets::Value(labels()[c]) : cell(book, r - 1, c);
            // Row, column, then XF index 15, the last of the sixteen XF records written into the
            // globals.
            const std::string at = u16(static_cast<unsigned>(r)) + u16(static_cast<unsigned>(c)) + u16(15);
            if (v.isText()) {
                // A repeated text reuses its first index, so the strings list holds each text
                // once, in index order.
                int index = static_cast<int>(strings.indexOf(v.text()));
                if (index < 0) {
                    index = strings.size();
                    strings << v.text();
                }
                record(sheet, 0x00FD, at + u32(static_cast<unsigned>(index)));
            } else {
                record(sheet, 0x0203, at + f64(v.number()));
            }
        }
    }
    record(sheet, 0x000A, "");

    // After the two counts, the strings follow in the order they were indexed, so index i in a
    // LABELSST record refers to the i-th string.
    std::string sst = u32(static_cast<unsigned>((kRows + 1) * kColumns)) + u32(static_cast<unsigned>(strings.size()));
    for (const QString &s : strings)
        sst += sstString(s);
    // 8224 bytes is the largest body one BIFF8 record holds; a false return makes generateFolder
    // fail and main print its error.
    if (sst.size() > 8224) // one record, no CONTINUE: keep the strings few
        return false;

    std::string globals;
    // Globals order: BOF, CODEPAGE 1200 (UTF-16), 16 XF records, BOUNDSHEET, SST, then EOF.
    record(globals, 0x0809, bof(0x0005));
    record(globals, 0x0042, u16(1200));
    for (int i = 0; i < 16; ++i)
        record(globals, 0x00E0, u16(0) + u16(0) + u16(i < 15 ? 0xFFF5 : 0x0001) + std::string(14, '\0'));
    // The BOUNDSHEET start is remembered so its stream-offset field can be filled in once the
    // globals' full size is known.
    const size_t boundsheetAt = globals.size();
    // The offset placeholder comes first, then a visible worksheet, then the 8-bit name "Sheet1"
    // with its length of 6.
    record(globals, 0x0085, u32(0) + '\0' + '\0' + '\6' + '\0' + "Sheet1");
    record(globals, 0x00FC, sst);
    record(globals, 0x000A, "");
    // The +4 skips the record header to the offset field. The sheet substream begins right after
    // the globals in `stream`, so its offset is globals.size(), known only after EOF is appended.
    globals.replace(boundsheetAt + 4, 4, u32(static_cast<unsigned>(globals.size())));
    const std::string stream = globals + sheet;

    return cfbwriter::writeCompoundFile(path, {{QStringLiteral("Workbook"), QByteArray::fromStdString(stream)}});
}

// Reads every workbook of the folder and concatenates its data rows. With
// "xlrd" xlrd reads both formats (xlrd 1.2 still reads .xlsx); with
// "openpyxl" .xlsx goes through openpyxl (read-only mode, its fastest) and
// .xls through xlrd, as pandas.read_excel would do it.
const char *kPythonBaseline = R"(
import os, sys, time, xlrd
use_openpyxl = sys.argv[2] == 'openpyxl'
if use_openpyxl:
    import openpyxl
start = time.time()
rows = []
for root, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        ext = name.rsplit('.', 1)[-1].lower()
        if ext not in ('xls', 'xlsx', 'et'):
            continue
        path = os.path.join(root, name)
        if use_openpyxl and ext == 'xlsx':
            book = openpyxl.load_workbook(path, read_only=True)
            rows.extend(list(r) for r in book.worksheets[0].iter_rows(min_row=2, values_only=True))
            book.close()
        else:
            sheet = xlrd.open_workbook(path).sheet_by_index(0)
            for r in range(1, sheet.nrows):
                rows.append(sheet.row_values(r))
print(len(rows), time.time() - start)
)";

// Even book numbers become .xlsx files under xlsx/ and odd ones .xls files under xls/. The run
// stops at the first .xls whose strings overflow one SST record; the .xlsx result is not checked.
bool generateFolder(const QString &folder)
{
    QDir().mkpath(folder + QStringLiteral("/xlsx"));
    QDir().mkpath(folder + QStringLiteral("/xls"));
    for (int b = 0; b < kBooks; ++b) {
        if (b % 2 == 0)
            generateXlsx(QStringLiteral("%1/xlsx/book%2.xlsx").arg(folder).arg(b), b);
        else if (!generateXls(QStringLiteral("%1/xls/book%2.xls").arg(folder).arg(b), b))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    QElapsedTimer timer;
    timer.start();
    // The timer started above is never read on this path. The folder given here is not temporary
    // and stays on disk after the run.
    if (args.size() == 3 && args[1] == QLatin1String("--generate")) // a folder to profile by hand
        return generateFolder(args[2]) ? 0 : 1;
    const QString folder = dir.filePath(QStringLiteral("books"));
    if (!generateFolder(folder)) {
        std::printf("could not generate the .xls workbooks\n");
        return 1;
    }
    // Books 0, 2, ... are .xlsx files, so (kBooks + 1) / 2 of them; with 500 books that is 250 of
    // each kind.
    std::printf("%d workbooks (%d .xlsx, %d .xls) of %d data rows x %d columns, generated in %.2f s\n", kBooks,
                (kBooks + 1) / 2, kBooks / 2, kRows, kColumns, timer.nsecsElapsed() / 1e9);

    // Book 0 is always an .xlsx because 0 is even; its row 1 serves as the template's labels.
    const QString sample = QStringLiteral("%1/xlsx/book0.xlsx").arg(folder);
    const QString out = dir.filePath(QStringLiteral("merged.xlsx"));
    QProcess cli;
    timer.restart();
    cli.start(QStringLiteral(PELMIX_CLI),
              {QStringLiteral("merge"), QStringLiteral("--template"), sample, QStringLiteral("--label-row"),
               QStringLiteral("1"), QStringLiteral("--data-row"), QStringLiteral("2"), QStringLiteral("--folder"),
               folder, QStringLiteral("--out"), out});
    cli.waitForFinished(-1);
    const double cliSeconds = timer.nsecsElapsed() / 1e9;
    // The cli is the only child started so far and waitForFinished has reaped it, so ru_maxrss
    // (KiB on Linux) is its peak; dividing by 1024 gives MB.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    if (cli.exitCode() != 0) {
        std::printf("pelmix-cli merge failed (%d): %s\n", cli.exitCode(), cli.readAllStandardError().constData());
        return 1;
    }
    std::printf("pelmix-cli merge:               %7.3f s  peak %6.1f MB  %s", cliSeconds, children.ru_maxrss / 1024.0,
                cli.readAllStandardOutput().constData());

    // The same logic in this process on one thread, for the gain of the workers.
    timer.restart();
    const merge::LoadOptions options{1, 2, true, 8};
    QStringList books;
    // The folder walk and the name filter count toward the check time.
    for (const QString &f : core::walkFolder(folder)) {
        if (core::isWorkbookName(f))
            books << f;
    }
    std::vector<merge::CheckedWorkbook> list;
    // The 1 runs the check on one thread. The callback moves each result into `list`, which keeps
    // it for the merge step.
    merge::checkWorkbooks(books, labels(), options, 1, [&](merge::CheckedWorkbook &w) {
        list.push_back(std::move(w));
        return true;
    });
    const double checkSeconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    merge::Merger merger(labels(), false);
    for (const merge::CheckedWorkbook &w : list) {
        // Only workbooks that passed the check contribute rows, so rowCount can be smaller than
        // 500 x 100.
        if (w.mergeable())
            merger.add(w.table);
    }
    merger.write(dir.filePath(QStringLiteral("merged-one-thread.xlsx")));
    const double writeSeconds = timer.nsecsElapsed() / 1e9;
    std::printf("same logic, one thread:         %7.3f s  (check %.3f s, merge and write %.3f s, %zu rows)\n",
                checkSeconds + writeSeconds, checkSeconds, writeSeconds, merger.rowCount());

    for (const QString &reader : {QStringLiteral("xlrd"), QStringLiteral("openpyxl")}) {
        QProcess python;
        timer.restart();
        // With -c the script sees the folder as sys.argv[1] and the reader name as sys.argv[2].
        // The time measured here includes interpreter start-up and imports.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QString::fromUtf8(kPythonBaseline), folder, reader});
        python.waitForFinished(-1);
        // The script prints "rows seconds"; only the row count is shown, and the time is the one
        // measured here.
        const QByteArray py = python.readAllStandardOutput().trimmed();
        const QByteArray label = (QStringLiteral("python3 + ") + reader + QStringLiteral(", read only:")).toUtf8();
        // For example, 12.0 s against a cli time of 0.8 s prints 15.0x.
        if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0 && !py.isEmpty()) {
            const double pySeconds = timer.nsecsElapsed() / 1e9;
            std::printf("%-31s %7.3f s  (%s rows)  -> pelmix-cli %.1fx faster\n", label.constData(), pySeconds,
                        py.split(' ').value(0).constData(), pySeconds / cliSeconds);
        } else {
            // Usually the last line of the traceback, such as a missing-module error. With empty
            // stderr, split still yields one empty element, so last() is valid.
            const QList<QByteArray> lines = python.readAllStandardError().trimmed().split('\n');
            std::printf("%-31s not run (%s)\n", label.constData(), lines.last().constData());
        }
    }
    std::printf("target: >= 10x faster than reading each workbook with a common Python reader\n");
    return 0;
}
