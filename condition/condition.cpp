// The two condition schemes (label placeholders and the letter x) and the
// public face of the evaluator.
#include "condition.h"

#include "condition_internal.h"

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace sheets {

namespace cond {

void Arena::clear()
{
    nodes.clear();
    kids.clear();
    kidStack.clear();
    bigs.clear();
    texts.clear();
    seqs.clear();
    valStack.clear();
    largeTexts.clear();
    work = 0;
}

Val Arena::keepText(QString &&s)
{
    if (s.size() >= 4096)
        largeTexts.push_back(int(texts.size()));
    texts.push_back(std::move(s));
    // The characters stay where they are when `texts` grows: a QString moves
    // its pointer, not its data.
    const QString &kept = texts.back();
    return Val::ofStr(kept.constData(), int(kept.size()));
}

const QString *Arena::largeText(const Val &v) const
{
    for (const int i : largeTexts) {
        const QString &t = texts[std::size_t(i)];
        if (t.constData() == v.s && t.size() == v.count)
            return &t;
    }
    return nullptr;
}

bool Arena::keepInteger(Integer &&v, Val &out)
{
    const unsigned bits = bitLength(v);
    if (bits <= 63) {
        out = Val::ofInt(v.convert_to<std::int64_t>());
        return true;
    }
    if (bits > unsigned(MaxIntBits))
        return false;
    bigs.push_back(std::move(v));
    out = Val();
    out.kind = Val::Big;
    out.count = int(bigs.size()) - 1;
    return true;
}

std::int64_t Arena::weightIn(const Val &v) const
{
    switch (v.kind) {
    case Val::Str:
        return 1 + v.count / 16; // characters copy and compare many at a time
    case Val::Big:
        return 1 + std::int64_t(big(v).backend().size()) / 4;
    case Val::Tuple:
    case Val::List:
        return 1 + v.seq.weight;
    default:
        return 1;
    }
}

#ifdef Q_OS_WIN
namespace {

void WINAPI freeArena(void *arena)
{
    delete static_cast<Arena *>(arena);
}

} // namespace
#endif

Arena &threadArena()
{
#ifdef Q_OS_WIN
    // MinGW destroys a thread_local object with a destructor only after the
    // thread's storage of it may have been freed: a worker thread crashed as
    // it ended. A fiber-local slot hands its value to freeArena() at thread
    // end instead.
    static const DWORD slot = FlsAlloc(freeArena);
    if (slot != FLS_OUT_OF_INDEXES) {
        auto *arena = static_cast<Arena *>(FlsGetValue(slot));
        if (!arena) {
            arena = new Arena;
            FlsSetValue(slot, arena);
        }
        return *arena;
    }
    // No slot to be had: an arena per thread that outlives it.
    thread_local Arena *leaked = new Arena;
    return *leaked;
#else
    thread_local Arena arena;
    return arena;
#endif
}

} // namespace cond

namespace {

using cond::Arena;
using cond::Val;

// Hands back memory that a huge expression made the arena hold.
template<typename T>
void trim(std::vector<T> &v)
{
    if (v.capacity() > 4096)
        std::vector<T>().swap(v);
}

// Runs one evaluation in the thread's arena; `use` reads the result before
// the arena is cleared.
template<typename Use>
auto withResult(QStringView expression, Use use)
{
    Arena &arena = cond::threadArena();
    arena.clear();
    if (expression.size() > kMaxExpressionLength)
        return use(false, Val(), arena);
    const int root = cond::parse(expression, arena);
    Val v;
    const bool ok = root >= 0 && cond::evaluate(arena, root, v);
    auto result = use(ok, v, arena);
    arena.clear();
    trim(arena.nodes);
    trim(arena.kids);
    trim(arena.kidStack);
    trim(arena.bigs);
    trim(arena.texts);
    trim(arena.seqs);
    trim(arena.valStack);
    trim(arena.largeTexts);
    return result;
}

CondValue toCondValue(const Val &v, const Arena &arena)
{
    switch (v.kind) {
    case Val::Int:
        return CondValue::fromInt(Integer(static_cast<long long>(v.i)));
    case Val::Big:
        return CondValue::fromInt(arena.big(v));
    case Val::Float:
        return CondValue::fromFloat(v.d);
    case Val::Bool:
        return CondValue::fromBool(v.i != 0);
    case Val::Str:
        if (v.count >= 4096) {
            if (const QString *kept = arena.largeText(v))
                return CondValue::fromText(*kept); // shared, not copied
        }
        return CondValue::fromText(v.str().toString());
    case Val::Tuple:
    case Val::List: {
        std::vector<CondValue> items;
        items.reserve(std::size_t(v.count));
        for (int k = 0; k < v.count; ++k)
            items.push_back(toCondValue(arena.item(v, k), arena));
        return CondValue::fromItems(v.kind == Val::Tuple ? CondValue::Kind::Tuple : CondValue::Kind::List,
                                    std::move(items));
    }
    }
    return {};
}

// The number a value stands for in == with a number, if it is one.
bool numberOf(const CondValue &v, Integer &i, double &d, bool &isFloat)
{
    switch (v.kind) {
    case CondValue::Kind::Int:
        i = v.integer;
        isFloat = false;
        return true;
    case CondValue::Kind::Bool:
        i = v.boolean ? 1 : 0;
        isFloat = false;
        return true;
    case CondValue::Kind::Float:
        d = v.number;
        isFloat = true;
        return true;
    default:
        return false;
    }
}

bool intEqualsFloat(const Integer &i, double d)
{
    return std::isfinite(d) && std::floor(d) == d && exactInteger(d) == i;
}

bool isSeq(CondValue::Kind k)
{
    return k == CondValue::Kind::Tuple || k == CondValue::Kind::List;
}

} // namespace

CondValue CondValue::fromInt(Integer i)
{
    CondValue v;
    v.kind = Kind::Int;
    v.integer = std::move(i);
    return v;
}

CondValue CondValue::fromFloat(double d)
{
    CondValue v;
    v.kind = Kind::Float;
    v.number = d;
    return v;
}

CondValue CondValue::fromText(QString s)
{
    CondValue v;
    v.kind = Kind::Str;
    v.text = std::move(s);
    return v;
}

CondValue CondValue::fromBool(bool b)
{
    CondValue v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

CondValue CondValue::fromItems(Kind kind, std::vector<CondValue> items)
{
    CondValue v;
    v.kind = kind;
    v.items = std::move(items);
    return v;
}

bool CondValue::operator==(const CondValue &o) const
{
    if (kind != o.kind)
        return false;
    switch (kind) {
    case Kind::Int:
        return integer == o.integer;
    case Kind::Float:
        return (std::isnan(number) && std::isnan(o.number))
            || (number == o.number && std::signbit(number) == std::signbit(o.number));
    case Kind::Str:
        return text == o.text;
    case Kind::Bool:
        return boolean == o.boolean;
    case Kind::Tuple:
    case Kind::List:
        return items == o.items;
    }
    return false;
}

bool conditionEquals(const CondValue &a, const CondValue &b)
{
    Integer ia, ib;
    double da = 0, db = 0;
    bool fa = false, fb = false;
    if (numberOf(a, ia, da, fa) && numberOf(b, ib, db, fb)) {
        if (fa && fb)
            return da == db;
        if (fa)
            return intEqualsFloat(ib, da);
        if (fb)
            return intEqualsFloat(ia, db);
        return ia == ib;
    }
    if (a.kind == CondValue::Kind::Str && b.kind == CondValue::Kind::Str)
        return a.text == b.text;
    if (isSeq(a.kind) && a.kind == b.kind && a.items.size() == b.items.size()) {
        for (std::size_t k = 0; k < a.items.size(); ++k) {
            if (!conditionEquals(a.items[k], b.items[k]))
                return false;
        }
        return true;
    }
    return false;
}

std::optional<CondValue> EvalTiaojian(QStringView expression)
{
    return withResult(expression, [](bool ok, const Val &v, const Arena &arena) {
        return ok ? std::optional<CondValue>(toCondValue(v, arena)) : std::nullopt;
    });
}

bool tiaojianHoldsNonZero(QStringView expression)
{
    return withResult(expression, [](bool ok, const Val &v, const Arena &) {
        if (!ok)
            return false;
        switch (v.kind) {
        case Val::Int:
        case Val::Bool:
            return v.i != 0;
        case Val::Float:
            return v.d != 0.0; // NaN != 0 holds
        default:
            return true; // a big integer, a text or a sequence never equals 0
        }
    });
}

bool tiaojianHoldsOne(QStringView expression)
{
    return withResult(expression, [](bool ok, const Val &v, const Arena &) {
        if (!ok)
            return false;
        switch (v.kind) {
        case Val::Int:
        case Val::Bool:
            return v.i == 1;
        case Val::Float:
            return v.d == 1.0;
        default:
            return false;
        }
    });
}

bool holdsNonZero(const std::optional<CondValue> &value)
{
    return value && !conditionEquals(*value, CondValue::fromInt(0));
}

bool holdsOne(const std::optional<CondValue> &value)
{
    return value && conditionEquals(*value, CondValue::fromInt(1));
}

// ---- label scheme ----

namespace {

// Whether a text of `size` characters with `count` places each growing by
// `growth` stays evaluable; a longer one is not built at all.
bool fillFits(qsizetype size, qsizetype count, qsizetype growth)
{
    return size + static_cast<long long>(count) * std::max<qsizetype>(growth, 0) <= kMaxExpressionLength;
}

} // namespace

PrepLabelResult PrepLabelTiaojian(const QString &condition, const QHash<QString, int> &labelColumns)
{
    PrepLabelResult result;
    LabelTiaojian &t = result.tiaojian;
    t.wrapped = QStringLiteral("1 if ") + condition + QStringLiteral(" else 0");

    const QString &s = t.wrapped;
    const QChar open(0x3010);  // 【
    const QChar close(0x3011); // 】
    int from = 0;
    for (;;) {
        const int start = s.indexOf(open, from);
        if (start < 0)
            break;
        // The shortest run up to the next 】 on the same line; a 【 that has
        // none stays as text and the search goes on after it.
        int end = start + 1;
        while (end < s.size() && s[end] != close && s[end] != QLatin1Char('\n') && s[end] != QLatin1Char('\r'))
            ++end;
        if (end == s.size() || s[end] != close) {
            from = start + 1;
            continue;
        }
        const QString placeholder = s.mid(start, end - start + 1);
        from = end + 1;
        QString label = placeholder;
        label.remove(open);
        label.remove(close);
        const auto it = labelColumns.constFind(label);
        if (it == labelColumns.constEnd()) {
            result.invalidPlaceholder = placeholder;
            return result;
        }
        bool seen = false;
        for (const auto &pair : t.placeholders)
            seen = seen || pair.first == placeholder;
        if (!seen)
            t.placeholders.emplace_back(placeholder, it.value());
    }
    return result;
}

QString FillLabelTiaojian(const LabelTiaojian &tiaojian, const CellTextOf &cellText)
{
    QString s = tiaojian.wrapped;
    if (!fillFits(s.size(), 0, 0))
        return QString();
    for (const auto &[placeholder, column] : tiaojian.placeholders) {
        const std::optional<QString> text = cellText(column);
        if (!text)
            continue;
        if (text->size() > placeholder.size() && !fillFits(s.size(), s.count(placeholder), text->size() - placeholder.size()))
            return QString();
        s.replace(placeholder, *text);
    }
    return s;
}

// ---- cell scheme ----

QString WrapCellTiaojian(const QString &condition)
{
    return QStringLiteral("1 if ( ") + condition + QStringLiteral(" ) else 0");
}

QString FillCellTiaojian(const QString &wrapped, const QString &cellText, CellTiaojianMode mode)
{
    const QString put = mode == CellTiaojianMode::ByValue ? cellText : QString::number(codePointCount(cellText));
    if (!fillFits(wrapped.size(), put.size() > 1 ? wrapped.count(QLatin1Char('x')) : 0, put.size() - 1))
        return QString();
    QString s = wrapped;
    s.replace(QLatin1Char('x'), put); // one pass: the text put in is not searched again
    return s;
}

int codePointCount(QStringView text)
{
    int n = 0;
    const char16_t *p = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i, ++n) {
        if (QChar::isHighSurrogate(p[i]) && i + 1 < size && QChar::isLowSurrogate(p[i + 1]))
            ++i;
    }
    return n;
}

} // namespace sheets
