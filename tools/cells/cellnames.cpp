/*
 * Turns the text of the cell list and letter boxes into cell names, and checks them before a run
 * over workbooks. splitNames cleans and splits the list. readCellName accepts one letter A to Z
 * followed by a row that readRowNumber reads. checkCellList runs the checks in order (workbooks,
 * then an empty list, then the first refused name) and returns the first refusal text.
 */
#include "cellnames.h"

#include "core/lists.h"
#include "workbook.h"

#include <algorithm>

namespace cells {

int dicAZ(const QString &letter)
{
    if (letter.size() != 1)
        return 0;
    const char16_t c = letter.at(0).unicode();
    // Letters count from 1, so "C" gives 3, and every other character gives 0.
    return c >= u'A' && c <= u'Z' ? c - u'A' + 1 : 0;
}

QStringList splitNames(const QString &boxText)
{
    QString s = boxText;
    s.remove(QLatin1Char(' '));
    // The full-width comma U+FF0C becomes an ASCII comma, so both separators split alike.
    s.replace(QChar(0xFF0C), QLatin1Char(','));
    return core::splitList(s.toUpper());
}

QString cleanLetter(const QString &boxText)
{
    QString s = boxText;
    s.remove(QLatin1Char(' '));
    return s.toUpper();
}

namespace {

// A whole number as the row part of a cell name may be written: " +0０7 ",
// "1_000". Saturates far beyond the largest sheet; nothing when not a number.
std::optional<long long> readRowNumber(const QString &text)
{
    const QVector<uint> cps = text.toUcs4();
    int i = 0;
    int end = cps.size();
    while (i < end && QChar::isSpace(cps[i]))
        ++i;
    while (end > i && QChar::isSpace(cps[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (cps[i] == '+' || cps[i] == '-'))
        negative = cps[i++] == '-';
    if (i == end)
        return std::nullopt;
    // Once n reaches the cap, later digits are dropped, which keeps n far from long long overflow
    // while it still lies past any sheet.
    constexpr long long cap = 1LL << 40;
    long long n = 0;
    bool afterDigit = false;
    for (; i < end; ++i) {
        const uint c = cps[i];
        if (c == '_') {
            // only between two digits
            if (!afterDigit || i + 1 == end || QChar::category(cps[i + 1]) != QChar::Number_DecimalDigit)
                return std::nullopt;
            // Clearing afterDigit makes "1__0" fail, because the second underscore follows no
            // digit.
            afterDigit = false;
            continue;
        }
        if (QChar::category(c) != QChar::Number_DecimalDigit)
            return std::nullopt;
        const int v = QChar::digitValue(c);
        // Guards against a decimal-digit character whose digit value falls outside 0 to 9.
        if (v < 0 || v > 9)
            return std::nullopt;
        if (n < cap)
            n = n * 10 + v;
        afterDigit = true;
    }
    return negative ? -n : n;
}

} // namespace

std::optional<CellName> readCellName(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    const int column = dicAZ(name.left(1));
    if (column == 0)
        return std::nullopt;
    const std::optional<long long> row = readRowNumber(name.mid(1));
    // A sign is read, so "-3" and "0" parse as numbers but are refused here.
    if (!row || *row < 1)
        return std::nullopt;
    CellName cell;
    // dicAZ is 1-based, so "C6" gives column 2 and row 6.
    cell.column = column - 1;
    // Clamping keeps the row within int, so a saturated row becomes kMaxRows + 1.
    cell.row = static_cast<int>(std::min<long long>(*row, sheets::kMaxRows + 1LL));
    return cell;
}

QString noWorkbooksText()
{
    return QStringLiteral("请选择文件夹，或无xlsx文件。");
}

QString badCellNameMessage(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("单元格名称中有空名称（两个逗号之间没有内容），请删去多余的逗号。");
    return QStringLiteral("单元格名称“%1”有误：须为A至Z中的一个字母加上从1起的行号，如 C6。").arg(name);
}

std::optional<QString> firstBadCellName(const QStringList &names)
{
    for (const QString &name : names) {
        if (!readCellName(name))
            return name;
    }
    return std::nullopt;
}

QString checkCellList(const QStringList &files, const QString &cellList, const QString &noNamesText,
                      QStringList &names)
{
    // names is set before the early returns, so the caller gets the split list even when the run
    // is refused.
    names = splitNames(cellList);
    if (files.isEmpty())
        return noWorkbooksText();
    if (names.isEmpty())
        return noNamesText;
    // A name such as AA7 or C6.5 would otherwise read some other cell, or
    // none, in every workbook without a word.
    if (const std::optional<QString> bad = firstBadCellName(names))
        return badCellNameMessage(*bad);
    return QString();
}

} // namespace cells
