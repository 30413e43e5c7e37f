// Reader of binary Excel workbooks: BIFF5/BIFF8 in an OLE2 container (.xls,
// WPS .et) and bare BIFF2-4 worksheet files.
//
// The whole workbook stream is read into memory once; the globals (strings,
// formats, sheet list) are parsed on open and each sheet is parsed from its
// offset on demand. Every length and offset comes from the file, so every one
// is checked against the bytes actually present: a damaged or fuzzed file gives
// a ReadError, never a crash, and no allocation is sized by a count field.

#include "xlsreader.h"

#include "bytes.h"
#include "cfb.h"
#include "dates.h"

#include <QFile>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace sheets::xls {

namespace {

enum RecordId : quint16 {
    kInteger2 = 0x0002,
    kNumber2 = 0x0003,
    kLabel2 = 0x0004,
    kBoolErr2 = 0x0005,
    kFormula2 = 0x0006,
    kString2 = 0x0007,
    kEof = 0x000A,
    kFormat2 = 0x001E,
    kDateMode = 0x0022,
    kFilePass = 0x002F,
    kContinue = 0x003C,
    kCodePage = 0x0042,
    kXf2 = 0x0043,
    kIxfe2 = 0x0044,
    kBoundSheet = 0x0085,
    kSheetHdr = 0x008F,
    kMulRk = 0x00BD,
    kRString = 0x00D6,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kNumber = 0x0203,
    kLabel = 0x0204,
    kBoolErr = 0x0205,
    kFormula3 = 0x0206,
    kString = 0x0207,
    kXf3 = 0x0243,
    kRk = 0x027E,
    kFormula4 = 0x0406,
    kFormat = 0x041E,
    kXf4 = 0x0443,
};

// Substream types in a BOF record.
constexpr quint16 kBofGlobals = 0x0005;
constexpr quint16 kBofWorksheet = 0x0010;
constexpr quint16 kBofChart = 0x0020;
constexpr quint16 kBofMacroSheet = 0x0040;
constexpr quint16 kBofWorkspace = 0x0100;

// Sheet stores each row densely up to its last cell. An .xls written by Excel
// has at most 256 columns, so its rows never hold more than 256 slots per cell
// record; a damaged file that puts one cell in the last column (XFD) of every
// row would take gigabytes. Beyond a little slack, that is refused.
constexpr size_t kDenseSlack = size_t(1) << 20;
constexpr size_t kDenseSlotsPerCell = 256;

bool isBofId(quint16 id)
{
    return id == 0x0009 || id == 0x0209 || id == 0x0409 || id == 0x0809;
}

inline quint16 u16(const uchar *p) { return quint16(p[0] | (p[1] << 8)); }
inline quint32 u32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
inline double f64(const uchar *p) { return qFromLittleEndian<double>(p); }

// Failures inside the parser; open() and readSheet() add the file name.
struct Damaged
{
    QString detail;
};
struct Encrypted
{
};
struct TooLarge
{
};

[[noreturn]] void damaged(const QString &detail) { throw Damaged{detail}; }

QString textTooShort() { return QStringLiteral("记录 0x%1 的长度不足"); }

struct Record
{
    quint16 id = 0;
    quint32 size = 0;
    const uchar *data = nullptr;
};

// Walks the records of a stream from a position. A header or body that runs
// past the end of the stream is damage, never a short read.
class Records
{
public:
    Records(const Bytes &stream, size_t pos) : m_data(stream.data()), m_size(stream.size()), m_pos(pos)
    {
        if (m_pos > m_size)
            damaged(QStringLiteral("工作表位置超出数据流"));
    }

    bool next(Record &r)
    {
        if (m_pos >= m_size)
            return false;
        if (m_size - m_pos < 4)
            damaged(QStringLiteral("数据流末尾有不完整的记录"));
        const uchar *h = m_data + m_pos;
        r.id = u16(h);
        r.size = u16(h + 2);
        if (m_size - m_pos - 4 < r.size)
            damaged(QStringLiteral("记录 0x%1 超出数据流末尾").arg(r.id, 4, 16, QLatin1Char('0')));
        r.data = h + 4;
        m_pos += 4 + r.size;
        return true;
    }

    size_t position() const { return m_pos; }
    void seek(size_t pos) { m_pos = pos; }

