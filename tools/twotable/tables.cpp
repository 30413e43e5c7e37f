#include "tables.h"

#include "core/lists.h"
#include "core/refusal.h"
#include "core/together.h"
#include "errors.h"
#include "loader.h"
#include "workbook.h"

namespace twotable {

QStringList parseNumberList(const QString &text)
{
    // Only the outer commas go: white space between them is a piece the user typed.
    return core::splitList(text.trimmed());
}

QString numberListLabel()
{
    return QStringLiteral("数组");
}

sheets::Table numberListTable(const QStringList &pieces)
{
    sheets::Table table;
    table.reserve(static_cast<size_t>(pieces.size()) + 1);
    table.push_back(sheets::Row{sheets::Value(numberListLabel())});
    for (const QString &piece : pieces)
        table.push_back(sheets::Row{sheets::Value(piece)});
    return table;
}

std::optional<sheets::Table> loadWorkbookTable(const QString &path, int labelRow, int dataRow, QString &refusal)
{
    sheets::Table table;
    QString failure;
    try {
        table = sheets::loadTable(path, labelRow, dataRow, false, 8, false, sheets::LoadVariant::TwoTable);
    } catch (const sheets::SheetError &e) {
        failure = e.reason();
    } catch (const std::exception &e) {
        failure = sheets::describeFailure(e);
    }
    // An unreadable file leaves the table empty, but the user is told why
    // instead of being left with an empty view and no clue.
    if (!failure.isEmpty()) {
        refusal = QStringLiteral("无法读取文件 %1：%2").arg(path, failure);
        return std::nullopt;
    }
    if (table.empty()) {
        refusal = QStringLiteral("标签行超出工作表的数据范围。");
        return std::nullopt;
    }
    return table;
}

QString emptyNumberListText()
{
    return QStringLiteral("数组不能为空。");
}

namespace {

LoadedTable loaded(sheets::Table table)
{
    LoadedTable t;
    t.table = std::move(table);
    for (const sheets::Value &label : t.table.front())
        t.labels << sheets::textForm(label);
    t.columns = columnsByLabel(t.labels);
    return t;
}

} // namespace

LoadedTable loadTable(const QString &path, int labelRow, int dataRow)
{
    QString refusal;
    std::optional<sheets::Table> table = loadWorkbookTable(path, labelRow, dataRow, refusal);
    if (!table)
        throw core::Refusal{refusal};
    return loaded(std::move(*table));
}

LoadedTable loadNumberList(const QString &typed)
{
    const QStringList pieces = parseNumberList(typed);
    if (pieces.isEmpty())
        throw core::Refusal{emptyNumberListText()};
    return loaded(numberListTable(pieces));
}

LoadedTable loadSource(const TableSource &source)
{
    return source.numberList ? loadNumberList(*source.numberList)
                             : loadTable(source.path, source.labelRow, source.dataRow);
}

std::pair<LoadedTable, LoadedTable> loadBoth(const TableSource &a, const TableSource &b)
{
    QStringList files;
    for (const TableSource *s : {&a, &b}) {
        if (!s->numberList)
            files << s->path;
    }
    sheets::prepareThreadedReads(files);
    std::pair<LoadedTable, LoadedTable> both;
    // runTogether rethrows the failure of the lowest index: A's before B's.
    core::runTogether(2, 2, [&](int i) {
        if (i == 0)
            both.first = loadSource(a);
        else
            both.second = loadSource(b);
    });
    return both;
}

QHash<QString, int> columnsByLabel(const QStringList &labels)
{
    QHash<QString, int> columns;
    for (int i = 0; i < labels.size(); ++i)
        columns.insert(labels.at(i), i);
    return columns;
}

GridCell labelCell(int index)
{
    return index < 10 ? GridCell{0, index} : GridCell{1, index - 10};
}

} // namespace twotable
