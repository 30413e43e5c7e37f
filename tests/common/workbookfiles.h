// Workbooks a test writes as fixtures and the workbooks the program wrote,
// read back in forms a QCOMPARE can show.
#pragma once

#include "workbook.h"
#include "xlsxwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testcommon {

/// Writes `rows` as an xlsx at `relative` inside `dir`, making the folders on
/// the way, and returns its path.
inline QString writeBook(const QTemporaryDir &dir, const QString &relative, const sheets::Table &rows)
{
    const QString path = dir.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    sheets::writeXlsx(path, rows);
    return path;
}

/// A written workbook's cells, each raw value as its text, numbers tagged with
/// "#" so that 7 and "7" differ.
inline QList<QStringList> readBack(const QString &path)
{
    const sheets::Sheet s = sheets::readSheet(path);
    QList<QStringList> rows;
    for (int r = 0; r < s.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < s.columnCount(); ++c) {
            const sheets::RawCell &cell = s.cell(r, c);
            row << (cell.isNumber() ? QStringLiteral("#") + sheets::formatDouble(cell.number) : cell.text);
        }
        rows << row;
    }
    return rows;
}

/// A written workbook row by row, each cell as the text form of what it holds
/// ("|" between cells).
inline QStringList dump(const QString &path)
{
    const sheets::Sheet sheet = sheets::readSheet(path);
    QStringList rows;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < sheet.columnCount(); ++c)
            cells << sheets::textForm(sheet.cell(r, c).value());
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

/// A real BIFF8 .xls written by LibreOffice (tests/data/xls/roster.xls, see
/// its README.md), first sheet "名单", labels on row 1:
///
///     编号                 姓名   部门  金额                 入职日期
///     001                  张三   财务  12.5                 2021-03-01
///     110101199003074512   李四   人事  1234567              2019-12-31
///     003                  王五   财务  =0.1+0.2 (cached)    2024-02-29
///     004                  "赵六 " (empty) -0.5              (empty)
///
/// 编号 are texts, 金额 numbers, 入职日期 date cells.
inline QString rosterXls()
{
    return QStringLiteral(PELMIX_SOURCE_DIR "/tests/data/xls/roster.xls");
}

/// What a folder holds, hidden files included, by name.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace testcommon