    /// The id of the next record, or 0xFFFF at the end of the stream.
    quint16 peekId() const { return m_size - m_pos >= 4 ? u16(m_data + m_pos) : 0xFFFF; }

private:
    const uchar *m_data;
    size_t m_size;
    size_t m_pos;
};

// A record's body followed by its CONTINUE records, read as one byte
// sequence. Only character data notices the seams: a string that goes on in
// the next piece starts that piece with a fresh flags byte.
class Pieces
{
public:
    void add(const uchar *p, size_t n) { m_pieces.push_back({p, n}); }

    /// Appends the CONTINUE records that follow to the pieces.
    void addContinues(Records &records)
    {
        Record r;
        while (records.peekId() == kContinue && records.next(r))
            add(r.data, r.size);
    }

    size_t totalSize() const
    {
        size_t n = 0;
        for (const auto &p : m_pieces)
            n += p.size;
        return n;
    }

    quint8 u8()
    {
        uchar b;
        bytes(&b, 1);
        return b;
    }
    quint16 u16v()
    {
        uchar b[2];
        bytes(b, 2);
        return u16(b);
    }
    quint32 u32v()
    {
        uchar b[4];
        bytes(b, 4);
        return u32(b);
    }

    void skip(size_t n)
    {
        while (n > 0) {
            ensureData();
            const size_t take = std::min(n, avail());
            m_pos += take;
            n -= take;
        }
    }

    /// `count` characters, 8-bit (the low bytes of UTF-16) or UTF-16 as
    /// `wide` says; each further piece starts with its own flags byte.
    QString chars(size_t count, bool wide)
    {
        QString s;
        size_t left = count;
        while (left > 0) {
            if (avail() == 0) {
                nextPiece();
                wide = takeFlags();
                continue;
            }
            const size_t n = std::min(left, wide ? avail() / 2 : avail());
            if (n == 0) // a lone byte of a UTF-16 character at the seam
                damaged(QStringLiteral("字符串在续记录处断开"));
            if (n == count) { // the usual case: the whole string in one piece
                s = decode(cur(), n, wide);
            } else {
                s += decode(cur(), n, wide);
            }
            m_pos += wide ? n * 2 : n;
            left -= n;
        }
        return s;
    }

    /// `count` raw bytes (8-bit text of BIFF5 and earlier runs straight on).
    QByteArray raw(size_t count)
    {
        QByteArray b;
        while (count > 0) {
            ensureData();
            const size_t take = std::min(count, avail());
            b.append(reinterpret_cast<const char *>(cur()), static_cast<int>(take));
            m_pos += take;
            count -= take;
        }
        return b;
    }

    static QString decode(const uchar *p, size_t n, bool wide)
    {
        if (!wide)
            return QString::fromLatin1(reinterpret_cast<const char *>(p), static_cast<int>(n));
        QString s(static_cast<int>(n), Qt::Uninitialized);
        std::memcpy(s.data(), p, n * 2);
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        for (QChar &c : s)
            c = QChar(qFromLittleEndian<quint16>(c.unicode()));
#endif
        return s;
    }

private:
    struct Piece
    {
        const uchar *data;
        size_t size;
    };

    size_t avail() const { return m_index < m_pieces.size() ? m_pieces[m_index].size - m_pos : 0; }
    const uchar *cur() const { return m_pieces[m_index].data + m_pos; }

    void nextPiece()
    {
        do {
            if (m_index < m_pieces.size())
                ++m_index;
            m_pos = 0;
            if (m_index >= m_pieces.size())
                damaged(QStringLiteral("字符串数据不完整"));
        } while (m_pieces[m_index].size == 0);
    }
    bool takeFlags()
    {
        const bool wide = cur()[0] & 0x01;
        ++m_pos;
        return wide;
    }
    void ensureData()
    {
        while (avail() == 0)
            nextPiece();
    }
    void bytes(uchar *out, size_t n)
    {
        while (n > 0) {
            ensureData();
            const size_t take = std::min(n, avail());
            std::memcpy(out, cur(), take);
            out += take;
            m_pos += take;
            n -= take;
        }
    }

