#pragma once

#include <QString>

namespace core {

/// A check or run that cannot go on, with the text the user is told: the
/// window shows it in its message box, pelmix-cli prints "error: <text>" and
/// ends with status 2. Thrown by the tools' logic or handed back by their checks.
struct Refusal
{
    QString text;
};

/// Throws the refusal a check handed back (nothing when it let the run go).
inline void refuseIfAny(const QString &text)
{
    if (!text.isEmpty())
        throw Refusal{text};
}

} // namespace core
