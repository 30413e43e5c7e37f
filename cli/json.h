#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>

namespace cli {

/// A JSON string literal of `s` in UTF-8 (non-ASCII characters kept as they are).
QByteArray jsonString(const QString &s);

/// Writes bytes to stdout (binary, buffered).
void out(const QByteArray &bytes);
void out(const char *text);
/// Writes "error: <message>" and a line feed to stderr.
void err(const QString &message);

/// Refuses outputs that may not be written (an output that is one of the run's
/// `inputs`, or a read-only file) with the windows' message on stderr; true
/// when refused, and the command then exits with status 2.
bool refuseOutputs(const QStringList &outputs, const QStringList &inputs);

} // namespace cli
