// raw, load and labels: the workbook reader and the table loader.
#include "args.h"
#include "commands.h"
#include "json.h"

#include "loader.h"
#include "workbook.h"

#include <charconv>
#include <cmath>

namespace cli {

namespace {

QString fileArgument(const Args &args)
{
    if (args.positional().size() != 1)
        throw UsageError{QStringLiteral("expects exactly one FILE")};
    return args.positional().first();
}

void appendJsonNumber(QByteArray &line, double d)
{
    if (!std::isfinite(d)) {
        line += "null";
        return;
    }
    // Python's float repr and ours agree, so the text form is valid JSON here.
    line += sheets::formatDouble(d).toLatin1();
}

QByteArray loadedValue(const sheets::Value &v)
{
    switch (v.kind()) {
    case sheets::Value::Kind::Text:
        return "[\"s\", " + jsonString(v.text()) + ']';
    case sheets::Value::Kind::Integer:
        return "[\"i\", \"" + sheets::formatInteger(v.integer()).toLatin1() + "\"]";
    case sheets::Value::Kind::Float:
        break;
    }
    return "[\"f\", \"" + sheets::formatDouble(v.number()).toLatin1() + "\"]";
}

} // namespace

int runRaw(const QStringList &words)
{
    const Args args(words, {QStringLiteral("sheet")}, {});
    const QString path = fileArgument(args);
    const int sheetNumber = args.integer(QStringLiteral("sheet"), 1, 1, 1'000'000);
    sheets::Sheet sheet;
    try {
        sheet = sheets::readSheet(path, sheetNumber - 1);
        // The output pads every row to the used width, as the loader does.
        if (!sheets::gridFits(sheet.rowCount(), sheet.columnCount()))
            throw sheets::ReadError(path, sheets::reason::tooLarge());
    } catch (const sheets::SheetError &e) {
        err(e.message());
        return 2;
    }
    out("{\"sheet\": " + jsonString(sheet.name) + ", \"rows\": [");
    QByteArray line;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        line = r == 0 ? "\n[" : ",\n[";
        for (int c = 0; c < sheet.columnCount(); ++c) {
            if (c)
                line += ", ";
            const sheets::RawCell &cell = sheet.cell(r, c);
            if (cell.isNumber())
                appendJsonNumber(line, cell.number);
            else
                line += jsonString(cell.text);
        }
        line += ']';
        out(line);
    }
    out(sheet.rowCount() ? "\n]}\n" : "]}\n");
    return 0;
}

int runLoad(const QStringList &words)
{
    const Args args(words,
                    {QStringLiteral("label-row"), QStringLiteral("data-row"), QStringLiteral("variant"),
                     QStringLiteral("weishu")},
                    {QStringLiteral("changshi"), QStringLiteral("drop-check-column")});
    const QString path = fileArgument(args);
    const int labelRow = args.integer(QStringLiteral("label-row"), 0, 1, sheets::kMaxRows);
    const int dataRow = args.integer(QStringLiteral("data-row"), 0, 1, sheets::kMaxRows);
    if (!args.value(QStringLiteral("label-row")) || !args.value(QStringLiteral("data-row")))
        throw UsageError{QStringLiteral("--label-row and --data-row are required")};
    const QString variantName = args.value(QStringLiteral("variant")).value_or(QStringLiteral("twotable"));
    sheets::LoadVariant variant;
    if (variantName == QLatin1String("twotable"))
        variant = sheets::LoadVariant::TwoTable;
    else if (variantName == QLatin1String("merge"))
        variant = sheets::LoadVariant::Merge;
    else
        throw UsageError{QStringLiteral("--variant is twotable or merge")};
    const int weishu = args.integer(QStringLiteral("weishu"), 8, 0, 1'000'000);

    sheets::Table table;
    try {
        table = sheets::loadTable(path, labelRow, dataRow, args.has(QStringLiteral("changshi")), weishu,
                                  args.has(QStringLiteral("drop-check-column")), variant);
    } catch (const sheets::SheetError &e) {
        err(e.message());
        return 2;
    }
    out("{\"rows\": [");
    QByteArray line;
    for (size_t r = 0; r < table.size(); ++r) {
        line = r == 0 ? "\n[" : ",\n[";
        for (size_t c = 0; c < table[r].size(); ++c) {
            if (c)
                line += ", ";
            line += loadedValue(table[r][c]);
        }
        line += ']';
        out(line);
    }
    out(table.empty() ? "]}\n" : "\n]}\n");
    return 0;
}

int runLabels(const QStringList &words)
{
    const Args args(words, {QStringLiteral("label-row")}, {QStringLiteral("keep-check-column")});
    const QString path = fileArgument(args);
    const int labelRow = args.integer(QStringLiteral("label-row"), 1, 1, sheets::kMaxRows);
    QStringList labels;
    try {
        labels = sheets::readLabels(path, labelRow, !args.has(QStringLiteral("keep-check-column")));
    } catch (const sheets::SheetError &e) {
        err(e.message());
        return 2;
    }
    QByteArray line = "{\"labels\": [";
    for (int i = 0; i < labels.size(); ++i) {
        if (i)
            line += ", ";
        line += jsonString(labels[i]);
    }
    line += "]}\n";
    out(line);
    return 0;
}

} // namespace cli
