#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

/// A usage mistake on the command line (exit status 1).
struct UsageError
{
    QString message;
};

/// The words of one subcommand: positional words, options with a value
/// (`--name VALUE` or `--name=VALUE`) and switches (`--name`). Unknown options,
/// a missing value or a repeated option are usage errors.
class Args
{
public:
    /// `valued` lists the options that take a value, `switches` those that
    /// do not, `repeatable` the valued options that may be given more than once.
    Args(const QStringList &words, const QStringList &valued, const QStringList &switches,
         const QStringList &repeatable = {});

    const QStringList &positional() const { return m_positional; }
    bool has(const QString &name) const { return m_values.contains(name) || m_switches.contains(name); }
    std::optional<QString> value(const QString &name) const;
    QStringList values(const QString &name) const { return m_values.value(name); }
    QString required(const QString &name) const;
    /// An integer option; `fallback` when absent; a usage error when not an
    /// integer or outside [min, max].
    int integer(const QString &name, int fallback, int min, int max) const;

private:
    QStringList m_positional;
    QHash<QString, QStringList> m_values;
    QSet<QString> m_switches;
};

} // namespace cli
