#include "export.h"

#include "cellvalues.h"

namespace cells {

ShownTable shownTable(const QStringList &headers, int columns, const sheets::Table &rows)
{
    ShownTable shown;
    for (int c = 0; c < columns; ++c) {
        if (c < headers.size())
            shown.headers.emplace_back(headers[c]);
        else
            shown.headers.emplace_back(std::nullopt);
    }
    shown.rows.reserve(rows.size());
    for (const sheets::Row &row : rows) {
        QStringList texts;
        texts.reserve(columns);
        for (int c = 0; c < columns; ++c)
            texts << (static_cast<size_t>(c) < row.size() ? viewText(row[static_cast<size_t>(c)]) : QString());
        shown.rows.push_back(std::move(texts));
    }
    return shown;
}

QString exportTitle(const QString &folder)
{
    return folder + QStringLiteral("(相同结构xlsx中单元格筛选)");
}

sheets::Table exportRows(const QString &folder, const ShownTable &shown, bool changshi)
{
    sheets::Table out;
    out.reserve(shown.rows.size() + 2);
    out.push_back({sheets::Value(exportTitle(folder))});
    sheets::Row header;
    for (size_t x = 0; x < shown.headers.size(); ++x)
        header.emplace_back(shown.headers[x] ? *shown.headers[x] : QStringLiteral("Column %1").arg(x));
    out.push_back(std::move(header));
    for (const QStringList &texts : shown.rows) {
        sheets::Row row;
        row.reserve(static_cast<size_t>(texts.size()));
        for (const QString &t : texts)
            row.push_back(exportValue(t, changshi));
        out.push_back(std::move(row));
    }
    return out;
}

QString exportFailureMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("无法保存文件 %1：%2").arg(path, reason);
}

} // namespace cells
