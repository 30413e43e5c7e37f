#include "args.h"

namespace cli {

Args::Args(const QStringList &words, const QStringList &valued, const QStringList &switches,
           const QStringList &repeatable)
{
    for (int i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (!word.startsWith(QLatin1String("--")) || word == QLatin1String("--")) {
            m_positional.append(word);
            continue;
        }
        QString name = word.mid(2);
        std::optional<QString> inlineValue;
        const int eq = static_cast<int>(name.indexOf(QLatin1Char('=')));
        if (eq >= 0) {
            inlineValue = name.mid(eq + 1);
            name = name.left(eq);
        }
        if (valued.contains(name)) {
            if (m_values.contains(name) && !repeatable.contains(name))
                throw UsageError{QStringLiteral("option --%1 given twice").arg(name)};
            QString v;
            if (inlineValue) {
                v = *inlineValue;
            } else {
                if (i + 1 >= words.size())
                    throw UsageError{QStringLiteral("option --%1 needs a value").arg(name)};
                v = words[++i];
            }
            m_values[name].append(v);
        } else if (switches.contains(name)) {
            if (inlineValue)
                throw UsageError{QStringLiteral("option --%1 takes no value").arg(name)};
            m_switches.insert(name);
        } else {
            throw UsageError{QStringLiteral("unknown option --%1").arg(name)};
        }
    }
}

std::optional<QString> Args::value(const QString &name) const
{
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd() || it->isEmpty())
        return std::nullopt;
    return it->last();
}

QString Args::required(const QString &name) const
{
    const auto v = value(name);
    if (!v)
        throw UsageError{QStringLiteral("option --%1 is required").arg(name)};
    return *v;
}

int Args::integer(const QString &name, int fallback, int min, int max) const
{
    const auto v = value(name);
    if (!v)
        return fallback;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        throw UsageError{QStringLiteral("option --%1 needs a whole number from %2 to %3").arg(name).arg(min).arg(max)};
    return n;
}

} // namespace cli