    std::vector<Piece> m_pieces;
    size_t m_index = 0;
    size_t m_pos = 0;
};

QTextCodec *codecNamed(const char *name) { return QTextCodec::codecForName(name); }

// The 8-bit code page of BIFF5 and earlier text. Null means Latin-1, which is
// what a workbook without a CODEPAGE record is read as.
QTextCodec *codecForCodePage(int cp)
{
    switch (cp) {
    case 367:   // US-ASCII
    case 1200:  // UTF-16: the BIFF8 marker, meaningless for 8-bit text
        return nullptr;
    case 874:
        return codecNamed("windows-874");
    case 932:
    case 10001:
        return codecNamed("Shift_JIS");
    case 936:
        return codecNamed("GBK");
    case 949:
    case 10003:
        return codecNamed("windows-949");
    case 950:
    case 10002:
        return codecNamed("Big5");
    case 10000:
    case 32768:
        return codecNamed("macintosh");
    case 10006:
        return codecNamed("x-mac-greek");
    case 10007:
        return codecNamed("x-mac-cyrillic");
    case 10008:
        return codecNamed("GB2312");
    case 10029:
        return codecNamed("x-mac-centraleurroman");
    case 10081:
        return codecNamed("x-mac-turkish");
    case 32769:
        return codecNamed("windows-1252");
    default:
        break;
    }
    QTextCodec *codec = nullptr;
    if (cp >= 1250 && cp <= 1258)
        codec = codecNamed(QByteArray("windows-" + QByteArray::number(cp)).constData());
    else if (cp >= 437 && cp <= 869)
        codec = codecNamed(QByteArray("IBM" + QByteArray::number(cp)).constData());
    else if (cp > 0)
        codec = codecNamed(QByteArray("cp" + QByteArray::number(cp)).constData());
    // An unknown code page is most likely a Western one.
    return codec ? codec : codecNamed("windows-1252");
}

QString errorText(quint8 code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    case 0x2B: return QStringLiteral("#GETTING_DATA");
    default: return QStringLiteral("#ERR%1").arg(code);
    }
}

