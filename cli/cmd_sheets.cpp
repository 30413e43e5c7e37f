// raw, load and labels: the workbook reader and the table loader.
#include "args.h"
#include "commands.h"
#include "json.h"

#include "loader.h"
#include "workbook.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace cli {

namespace {

QString fileArgument(const Args &args)
{
    if (args.positional().size() != 1)
        throw UsageError{QStringLiteral("expects exactly one FILE")};
    return args.positional().first();
}

// A raw cell: a number cell as a JSON number (null when not finite: JSON
// has no NaN), anything else as its text; past the stored cells the empty text.
void writeRawCell(JsonOut &json, const sheets::RawCell &cell)
{
    if (!cell.isNumber()) {
        json.string(cell.text);
    } else if (std::isfinite(cell.number)) {
        // Python's float repr and ours agree, so the text form is valid JSON here.
        json.textForm(cell.number);
    } else {
        json.raw("null");
    }
}

void writeLoadedValue(JsonOut &json, const sheets::Value &v)
{
    switch (v.kind()) {
    case sheets::Value::Kind::Text:
        json.raw("[\"s\", ");
        json.string(v.text());
        json.raw(']');
        return;
    case sheets::Value::Kind::Integer:
        json.raw("[\"i\", \"");
        json.textForm(v.integer());
        json.raw("\"]");
        return;
    case sheets::Value::Kind::Float:
        json.raw("[\"f\", \"");
        json.textForm(v.number());
        json.raw("\"]");
        return;
    }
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
    JsonOut json;
    json.raw("{\"sheet\": ");
    json.string(sheet.name);
    json.raw(", \"rows\": [");
    const int columns = sheet.columnCount();
    for (int r = 0; r < sheet.rowCount(); ++r) {
        json.raw(r == 0 ? "\n[" : ",\n[", r == 0 ? 2 : 3);
        const std::vector<sheets::RawCell> &row = sheet.row(r);
        const int stored = std::min(columns, static_cast<int>(row.size()));
        for (int c = 0; c < columns; ++c) {
            if (c)
                json.raw(", ");
            if (c < stored)
                writeRawCell(json, row[static_cast<size_t>(c)]);
            else
                json.raw("\"\"");
        }
        json.raw(']');
    }
    json.raw(sheet.rowCount() ? "\n]}\n" : "]}\n", sheet.rowCount() ? 4 : 3);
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
    JsonOut json;
    json.raw("{\"rows\": [");
    for (size_t r = 0; r < table.size(); ++r) {
        json.raw(r == 0 ? "\n[" : ",\n[", r == 0 ? 2 : 3);
        for (size_t c = 0; c < table[r].size(); ++c) {
            if (c)
                json.raw(", ");
            writeLoadedValue(json, table[r][c]);
        }
        json.raw(']');
    }
    json.raw(table.empty() ? "]}\n" : "\n]}\n", table.empty() ? 3 : 4);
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
    JsonOut json;
    json.raw("{\"labels\": [");
    for (int i = 0; i < labels.size(); ++i) {
        if (i)
            json.raw(", ");
        json.string(labels[i]);
    }
    json.raw("]}\n");
    return 0;
}

} // namespace cli
