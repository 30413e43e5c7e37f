// eval: the condition language's evaluator, one expression or a stream.
#include "args.h"
#include "commands.h"
#include "json.h"

#include "condition.h"

#include <cstdio>
#include <string>

namespace cli {

namespace {

void appendJsonText(QByteArray &line, const QString &s)
{
    // Like jsonString, but a lone surrogate (which '\ud800' can make) is
    // written as its escape instead of being lost in UTF-8.
    line += '"';
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.utf16()[i];
        char buf[8];
        switch (c) {
        case u'"': line += "\\\""; break;
        case u'\\': line += "\\\\"; break;
        case u'\n': line += "\\n"; break;
        case u'\r': line += "\\r"; break;
        case u'\t': line += "\\t"; break;
        case u'\b': line += "\\b"; break;
        case u'\f': line += "\\f"; break;
        default:
            if (c < 0x20) {
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                line += buf;
            } else if (c < 0x80) {
                line += char(c);
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.utf16()[i + 1])) {
                line += QString(s.constData() + i, 2).toUtf8();
                ++i;
            } else if (QChar::isSurrogate(c)) {
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                line += buf;
            } else {
                line += QString(QChar(c)).toUtf8();
            }
        }
    }
    line += '"';
}

void appendResult(QByteArray &line, const sheets::CondValue &v)
{
    using Kind = sheets::CondValue::Kind;
    switch (v.kind) {
    case Kind::Int:
        line += "{\"int\": \"" + sheets::formatInteger(v.integer).toLatin1() + "\"}";
        return;
    case Kind::Float:
        line += "{\"float\": \"" + sheets::formatDouble(v.number).toLatin1() + "\"}";
        return;
    case Kind::Str:
        line += "{\"str\": ";
        appendJsonText(line, v.text);
        line += '}';
        return;
    case Kind::Bool:
        line += v.boolean ? "{\"bool\": true}" : "{\"bool\": false}";
        return;
    case Kind::Tuple:
    case Kind::List:
        line += v.kind == Kind::Tuple ? "{\"tuple\": [" : "{\"list\": [";
        for (std::size_t k = 0; k < v.items.size(); ++k) {
            if (k)
                line += ", ";
            appendResult(line, v.items[k]);
        }
        line += "]}";
        return;
    }
}

QByteArray resultLine(const std::optional<sheets::CondValue> &v)
{
    QByteArray line;
    if (v)
        appendResult(line, *v);
    else
        line = "{\"failure\": true}";
    line += '\n';
    return line;
}

bool isJsonSpace(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// One JSON string with optional white space around it; nothing else.
std::optional<QString> readJsonString(const QString &line)
{
    const int n = line.size();
    int i = 0;
    while (i < n && isJsonSpace(line[i]))
        ++i;
    if (i == n || line[i] != QLatin1Char('"'))
        return std::nullopt;
    ++i;
    QString s;
    for (;;) {
        if (i == n)
            return std::nullopt;
        const QChar c = line[i++];
        if (c == QLatin1Char('"'))
            break;
        if (c.unicode() < 0x20)
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            s += c;
            continue;
        }
        if (i == n)
            return std::nullopt;
        const char16_t e = line[i++].unicode();
        switch (e) {
        case u'"': case u'\\': case u'/': s += QChar(e); break;
        case u'b': s += QChar(8); break;
        case u'f': s += QChar(12); break;
        case u'n': s += QChar(10); break;
        case u'r': s += QChar(13); break;
        case u't': s += QChar(9); break;
        case u'u': {
            if (n - i < 4)
                return std::nullopt;
            char16_t code = 0;
            for (int k = 0; k < 4; ++k) {
                const char16_t h = line[i++].unicode();
                int digit;
                if (h >= u'0' && h <= u'9')
                    digit = h - u'0';
                else if (h >= u'a' && h <= u'f')
                    digit = h - u'a' + 10;
                else if (h >= u'A' && h <= u'F')
                    digit = h - u'A' + 10;
                else
                    return std::nullopt;
                code = char16_t(code * 16 + digit);
            }
            s += QChar(code); // a surrogate pair arrives as two escapes
            break;
        }
        default:
            return std::nullopt;
        }
    }
    while (i < n && isJsonSpace(line[i]))
        ++i;
    if (i != n)
        return std::nullopt;
    return s;
}

// One line of stdin without its line feed; false at the end of input.
bool readLine(std::string &line)
{
    line.clear();
    char buf[1 << 16];
    bool any = false;
    while (std::fgets(buf, sizeof buf, stdin)) {
        any = true;
        std::size_t len = std::char_traits<char>::length(buf);
        if (len > 0 && buf[len - 1] == '\n') {
            line.append(buf, len - 1);
            return true;
        }
        line.append(buf, len);
    }
    return any;
}

int streamLines()
{
    std::string bytes;
    long long number = 0;
    while (readLine(bytes)) {
        ++number;
        const std::optional<QString> expression =
            readJsonString(QString::fromUtf8(bytes.data(), int(bytes.size())));
        if (!expression) {
            // Still one result per line, so that a reader stays in step.
            err(QStringLiteral("line %1 is not a JSON string").arg(number));
            out(resultLine(std::nullopt));
        } else {
            out(resultLine(sheets::EvalTiaojian(*expression)));
        }
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int runEval(const QStringList &words)
{
    if (words.size() == 1 && words.first() == QLatin1String("--jsonl"))
        return streamLines();
    QStringList rest = words;
    if (!rest.isEmpty() && rest.first() == QLatin1String("--"))
        rest.removeFirst();
    else if (!rest.isEmpty() && rest.first().startsWith(QLatin1String("--")))
        throw UsageError{rest.first() == QLatin1String("--jsonl")
                             ? QStringLiteral("--jsonl takes no expression")
                             : QStringLiteral("unknown option %1 (write -- before an expression that begins with --)")
                                   .arg(rest.first())};
    if (rest.size() != 1)
        throw UsageError{QStringLiteral("expects exactly one EXPR (quote it) or --jsonl")};
    out(resultLine(sheets::EvalTiaojian(rest.first())));
    return 0;
}

} // namespace cli