RawCell boolCell(quint8 v)
{
    return RawCell::make(RawCell::Type::Boolean, v ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
}

double rkValue(quint32 rk)
{
    double d;
    if (rk & 0x02) {
        d = static_cast<double>(static_cast<qint32>(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    // Divide, not multiply by 0.01: only the division gives the stored value
    // back bit for bit.
    return (rk & 0x01) ? d / 100.0 : d;
}

// BIFF version of a BOF record: 2, 3, 4, 5 (also Excel 95) or 8; 0 if unknown.
int bofVersion(const Record &r)
{
    switch (r.id) {
    case 0x0009: return 2;
    case 0x0209: return 3;
    case 0x0409: return 4;
    default: break;
    }
    if (r.size < 2)
        return 0;
    switch (u16(r.data)) {
    case 0x0600: return 8;
    case 0x0500: return 5;
    case 0x0400: return 4;
    case 0x0300: return 3;
    case 0x0000:
    case 0x0007:
    case 0x0200: return 2;
    default: return 0;
    }
}

quint16 bofType(const Record &r) { return r.size >= 4 ? u16(r.data + 2) : kBofWorksheet; }

// Built-in number format ids that exist without a FORMAT record (BIFF5 on).
bool isKnownBuiltinFormat(int id) { return id <= 22 || (id >= 27 && id <= 62) || (id >= 67 && id <= 81); }

// What the workbook says about reading its cells: version, text encoding,
// date system, the shared strings and which XF indexes format dates.
// Bare BIFF2-4 files carry these records in the sheet itself.
struct Globals
{
    int version = 8;
    QTextCodec *codec = nullptr;
    bool date1904 = false;
    std::vector<QString> sst;

    std::unordered_map<int, bool> formatIsDate;
    int formatCount = 0;           // BIFF2-4 number formats by position
    std::vector<quint16> xfFormat; // the number format of each XF
    std::vector<quint8> xfIsDate;
    bool xfDirty = false;

    QString text8(const uchar *p, size_t n) const
    {
        const char *c = reinterpret_cast<const char *>(p);
        return codec ? codec->toUnicode(c, static_cast<int>(n)) : QString::fromLatin1(c, static_cast<int>(n));
    }

    bool formatDate(int key) const
    {
        const auto it = formatIsDate.find(key);
        if (it != formatIsDate.end())
            return it->second;
        return version >= 5 && isBuiltinDateFormat(key);
    }

    void addFormat(int key, const QString &code)
    {
        formatIsDate[key] = isDateFormatCode(code);
        xfDirty = true;
    }

    void addXf(int key)
    {
        // A format that is not known when its XF appears stays "General",
        // as the corpus's reference dumps read such files.
        const bool known = formatIsDate.count(key) || (version >= 5 && isKnownBuiltinFormat(key));
        xfFormat.push_back(static_cast<quint16>(known ? key : 0));
        xfDirty = true;
    }

    bool xfDate(size_t xf)
    {
        if (xfDirty) {
            xfIsDate.resize(xfFormat.size());
            for (size_t i = 0; i < xfFormat.size(); ++i)
                xfIsDate[i] = formatDate(xfFormat[i]);
            xfDirty = false;
        }
        return xf < xfIsDate.size() && xfIsDate[xf];
    }

    // FORMAT record: BIFF2-4 number their formats by position, later
    // versions store the id. 0x001E always has the short BIFF2-3 layout.
    void handleFormat(const Record &r)
    {
        int key;
        QString code;
        if (r.id == kFormat2 || version <= 4) {
            key = formatCount;
            const size_t at = (r.id == kFormat2 || version <= 3) ? 0 : 2;
            if (r.size < at + 1)
                return;
            const size_t n = std::min<size_t>(r.data[at], r.size - at - 1);
            code = text8(r.data + at + 1, n);
        } else {
            if (r.size < 3)
                return;
            key = u16(r.data);
            code = version >= 8 ? unicodeInRecord(r, 2, 2) : text8Counted(r, 2, 1);
        }
        ++formatCount;
        addFormat(key, code);
    }

    void handleXf(const Record &r)
    {
        if (r.id == kXf2) {
            if (r.size >= 3)
                addXf(r.data[2] & 0x3F);
        } else if (r.id == kXf3 || r.id == kXf4) {
            if (r.size >= 2)
                addXf(r.data[1]);
        } else if (r.size >= 4) {
            addXf(u16(r.data + 2));
        }
    }

    void handleCodePage(const Record &r)
    {
        if (r.size >= 2)
            codec = codecForCodePage(u16(r.data));
    }

    void handleDateMode(const Record &r)
    {
        if (r.size >= 2)
            date1904 = u16(r.data) != 0;
    }

    /// A BIFF8 string inside one record at `at`, its length in `lenBytes`
    /// bytes; cut short at the record's end (names and formats only).
    static QString unicodeInRecord(const Record &r, size_t at, int lenBytes)
    {
        if (r.size < at + lenBytes)
            return QString();
        size_t count = lenBytes == 1 ? r.data[at] : u16(r.data + at);
        at += lenBytes;
        if (count == 0 || at >= r.size)
            return QString();
        const quint8 flags = r.data[at++];
        if (flags & 0x08)
            at += 2;
        if (flags & 0x04)
            at += 4;
        if (at > r.size)
            return QString();
        const bool wide = flags & 0x01;
        count = std::min(count, (r.size - at) / (wide ? 2 : 1));
        return Pieces::decode(r.data + at, count, wide);
    }

    /// 8-bit text inside one record at `at`, its byte count in `lenBytes` bytes.
    QString text8Counted(const Record &r, size_t at, int lenBytes) const
    {
        if (r.size < at + lenBytes)
            return QString();
        size_t count = lenBytes == 1 ? r.data[at] : u16(r.data + at);
        at += lenBytes;
        count = std::min(count, r.size - at);
        return text8(r.data + at, count);
    }
};

struct SheetEntry
{
    QString name;
    quint32 offset = 0;
    quint8 type = 0; // 0 worksheet or dialog, 1 macro sheet, 2 chart, 6 VBA module
};

// Parses one worksheet substream into a Sheet.
class SheetParser
{
public:
    SheetParser(Globals &g, bool ownFormats) : m_g(g), m_ownFormats(ownFormats) {}

    Sheet parse(Records &records)
    {
        Record r;
        int depth = 0;
        while (records.next(r)) {
            if (depth > 0) {
                // An embedded chart (or other substream) inside the sheet.
                if (isBofId(r.id))
                    ++depth;
                else if (r.id == kEof)
                    --depth;
                continue;
            }
            if (r.id == kEof) {
                flushRow();
                m_sheet.finish();
                return std::move(m_sheet);
            }
            if (isBofId(r.id)) {
                depth = 1;
                continue;
            }
            record(r, records);
        }
        damaged(QStringLiteral("工作表缺少结束记录"));
    }

private:
    void need(const Record &r, size_t n)
    {
        if (r.size < n)
            damaged(textTooShort().arg(r.id, 4, 16, QLatin1Char('0')));
    }

    // Cells of one row are collected and stored together, the last column
    // first: the row is then sized once, without the slack of growing it
    // cell by cell.
    void put(int row, int col, RawCell &&cell)
    {
        m_pendingString = false;
        if (row != m_row || m_rowCells.size() >= kRowBatch)
            flushRow();
        if (!cell.hasValue()) {
            if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxColumns)
                damaged(QStringLiteral("单元格位置超出工作表范围"));
            return;
        }
        m_row = row;
        m_rowCells.push_back({col, std::move(cell)});
    }

    void flushRow()
    {
        if (m_rowCells.empty())
            return;
        size_t last = 0;
        for (size_t i = 1; i < m_rowCells.size(); ++i)
            if (m_rowCells[i].col >= m_rowCells[last].col)
                last = i;
        const int lastCol = m_rowCells[last].col;
        store(m_row, lastCol, std::move(m_rowCells[last].cell));
        // Earlier cells at the last column were overwritten by that one.
        for (auto &c : m_rowCells)
            if (c.col != lastCol)
                store(m_row, c.col, std::move(c.cell));
        m_rowCells.clear();
    }

    void store(int row, int col, RawCell &&cell)
    {
        const size_t before = row < m_sheet.rowCount() ? m_sheet.row(row).size() : 0;
        if (!m_sheet.set(row, col, std::move(cell))) {
            if (m_sheet.overBudget())
                throw TooLarge{};
            damaged(QStringLiteral("单元格位置超出工作表范围"));
        }
        ++m_cells;
        if (static_cast<size_t>(col) >= before) {
            m_dense += m_sheet.row(row).size() - before;
            if (m_dense > kDenseSlack + kDenseSlotsPerCell * m_cells)
                throw TooLarge{};
        }
    }

    void putNumber(int row, int col, size_t xf, double d)
    {
        if (m_g.xfDate(xf))
            putDateOrNumber(row, col, d);
        else
            put(row, col, RawCell::makeNumber(d));
    }

    void putDateOrNumber(int row, int col, double d)
    {
        if (auto iso = serialToIso(d, m_g.date1904))
            put(row, col, RawCell::make(RawCell::Type::Date, std::move(*iso)));
        else
            put(row, col, RawCell::makeNumber(d));
    }

    // BIFF2 cells carry three attribute bytes instead of an XF index: the
    // XF in the low six bits of the first (63: see the last IXFE record), or,
    // in files without XF records, the number format in the second.
    void putNumber2(int row, int col, const uchar *attr, double d)
    {
        if (m_g.xfFormat.empty()) {
            if (m_g.formatDate(attr[1] & 0x3F))
                putDateOrNumber(row, col, d);
            else
                put(row, col, RawCell::makeNumber(d));
            return;
        }
        size_t xf = attr[0] & 0x3F;
        if (xf == 0x3F)
            xf = m_ixfe;
        putNumber(row, col, xf, d);
    }

    QString label8(const Record &r, size_t at, int lenBytes)
    {
        need(r, at + lenBytes);
        const size_t count = lenBytes == 1 ? r.data[at] : u16(r.data + at);
        at += lenBytes;
        if (r.size - at < count)
            damaged(textTooShort().arg(r.id, 4, 16, QLatin1Char('0')));
        return m_g.text8(r.data + at, count);
    }

    QString label16(const Record &r, size_t at)
    {
        need(r, at + 2);
        const size_t count = u16(r.data + at);
        at += 2;
        if (count == 0)
            return QString();
        need(r, at + 1);
        const quint8 flags = r.data[at++];
        if (flags & 0x08)
            at += 2;
        if (flags & 0x04)
            at += 4;
        const size_t bytes = (flags & 0x01) ? count * 2 : count;
        if (r.size < at || r.size - at < bytes)
            damaged(textTooShort().arg(r.id, 4, 16, QLatin1Char('0')));
        return Pieces::decode(r.data + at, count, flags & 0x01);
    }

    void formula(const Record &r)
    {
        const bool biff2 = m_g.version <= 2 && r.id == kFormula2;
        const size_t at = biff2 ? 7 : 6; // the cached result
        need(r, at + 8);
        const int row = u16(r.data), col = u16(r.data + 2);
        const uchar *res = r.data + at;
        if (res[6] != 0xFF || res[7] != 0xFF) {
            const double d = f64(res);
            if (biff2)
                putNumber2(row, col, r.data + 4, d);
            else
                putNumber(row, col, u16(r.data + 4), d);
            return;
        }
        switch (res[0]) {
        case 0: // text, in the STRING record that follows
            put(row, col, RawCell());
            m_pendingString = true;
            m_pendingRow = row;
            m_pendingCol = col;
            break;
        case 1:
            put(row, col, boolCell(res[2]));
            break;
        case 2:
            put(row, col, RawCell::make(RawCell::Type::Error, errorText(res[2])));
            break;
        default: // 3: the empty text; anything else has no cached value
            put(row, col, RawCell());
            break;
        }
    }

    void stringResult(const Record &r, Records &records)
    {
        Pieces p;
        p.add(r.data, r.size);
        p.addContinues(records);
        if (!m_pendingString)
            return;
        m_pendingString = false;
        QString text;
        if (m_g.version >= 8) {
            const size_t count = p.u16v();
            if (count > 0 && p.totalSize() > 2) {
                const bool wide = p.u8() & 0x01;
                text = p.chars(count, wide);
            }
        } else {
            const size_t count = m_g.version <= 2 ? p.u8() : p.u16v();
            const QByteArray bytes = p.raw(count);
            text = m_g.text8(reinterpret_cast<const uchar *>(bytes.constData()), count);
        }
        put(m_pendingRow, m_pendingCol, RawCell::makeText(std::move(text)));
    }

    void record(const Record &r, Records &records)
    {
        const uchar *d = r.data;
        switch (r.id) {
        case kLabelSst: {
            need(r, 10);
            const quint32 index = u32(d + 6);
            if (index >= m_g.sst.size())
                damaged(QStringLiteral("共享字符串索引超出范围"));
            put(u16(d), u16(d + 2), RawCell::makeText(m_g.sst[index]));
            break;
        }
        case kNumber:
            need(r, 14);
            putNumber(u16(d), u16(d + 2), u16(d + 4), f64(d + 6));
            break;
        case kRk:
            need(r, 10);
            putNumber(u16(d), u16(d + 2), u16(d + 4), rkValue(u32(d + 6)));
            break;
        case kMulRk: {
            need(r, 12);
            const int row = u16(d);
            const int first = u16(d + 2);
            const size_t count = (r.size - 6) / 6;
            for (size_t i = 0; i < count; ++i) {
                const uchar *e = d + 4 + 6 * i;
                putNumber(row, first + static_cast<int>(i), u16(e), rkValue(u32(e + 2)));
            }
            break;
        }
        case kLabel:
        case kRString:
            need(r, 8);
            put(u16(d), u16(d + 2),
                RawCell::makeText(m_g.version >= 8 ? label16(r, 6) : label8(r, 6, 2)));
            break;
        case kBoolErr:
            need(r, 8);
            put(u16(d), u16(d + 2),
                d[7] ? RawCell::make(RawCell::Type::Error, errorText(d[6])) : boolCell(d[6]));
            break;
        case kFormula2:
        case kFormula3:
        case kFormula4:
            formula(r);
            break;
        case kString:
        case kString2:
            stringResult(r, records);
            break;
        default:
            if (m_ownFormats)
                oldRecord(r);
            break;
        }
    }

    // Records of bare BIFF2-4 worksheets, which carry their own formats.
    void oldRecord(const Record &r)
    {
        const uchar *d = r.data;
        switch (r.id) {
        case kNumber2:
            need(r, 15);
            putNumber2(u16(d), u16(d + 2), d + 4, f64(d + 7));
            break;
        case kInteger2:
            need(r, 9);
            putNumber2(u16(d), u16(d + 2), d + 4, u16(d + 7));
            break;
        case kLabel2:
            need(r, 8);
            put(u16(d), u16(d + 2), RawCell::makeText(label8(r, 7, 1)));
            break;
        case kBoolErr2:
            need(r, 9);
            put(u16(d), u16(d + 2),
                d[8] ? RawCell::make(RawCell::Type::Error, errorText(d[7])) : boolCell(d[7]));
            break;
        case kIxfe2:
            need(r, 2);
            m_ixfe = u16(d);
            break;
        case kFormat2:
        case kFormat:
            m_g.handleFormat(r);
            break;
        case kXf2:
        case kXf3:
        case kXf4:
            m_g.handleXf(r);
            break;
        case kCodePage:
            m_g.handleCodePage(r);
            break;
        case kDateMode:
            m_g.handleDateMode(r);
            break;
        case kFilePass:
            throw Encrypted{};
        default:
            break;
        }
    }

    struct RowCell
    {
        int col;
        RawCell cell;
    };
    static constexpr size_t kRowBatch = 4096;

    Globals &m_g;
    bool m_ownFormats;
    Sheet m_sheet;
    int m_row = -1;
    std::vector<RowCell> m_rowCells;
    size_t m_dense = 0; // slots of the dense rows
    size_t m_cells = 0; // cells with a value
    size_t m_ixfe = 0;
    bool m_pendingString = false;
    int m_pendingRow = 0;
    int m_pendingCol = 0;
};

// Shared strings: the SST record and its CONTINUE records.
std::vector<QString> readSst(Pieces &p)
{
    p.skip(4); // total count of uses
    const quint32 count = p.u32v();
    std::vector<QString> strings;
    // Every string takes at least three bytes; never trust the count alone.
    strings.reserve(std::min<size_t>(count, p.totalSize() / 3));
    for (quint32 i = 0; i < count; ++i) {
        const size_t chars = p.u16v();
        const quint8 flags = p.u8();
        const size_t runs = (flags & 0x08) ? p.u16v() : 0;
        const size_t phonetic = (flags & 0x04) ? p.u32v() : 0;
        strings.push_back(p.chars(chars, flags & 0x01));
        p.skip(runs * 4);
        p.skip(phonetic);
    }
    return strings;
}

class XlsWorkbook : public WorkbookReader
{
public:
    XlsWorkbook(QString path, Bytes stream, int streamVersion)
        : m_path(std::move(path)), m_stream(std::move(stream))
    {
        m_globals.version = streamVersion;
        guard([this] { parseGlobals(); });
    }

    int sheetCount() const override { return static_cast<int>(m_sheets.size()); }
    QString sheetName(int index) const override
    {
        return index >= 0 && index < sheetCount() ? m_sheets[static_cast<size_t>(index)].name : QString();
    }

    Sheet readSheet(int index) override
    {
        if (index < 0 || index >= sheetCount())
            throw ReadError(m_path, reason::noSuchSheet(index + 1, sheetCount()));
        Sheet sheet;
        guard([&] { sheet = parseSheet(m_sheets[static_cast<size_t>(index)]); });
        sheet.name = m_sheets[static_cast<size_t>(index)].name;
        return sheet;
    }

private:
    template<typename F>
    void guard(F &&f)
    {
        try {
            f();
        } catch (const Damaged &e) {
            throw ReadError(m_path, reason::damaged(e.detail));
        } catch (const Encrypted &) {
            throw ReadError(m_path, reason::encrypted());
        } catch (const TooLarge &) {
            throw ReadError(m_path, reason::tooLarge());
        } catch (const std::bad_alloc &) {
            throw ReadError(m_path, reason::tooLarge());
        }
    }

    void parseGlobals()
    {
        Records records(m_stream, 0);
        Record r;
        if (!records.next(r) || !isBofId(r.id))
            damaged(QStringLiteral("工作簿数据流不以 BOF 记录开头"));
        const int version = bofVersion(r);
        if (version != 0)
            m_globals.version = version;
        else if (m_globals.version == 0)
            m_globals.version = 8;
        const quint16 type = bofType(r);
        if (type == kBofWorkspace && m_globals.version <= 4) {
            parseWorkspace(records);
            return;
        }
        if (m_globals.version <= 4 || type != kBofGlobals) {
            // A single worksheet: its formats and cells are in one stream.
            m_layout = Layout::Worksheet;
            m_sheets.push_back({QStringLiteral("Sheet 1"), 0, 0});
            // Fail on open, not on read, when the sheet is encrypted.
            while (records.next(r)) {
                if (r.id == kFilePass)
                    throw Encrypted{};
                if (r.id == kEof)
                    break;
            }
            return;
        }

        while (records.next(r)) {
            switch (r.id) {
            case kFilePass:
                throw Encrypted{};
            case kEof:
                return;
            case kCodePage:
                m_globals.handleCodePage(r);
                break;
            case kDateMode:
                m_globals.handleDateMode(r);
                break;
            case kFormat:
            case kFormat2:
                m_globals.handleFormat(r);
                break;
            case kXf:
                m_globals.handleXf(r);
                break;
            case kBoundSheet:
                boundSheet(r);
                break;
            case kSst: {
                Pieces p;
                p.add(r.data, r.size);
                p.addContinues(records);
                m_globals.sst = readSst(p);
                break;
            }
            default:
                break;
            }
        }
        damaged(QStringLiteral("工作簿全局数据缺少结束记录"));
    }

    // An Excel 4.0 workbook: each sheet follows its SHEETHDR record, which
    // gives the sheet's name and length; each sheet has its own formats.
    void parseWorkspace(Records &records)
    {
        m_layout = Layout::Workspace;
        Record r;
        while (records.next(r)) {
            switch (r.id) {
            case kFilePass:
                throw Encrypted{};
            case kCodePage:
                m_globals.handleCodePage(r);
                break;
            case kDateMode:
                m_globals.handleDateMode(r);
                break;
            case kSheetHdr: {
                if (r.size < 5)
                    damaged(textTooShort().arg(r.id, 4, 16, QLatin1Char('0')));
                const size_t start = records.position();
                const size_t length = u32(r.data);
                if (length > m_stream.size() - start)
                    damaged(QStringLiteral("工作表长度超出数据流"));
                m_sheets.push_back({m_globals.text8Counted(r, 4, 1), static_cast<quint32>(start), 0});
                records.seek(start + length);
                break;
            }
            case kEof:
                return;
            default:
                break;
            }
        }
        damaged(QStringLiteral("工作簿全局数据缺少结束记录"));
    }

    void boundSheet(const Record &r)
    {
        if (r.size < 7)
            damaged(textTooShort().arg(r.id, 4, 16, QLatin1Char('0')));
        SheetEntry e;
        e.offset = u32(r.data);
        e.type = r.data[5];
        e.name = m_globals.version >= 8 ? Globals::unicodeInRecord(r, 6, 1)
                                        : m_globals.text8Counted(r, 6, 1);
        m_sheets.push_back(std::move(e));
    }

    Sheet parseSheet(const SheetEntry &entry)
    {
        if (m_layout != Layout::Workbook) {
            // Formats and XFs come with the sheet: start from fresh ones.
            Globals g;
            g.version = m_globals.version;
            g.codec = m_globals.codec;
            g.date1904 = m_globals.date1904;
            Records records(m_stream, entry.offset);
            Record bof;
            if (!records.next(bof) || !isBofId(bof.id))
                damaged(QStringLiteral("工作表位置处不是 BOF 记录"));
            if (m_layout == Layout::Workspace && bofType(bof) != kBofWorksheet)
                return Sheet();
            return SheetParser(g, true).parse(records);
        }
        if (entry.type != 0)
            return Sheet(); // chart, macro sheet or VBA module
        if (entry.offset >= m_stream.size())
            damaged(QStringLiteral("工作表位置超出数据流"));
        Records records(m_stream, entry.offset);
        Record bof;
        if (!records.next(bof) || !isBofId(bof.id))
            damaged(QStringLiteral("工作表位置处不是 BOF 记录"));
        const quint16 type = bofType(bof);
        if (type == kBofChart || type == kBofMacroSheet || type == 0x0006)
            return Sheet();
        return SheetParser(m_globals, false).parse(records);
    }

    QString m_path;
    Bytes m_stream;
    Globals m_globals;
    std::vector<SheetEntry> m_sheets;
    enum class Layout {
        Workbook,  // BIFF5/8 globals, then the sheets at BOUNDSHEET offsets
        Worksheet, // one BIFF2-4 worksheet, nothing else
        Workspace, // BIFF4 workbook: SHEETHDR, then each sheet
    };
    Layout m_layout = Layout::Workbook;
};

// The workbook stream of an OLE2 file and the BIFF version its name implies.
Bytes readOleStream(QFile &file, const QString &path, int &version)
{
    try {
        const cfb::CompoundFile ole(file);
        for (const cfb::Entry &e : ole.entries())
            if (e.name.compare(QLatin1String("EncryptedPackage"), Qt::CaseInsensitive) == 0)
                throw ReadError(path, reason::encrypted());
        const cfb::Entry *stream = ole.find(QStringLiteral("Workbook"));
        version = 8;
        if (!stream) {
            stream = ole.find(QStringLiteral("Book"));
            version = 5;
        }
        if (!stream)
            throw ReadError(path, reason::notWorkbook());
        return ole.read(*stream);
    } catch (const cfb::Damaged &e) {
        throw ReadError(path, reason::damaged(e.detail));
    }
}

} // namespace

bool isBareBiff(const QByteArray &head)
{
    if (head.size() < 8)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    if (!isBofId(u16(p)))
        return false;
    const quint16 size = u16(p + 2);
    if (size < 4 || size > 20)
        return false;
    const quint16 type = u16(p + 6);
    return type == kBofWorksheet || type == kBofChart || type == kBofMacroSheet || type == kBofWorkspace
           || (type == kBofGlobals && u16(p) == 0x0809);
}

std::unique_ptr<WorkbookReader> open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ReadError(path, reason::unreadable(file.errorString()));
    const QByteArray head = file.peek(8);
    int version = 8;
    Bytes stream;
    if (head.startsWith(QByteArray::fromHex("d0cf11e0a1b11ae1"))) {
        stream = readOleStream(file, path, version);
    } else if (isBareBiff(head)) {
        stream = Bytes(static_cast<size_t>(file.size()));
        if (file.read(reinterpret_cast<char *>(stream.data()), file.size()) != file.size())
            throw ReadError(path, reason::unreadable(file.errorString()));
        version = 0;
    } else {
        throw ReadError(path, reason::notWorkbook());
    }
    return std::make_unique<XlsWorkbook>(path, std::move(stream), version);
}

} // namespace sheets::xls
