#include "tables.h"

namespace twotable {

QStringList parseNumberList(const QString &text)
{
    QString s = text.trimmed();
    int begin = 0;
    int end = s.size();
    while (begin < end && s.at(begin) == QLatin1Char(','))
        ++begin;
    while (end > begin && s.at(end - 1) == QLatin1Char(','))
        --end;
    // Only the outer commas go: white space between them is a piece the user typed.
    s = s.mid(begin, end - begin);
    if (s.isEmpty())
        return {};
    return s.split(QLatin1Char(','));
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
