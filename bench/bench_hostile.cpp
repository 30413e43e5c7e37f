// Hostile inputs against their time and memory: .xlsx files of a few
// megabytes whose parts inflate to gigabytes (a shared-string table of 429
// million empty strings, a workbook of 50 million tabs), a legitimate table
// of 1,000,000 strings of 1 KiB of which the sheet uses two, a sheet with one
// value at XFD1048576, and a 50 MB condition. Each runs through pelmix-cli in
// a child process; prints wall time, peak memory and the answer. Asserts
// nothing. An argument names another pelmix-cli to measure (an older build).
#include <zip.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds each hostile workbook as a streamed zip, so the gigabyte parts are never held whole in
// memory. `repeated` and `fixed` yield Stream objects whose `next` callback produces XML about a
// megabyte at a time. `streamSource` hands those bytes to libzip on demand, and `writeBook` ties
// up to five parts into one archive. `main` makes each case's file and runs the program on it
// through `run`, which forks, caps the child with an alarm and collects its rusage. It prints one
// row per case and removes the file; the cases run in order and share out.txt and out.txt.err,
// which each run truncates.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A part made piece by piece while libzip deflates it: `next` appends the
// following bytes to its argument and returns false at the end.
struct Stream
{
    // Called only when `buffer` is used up. It must append to the cleared buffer, and a false
    // return ends the part, though anything it appended in that same call is still sent.
    std::function<bool(std::string &)> next;
    // `buffer` holds the current piece and `at` counts how much of it libzip has already taken.
    // `done` keeps `next` from being called again after it has returned false.
    std::string buffer;
    size_t at = 0;
    bool done = false;
};

