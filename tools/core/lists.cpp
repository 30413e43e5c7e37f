#include "lists.h"

namespace core {

QString stripOuterCommas(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(','))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(','))
        --end;
    return text.mid(begin, end - begin);
}

QStringList splitList(const QString &text)
{
    const QString s = stripOuterCommas(text);
    if (s.isEmpty())
        return {};
    return s.split(QLatin1Char(','));
}

} // namespace core
