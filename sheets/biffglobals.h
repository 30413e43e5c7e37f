#pragma once

// What a BIFF workbook says about reading its cells, gathered from its
// globals substream (or, in a bare BIFF2-4 worksheet, from the sheet).

#include "biffrecords.h"

#include <QString>
#include <QTextCodec>

#include <unordered_map>
#include <vector>

namespace sheets::xls {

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

    bool formatDate(int key) const;
    void addFormat(int key, const QString &code);
    void addXf(int key);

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
    void handleFormat(const Record &r);
    void handleXf(const Record &r);
    void handleCodePage(const Record &r);
    void handleDateMode(const Record &r);

    /// A BIFF8 string inside one record at `at`, its length in `lenBytes`
    /// bytes; cut short at the record's end (names and formats only).
    static QString unicodeInRecord(const Record &r, size_t at, int lenBytes);

    /// 8-bit text inside one record at `at`, its byte count in `lenBytes` bytes.
    QString text8Counted(const Record &r, size_t at, int lenBytes) const;
};

// Shared strings: the SST record and its CONTINUE records.
std::vector<QString> readSst(Pieces &p);

} // namespace sheets::xls
