#include "loader.h"

#include "workbook.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace sheets {

namespace {

const QString kCheckColumn = QStringLiteral("验证结果");

bool isLabelSeparator(QChar c)
{
    switch (c.unicode()) {
    case 0x0020: case 0x3000: case 0x0009: case 0x000D: case 0x000A:
    case 0x002C: case 0x0028: case 0x0029: case 0x002A: case 0x0027:
    case 0x0022: case 0x005C:
        return true;
    default:
        return false;
    }
}

int codePointLength(const QString &s)
{
    int n = s.size();
    for (const QChar c : s) {
        if (c.isLowSurrogate())
            --n;
    }
    return n;
}

// Whether a value whose text form has `len` characters, with or without a
// point, gets its number conversion.
bool wantsConversion(int len, bool point, LoadVariant variant, bool changshi, int weishu)
{
    if (variant == LoadVariant::TwoTable)
        return point || len < weishu || (!changshi && len < 8);
    return (changshi && len < weishu) || (!changshi && len < 8);
}

Sheet readFirst(const QString &path)
{
    return readSheet(path, 0);
}

} // namespace

QString makeLabel(const Value &raw, int column, const QStringList &earlier)
{
    const QString form = textForm(raw);
    QString label;
    label.reserve(form.size());
    for (const QChar c : form) {
        if (!isLabelSeparator(c))
            label += c;
    }
    if (label.isEmpty())
        label = QStringLiteral("Column") + QString::number(column + 1);
    if (earlier.contains(label))
        label += QLatin1Char('2');
    return label;
}

Value convertValue(const Value &raw, LoadVariant variant, bool changshi, int weishu)
{
    if (raw.isInteger())
        return raw;
    if (raw.isFloat()) {
        // Most number cells are settled without making their text form: a
        // double with a fraction (or none, or no value) converts to itself,
        // and a whole one below 1e16 shows its digits and ".0".
        const double d = raw.number();
        if (!isWhole(d))
            return raw;
        if (std::fabs(d) < 1e16) {
            int len = std::signbit(d) ? 3 : 2;
            for (auto n = static_cast<std::uint64_t>(std::fabs(d));; n /= 10) {
                ++len;
                if (n < 10)
                    break;
            }
            return wantsConversion(len, true, variant, changshi, weishu) ? numberValue(d) : raw;
        }
    }
    const QString t = textForm(raw);
    if (!wantsConversion(codePointLength(t), t.contains(QLatin1Char('.')), variant, changshi, weishu))
        return raw;
    if (raw.isFloat())
        return numberValue(raw.number());
    std::optional<Value> v = exactNumber(raw.text());
    return v ? std::move(*v) : raw;
}

Table loadTable(const QString &xlsPath, int labelR, int dataR, bool changshi, int weishu, bool bDelYZJGlb,
                LoadVariant variant)
{
    Sheet sheet = readFirst(xlsPath);
    const int rowCount = sheet.rowCount();
    const int columnCount = sheet.columnCount();
    const int labelIndex = std::max(labelR, 1) - 1;
    const int dataIndex = dataR - 1;
    Table table;
    if (labelIndex >= rowCount)
        return table;
    const long long rowsKept = rowCount - std::max(labelIndex + 1, dataIndex) + 1;
    // A padded table beyond the budget would not fit in memory: refuse it
    // with a message instead of failing half-way.
    if (!gridFits(rowsKept, columnCount))
        throw ReadError(xlsPath, reason::tooLarge());

    table.reserve(static_cast<size_t>(std::max(rowsKept, 1LL)));
    QStringList labels;
    for (int r = labelIndex; r < rowCount; ++r) {
        if (labelIndex < r && r < dataIndex)
            continue;
        Row row;
        row.reserve(static_cast<size_t>(columnCount));
        if (r == labelIndex) {
            for (int c = 0; c < columnCount; ++c) {
                QString label = makeLabel(sheet.cell(r, c).value(), c, labels);
                labels.append(label);
                row.emplace_back(std::move(label));
            }
        } else {
            // Each sheet row is released as soon as it is converted, so the
            // sheet and the table are not both held whole.
            std::vector<RawCell> cells = sheet.takeRow(r);
            for (RawCell &cell : cells) {
                row.push_back(convertValue(cell.isNumber() ? Value(cell.number) : Value(std::move(cell.text)),
                                           variant, changshi, weishu));
            }
            row.resize(static_cast<size_t>(columnCount));
        }
        table.push_back(std::move(row));
    }

    if (bDelYZJGlb) {
        const int column = static_cast<int>(labels.indexOf(kCheckColumn));
        if (column >= 0) {
            for (Row &row : table)
                row.erase(row.begin() + column);
        }
    }
    return table;
}

Table GetLstDicMoban(LoadVariant variant, const QString &xlsPath, int labelR, int dataR, bool changshi,
                     int weishu, bool bDelYZJGlb, QString *reason)
{
    if (reason)
        reason->clear();
    try {
        return loadTable(xlsPath, labelR, dataR, changshi, weishu, bDelYZJGlb, variant);
    } catch (const SheetError &e) {
        if (reason)
            *reason = e.reason();
    } catch (const std::bad_alloc &) {
        if (reason)
            *reason = reason::tooLarge();
    }
    return {};
}

QStringList readLabels(const QString &xlsPath, int labelRow, bool bDelYZJGlb)
{
    const Sheet sheet = readFirst(xlsPath);
    const int r = std::max(labelRow, 1) - 1;
    QStringList labels;
    if (r >= sheet.rowCount())
        return labels;
    for (int c = 0; c < sheet.columnCount(); ++c) {
        QString label = makeLabel(sheet.cell(r, c).value(), c, labels);
        if (bDelYZJGlb && label == kCheckColumn)
            continue;
        labels.append(std::move(label));
    }
    return labels;
}

QStringList GetXlsColumns(const QString &xlsPath, int labelRow, bool bDelYZJGlb, QString *reason)
{
    if (reason)
        reason->clear();
    try {
        return readLabels(xlsPath, labelRow, bDelYZJGlb);
    } catch (const SheetError &e) {
        if (reason)
            *reason = e.reason();
    } catch (const std::bad_alloc &) {
        if (reason)
            *reason = reason::tooLarge();
    }
    return {};
}

} // namespace sheets
