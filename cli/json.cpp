#include "json.h"

#include "outputfile.h"

namespace cli {

QByteArray jsonString(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    QByteArray r;
    r.reserve(utf8.size() + 2);
    r += '"';
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        case '\b': r += "\\b"; break;
        case '\f': r += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                r += buf;
            } else {
                r += ch;
            }
        }
    }
    r += '"';
    return r;
}

void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

void out(const char *text)
{
    std::fputs(text, stdout);
}

void err(const QString &message)
{
    const QByteArray line = "error: " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

bool refuseOutputs(const QStringList &outputs, const QStringList &inputs)
{
    const QString refusal = sheets::outputRefusal(outputs, inputs);
    if (refusal.isEmpty())
        return false;
    err(refusal);
    return true;
}

} // namespace cli
