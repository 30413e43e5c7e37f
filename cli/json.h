#pragma once

#include "value.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdio>
#include <memory>

namespace cli {

/// How a JSON string shows a lone surrogate, which has no UTF-8 form.
enum class LoneSurrogate {
    Question, ///< as "?", what QString::toUtf8 makes of it (raw, load, labels)
    Escape,   ///< as its \udxxx escape, so that nothing is lost (eval)
};

/// JSON text gathered in one large buffer and handed to stdout whenever it
/// fills, with no allocation per value: the output of a million cells keeps
/// pace with the readers. Texts are written as UTF-8 with only the escapes
/// JSON requires (", \, and the controls below U+0020).
class JsonOut
{
public:
    JsonOut();
    /// Hands what is left to stdout.
    ~JsonOut();
    JsonOut(const JsonOut &) = delete;
    JsonOut &operator=(const JsonOut &) = delete;

    /// Bytes as they are.
    void raw(const char *bytes, std::size_t size);
    template <std::size_t N>
    void raw(const char (&literal)[N])
    {
        raw(literal, N - 1);
    }
    void raw(char c)
    {
        if (m_size == m_capacity)
            makeRoom(1);
        m_data[m_size++] = c;
    }
    /// A JSON string literal of `s`.
    void string(const QString &s, LoneSurrogate lone = LoneSurrogate::Question);
    /// The text form of a double (formatDouble), unquoted.
    void textForm(double d);
    /// The digits of an integer (formatInteger), unquoted.
    void textForm(const sheets::Integer &i);

    /// Hands the buffer to stdout's own buffer (no fflush).
    void flush();
    /// Bytes waiting in the buffer.
    std::size_t pending() const { return m_size; }

private:
    // Makes room for `n` more bytes, handing the buffer on when it is full.
    void makeRoom(std::size_t n);
    char *room(std::size_t n)
    {
        if (m_capacity - m_size < n)
            makeRoom(n);
        return m_data.get() + m_size;
    }
    void commit(char *end) { m_size = static_cast<std::size_t>(end - m_data.get()); }

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

/// A JSON string literal of `s` in UTF-8 (non-ASCII characters kept as they are).
QByteArray jsonString(const QString &s);

/// Writes bytes to stdout (binary, buffered).
void out(const QByteArray &bytes);
void out(const char *text);
/// Writes "error: <message>" and a line feed to stderr.
void err(const QString &message);
/// Writes "warning: <message>" and a line feed to stderr: the run went on.
void warn(const QString &message);
/// Writes "skipped: <path>：<reason>" and a line feed to stderr for a workbook
/// a run could not read and went on without.
void skipped(const QString &path, const QString &reason);

/// Refuses outputs that may not be written (an output that is one of the run's
/// `inputs`, or a read-only file) with the windows' message on stderr; true
/// when refused, and the command then exits with status 2.
bool refuseOutputs(const QStringList &outputs, const QStringList &inputs);

} // namespace cli
