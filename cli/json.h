#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace cli {

/// A JSON string literal of `s` in UTF-8 (non-ASCII characters kept as they are).
QByteArray jsonString(const QString &s);

/// Writes bytes to stdout (binary, buffered).
void out(const QByteArray &bytes);
void out(const char *text);
/// Writes "error: <message>" and a line feed to stderr.
void err(const QString &message);

} // namespace cli