zip_int64_t streamSource(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *s = static_cast<Stream *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        return 0;
    // Fills up to `len` bytes across as many pieces as needed, so a read comes back short only at
    // the end of the part. Once the part is exhausted it returns 0, which libzip takes as end of
    // data.
    case ZIP_SOURCE_READ: {
        zip_uint64_t n = 0;
        while (n < len) {
            // Initially `at` and `size()` are both 0, so the first read fetches the head.
            if (s->at == s->buffer.size()) {
                s->buffer.clear();
                s->at = 0;
                if (s->done || !s->next(s->buffer)) {
                    s->done = true;
                    if (s->buffer.empty())
                        break;
                }
            }
            const size_t take = std::min<size_t>(len - n, s->buffer.size() - s->at);
            std::memcpy(static_cast<char *>(data) + n, s->buffer.data() + s->at, take);
            s->at += take;
            n += take;
        }
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    // Only the mtime is marked valid, so the part's size is not announced and libzip learns it by
    // reading.
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_MTIME;
        st->mtime = 0;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        // The two ints are the libzip error code and the system error code; no system code is
        // given here.
        static_cast<int *>(data)[0] = ZIP_ER_READ;
        static_cast<int *>(data)[1] = 0;
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The commands listed here are the ones this source answers; any other falls to the
        // default and fails with -1.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

/// `count` pieces: the head, then `piece(i)` for each i, then the tail.
Stream repeated(std::string head, long long count, std::function<std::string(long long)> piece, std::string tail)
{
    Stream s;
    // `i` is -1 before the head and afterwards the index of the next piece. `i == count` means the
    // tail is pending, and `count + 1` means everything is sent.
    long long i = -1;
    // Each call appends pieces until the buffer reaches 1 MiB, so memory stays near 1 MiB plus one
    // piece however large `count` is. The call that appends the tail returns true so it is sent,
    // and the next call appends nothing and returns false. With count 2 and small pieces, the
    // first call gives head, piece(0), piece(1) and tail and returns true, leaving i at 3; the
    // second call returns 3 < 2, false.
    s.next = [=](std::string &out) mutable {
        if (i == -1)
            out += head;
        // `std::max` moves `i` from -1 to 0 on the first call and leaves it unchanged afterwards.
        for (i = std::max(i, 0LL); i < count && out.size() < (1 << 20); ++i)
            out += piece(i);
        if (i == count) {
            out += tail;
            ++i;
            return true;
        }
        return i < count;
    };
    return s;
}

Stream fixed(std::string text)
{
    // A count of zero never calls `piece`, so nullptr is allowed here. The whole text goes out as
    // the head in one call, followed by the empty tail.
    return repeated(std::move(text), 0, nullptr, {});
}

std::string sheetXml(const std::string &cells)
{
    return "<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1\">" + cells + "</row></sheetData></worksheet>";
}

std::string workbookXml()
{
    return "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
           "</sheets></workbook>";
}

/// A workbook of one sheet; parts not given are the plain ones.
bool writeBook(const QString &path, Stream sheet, Stream strings, Stream workbook)
{
    Stream rels = fixed("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"" + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
                        "</Relationships>");
    Stream bookRels = fixed("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                            "<Relationship Id=\"rId2\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
                            "</Relationships>");
    // The streams are reached through pointers and read by libzip during `zip_close`. Every Stream
    // here, the by-value parameters included, must therefore stay alive until that call returns.
    std::vector<std::pair<const char *, Stream *>> parts = {
        {"_rels/.rels", &rels}, {"xl/workbook.xml", &workbook}, {"xl/_rels/workbook.xml.rels", &bookRels},
        {"xl/worksheets/sheet1.xml", &sheet}, {"xl/sharedStrings.xml", &strings}};
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (auto &[name, stream] : parts) {
        // A default-constructed Stream has no `next`, so its part is left out of the archive; the
        // tabs and grid cases pass {} for the shared strings this way.
        if (!stream->next)
            continue;
        zip_source_t *src = zip_source_function(z, streamSource, stream);
        const zip_int64_t index = src ? zip_file_add(z, name, src, 0) : -1;
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        // Level 1 is the fastest deflate level. The compression itself runs inside `zip_close`,
        // which pulls every part through `streamSource`.
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    }
    return zip_close(z) == 0;
}

std::string sharedRefs(long long a, long long b)
{
    return "<c r=\"A1\" t=\"s\"><v>" + std::to_string(a) + "</v></c><c r=\"B1\" t=\"s\"><v>" + std::to_string(b)
           + "</v></c>";
}

// The division rounds down to 429,496,729 entries. With "first" and "last" around them, the table
// holds kEmptyStrings + 2 strings.
constexpr long long kEmptyStrings = (2LL << 30) / 5; // <si/> is 5 bytes: 2 GiB

Stream emptyStrings()
{
    // Index 0 is "first", indices 1 to kEmptyStrings are empty, and kEmptyStrings + 1 is "last".
    return repeated("<sst xmlns=\"" + kMain + "\"><si><t>first</t></si>", kEmptyStrings,
                    [](long long) { return std::string("<si/>"); }, "<si><t>last</t></si></sst>");
}

// 1 KiB strings that differ and do not compress to nothing.
Stream kibStrings()
{
    // `pad` is 4096 characters drawn from a fixed linear congruential sequence with a fixed seed,
    // so every run writes the same bytes.
    std::string pad;
    unsigned x = 12345;
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245 + 12345;
        pad += alphabet[(x >> 16) % 62];
    }
    return repeated("<sst xmlns=\"" + kMain + "\">", 1'000'000,
                    [pad](long long i) {
                        char head[16];
                        std::snprintf(head, sizeof head, "%08lld", i);
                        // Each text is an eight-digit index followed by 1016 characters of pad,
                        // 1024 in all. The start offset i * 7919 % 3000 is at most 2999, and 2999
                        // + 1016 = 4015 < 4096, so `substr` always yields the full 1016. For i = 1
                        // the offset is 1919 and the text begins 00000001.
                        return "<si><t>" + std::string(head) + pad.substr(static_cast<size_t>(i * 7919 % 3000), 1016)
                               + "</t></si>";
                    },
                    "</sst>");
}

Stream manyTabs()
{
    // Every entry repeats the same name, sheetId and r:id. Each entry is 41 bytes, so the part
    // inflates to about 2.05 GB.
    return repeated("<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\"><sheets>", 50'000'000,
                    [](long long) { return std::string("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"); },
                    "</sheets></workbook>");
}

// Used both for the child's alarm and for the "stopped after" message.
constexpr unsigned kLimitSeconds = 180;

// `status` is the exit code, or -1 when the child did not exit normally, as when the alarm killed
// it. `firstLine` is the first line the child wrote, taken from stderr before stdout.
struct Outcome
{
    double seconds = 0;
    double cpuSeconds = 0; // user and system: less swayed by a busy machine than the wall time
    // This is the child's `ru_maxrss`, which Linux reports in KiB.
    long peakKiB = 0;
    int status = -1;
    std::string firstLine;
};

// Runs the program with its output to a file, stdin from `input` (or none).
Outcome run(const QString &program, const QStringList &args, const QString &input, const QString &output)
{
    std::fflush(stdout); // or the child prints what this process has buffered
    QElapsedTimer t;
    t.start();
    // Forking directly lets `wait4` return the rusage of exactly this one child.
    const pid_t pid = fork();
    if (pid == 0) {
        // A pending alarm survives `execv`, so a child still running after kLimitSeconds is killed
        // by SIGALRM and its status becomes -1.
        alarm(kLimitSeconds); // an older build may take minutes
        // With no input file the child keeps this process's stdin.
        if (!input.isEmpty())
            std::freopen(QFile::encodeName(input).constData(), "rb", stdin);
        std::freopen(QFile::encodeName(output).constData(), "wb", stdout);
        std::freopen(QFile::encodeName(output + QStringLiteral(".err")).constData(), "wb", stderr);
        // `words` owns the byte arrays, so the char pointers in `argv` stay valid up to `execv`.
        // `execv` takes the program as a path and does not search PATH.
        std::vector<QByteArray> words{QFile::encodeName(program)};
        for (const QString &a : args)
            words.push_back(a.toUtf8());
        std::vector<char *> argv;
        for (QByteArray &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if `execv` failed. `_exit` skips the atexit handlers and the stdio flushing
        // copied from the parent, and 127 becomes the exit code.
        _exit(127);
    }
    Outcome o;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    o.seconds = t.nsecsElapsed() / 1e9;
    o.peakKiB = usage.ru_maxrss;
    // Seconds and microseconds are summed separately. For example, 1 s 600000 µs of user time plus
    // 0 s 500000 µs of system time gives 1 + 1.1 = 2.1 s.
    o.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // stderr is read first, and stdout only when stderr gave no line, so an error message wins
    // over normal output. `readLine(200)` takes at most 199 bytes.
    for (const QString &file : {output + QStringLiteral(".err"), output}) {
        QFile f(file);
        if (o.firstLine.empty() && f.open(QIODevice::ReadOnly))
            o.firstLine = f.readLine(200).trimmed().toStdString();
    }
    return o;
}

} // namespace

// The first argument, if given, replaces the program built in as PELMIX_CLI. The temporary
// directory and everything left in it are removed when `main` returns.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString cli = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PELMIX_CLI);
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };

    struct Case
    {
        const char *name;
        QString file; // made for the case, removed after it
        QStringList args;
        QString input;
        // `make` writes the case's file and returns false when it could not, in which case the
        // case is reported and skipped.
        std::function<bool()> make;
    };
    const std::vector<Case> cases = {
        {"2 GiB of <si/>, cells use 0 and 1", path("si-low.xlsx"), {QStringLiteral("raw"), path("si-low.xlsx")}, {},
         [&] { return writeBook(path("si-low.xlsx"), fixed(sheetXml(sharedRefs(0, 1))), emptyStrings(), fixed(workbookXml())); }},
        {"2 GiB of <si/>, a cell uses the last", path("si-high.xlsx"), {QStringLiteral("raw"), path("si-high.xlsx")}, {},
         [&] {
             // kEmptyStrings + 1, that is 429,496,730, is the index of "last", the final entry of
             // the table.
             return writeBook(path("si-high.xlsx"), fixed(sheetXml(sharedRefs(0, kEmptyStrings + 1))), emptyStrings(),
                              fixed(workbookXml()));
         }},
        {"50,000,000 tabs", path("tabs.xlsx"), {QStringLiteral("raw"), path("tabs.xlsx")}, {},
         [&] { return writeBook(path("tabs.xlsx"), fixed(sheetXml("<c r=\"A1\"><v>1</v></c>")), {}, manyTabs()); }},
        {"1,000,000 strings of 1 KiB, cells use the first and last", path("kib.xlsx"), {QStringLiteral("raw"), path("kib.xlsx")}, {},
         [&] { return writeBook(path("kib.xlsx"), fixed(sheetXml(sharedRefs(0, 999'999))), kibStrings(), fixed(workbookXml())); }},
        {"one value at XFD1048576", path("grid.xlsx"), {QStringLiteral("raw"), path("grid.xlsx")}, {},
         [&] {
             // Row 1048576 and column XFD are the last row and column of the .xlsx grid; the
             // single cell sits there with nothing before it.
             return writeBook(path("grid.xlsx"),
                              fixed("<worksheet xmlns=\"" + kMain + "\"><sheetData><row r=\"1048576\">"
                                    "<c r=\"XFD1048576\"><v>1</v></c></row></sheetData></worksheet>"),
                              {}, fixed(workbookXml()));
         }},
        {"50 MB condition 1+1+... (eval --jsonl)", path("expr.jsonl"), {QStringLiteral("eval"), QStringLiteral("--jsonl")}, path("expr.jsonl"),
         [&] {
             QFile f(path("expr.jsonl"));
             if (!f.open(QIODevice::WriteOnly))
                 return false;
             // 25,000,000 copies of "1+" and a final 1 make 50,000,001 characters in one quoted
             // JSON line, which `eval --jsonl` reads from stdin.
             f.write("\"" + QByteArray("1+").repeated(25'000'000) + "1\"\n");
             return true;
         }},
    };

    std::printf("pelmix-cli: %s\n", qPrintable(cli));
    std::printf("%-56s %7s %7s %9s %5s  %s\n", "input", "wall s", "cpu s", "peak MB", "exit", "answer");
    for (const Case &c : cases) {
        if (!c.make()) {
            std::printf("%-56s could not be made\n", c.name);
            continue;
        }
        const Outcome o = run(cli, c.args, c.input, path("out.txt"));
        // Keeps the first 90 bytes. When they start with "error: " and contain a full-width colon,
        // the text between the two is cut to an ellipsis: "error: abc：def" becomes "error: …：def".
        std::string answer = o.firstLine.substr(0, 90);
        const size_t colon = answer.find("：");
        if (colon != std::string::npos && answer.rfind("error: ", 0) == 0)
            answer = "error: …" + answer.substr(colon);
        // -1 covers any death by signal, the alarm included.
        if (o.status < 0)
            answer = "(stopped after " + std::to_string(kLimitSeconds) + " s)";
        // `peakKiB / 1024` gives the MB column; for example, 204800 KiB shows as 200.0.
        std::printf("%-56s %7.2f %7.2f %9.1f %5d  %s\n", c.name, o.seconds, o.cpuSeconds, o.peakKiB / 1024.0, o.status,
                    answer.c_str());
        std::fflush(stdout);
        // Removing the file before the next case keeps at most one case's archive on disk.
        QFile::remove(c.file);
    }
    return 0;
}
