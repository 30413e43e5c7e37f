#pragma once

// Writes OLE2 compound files for the tests and benchmarks, laid out as simply
// as the format allows: the allocation table first, then its DIFAT sectors,
// the directory, the mini allocation table, the mini stream and the streams.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace cfbwriter {

struct Layout
{
    int sectorShift = 9;     // 9: 512-byte sectors (version 3), 12: 4096 (version 4)
    int minFatSectors = 0;   // the allocation table padded to this many sectors
    bool interleave = false; // the streams' sectors alternate instead of running on
};

namespace detail {

constexpr quint32 kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD, kDifatSector = 0xFFFFFFFC;
constexpr quint32 kCutoff = 4096;

inline void put16(std::vector<char> &b, int at, quint16 v) { qToLittleEndian<quint16>(v, b.data() + at); }
inline void put32(std::vector<char> &b, int at, quint32 v) { qToLittleEndian<quint32>(v, b.data() + at); }

inline quint32 blocks(qint64 bytes, qint64 unit) { return static_cast<quint32>((bytes + unit - 1) / unit); }

// Sector numbers (from 0) for streams needing `counts` sectors each: one run
// per stream, or round robin.
inline std::vector<std::vector<quint32>> allocate(const std::vector<quint32> &counts, bool interleave)
{
    std::vector<std::vector<quint32>> ids(counts.size());
    quint32 next = 0;
    if (!interleave) {
        for (size_t i = 0; i < counts.size(); ++i)
            for (quint32 k = 0; k < counts[i]; ++k)
                ids[i].push_back(next++);
        return ids;
    }
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < counts.size(); ++i) {
            if (ids[i].size() < counts[i]) {
                ids[i].push_back(next++);
                more = true;
            }
        }
    }
    return ids;
}

inline void link(std::vector<quint32> &table, const std::vector<quint32> &chain, quint32 base)
{
    for (size_t k = 0; k < chain.size(); ++k)
        table[base + chain[k]] = k + 1 < chain.size() ? base + chain[k + 1] : kEnd;
}

struct Node
{
    QString name;
    int type = 2; // 1 storage, 2 stream, 5 root
    int parent = 0;
    int stream = -1; // index into the streams
    quint32 left = kFree, right = kFree, child = kFree;
};

// The container's name order: shorter first, then by upper case.
inline bool before(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    return a.toUpper() < b.toUpper();
}

inline quint32 balance(std::vector<Node> &nodes, const std::vector<int> &sorted, int lo, int hi)
{
    if (lo > hi)
        return kFree;
    const int mid = (lo + hi) / 2;
    Node &n = nodes[sorted[mid]];
    n.left = balance(nodes, sorted, lo, mid - 1);
    n.right = balance(nodes, sorted, mid + 1, hi);
    return static_cast<quint32>(sorted[mid]);
}

} // namespace detail

/// A compound file holding `streams` (name, bytes) in the root storage; a
/// name "Storage/Stream" puts the stream in a storage of that name.
inline QByteArray compoundFile(const QList<QPair<QString, QByteArray>> &streams, const Layout &layout = {})
{
    using namespace detail;
    const qint64 ss = qint64(1) << layout.sectorShift;
    const quint32 perSector = static_cast<quint32>(ss / 4);

    std::vector<Node> nodes(1);
    nodes[0].name = QStringLiteral("Root Entry");
    nodes[0].type = 5;
    for (int i = 0; i < streams.size(); ++i) {
        const QString path = streams[i].first;
        int parent = 0;
        const int slash = path.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            const QString storage = path.left(slash);
            parent = -1;
            for (size_t n = 0; n < nodes.size(); ++n)
                if (nodes[n].type == 1 && nodes[n].name == storage)
                    parent = static_cast<int>(n);
            if (parent < 0) {
                nodes.push_back({storage, 1, 0, -1});
                parent = static_cast<int>(nodes.size() - 1);
            }
        }
        nodes.push_back({path.mid(slash + 1), 2, parent, i});
    }
    for (size_t p = 0; p < nodes.size(); ++p) {
        std::vector<int> kids;
        for (size_t n = 1; n < nodes.size(); ++n)
            if (nodes[n].parent == static_cast<int>(p))
                kids.push_back(static_cast<int>(n));
        std::sort(kids.begin(), kids.end(), [&](int a, int b) { return before(nodes[a].name, nodes[b].name); });
        nodes[p].child = balance(nodes, kids, 0, static_cast<int>(kids.size()) - 1);
    }

    // Small streams in 64-byte mini sectors, the others in sectors.
    std::vector<int> small, big;
    std::vector<quint32> smallCounts, bigCounts;
    for (int i = 0; i < streams.size(); ++i) {
        const qint64 size = streams[i].second.size();
        if (size == 0)
            continue;
        if (size < kCutoff) {
            small.push_back(i);
            smallCounts.push_back(blocks(size, 64));
        } else {
            big.push_back(i);
            bigCounts.push_back(blocks(size, ss));
        }
    }
    const auto miniIds = allocate(smallCounts, layout.interleave);
    const auto bigIds = allocate(bigCounts, layout.interleave);
    quint32 minis = 0, bigSectors = 0;
    for (const quint32 c : smallCounts)
        minis += c;
    for (const quint32 c : bigCounts)
        bigSectors += c;

    const quint32 dirSectors = blocks(qint64(nodes.size()) * 128, ss);
    const quint32 miniFatSectors = blocks(qint64(minis) * 4, ss);
    const quint32 miniStreamSectors = blocks(qint64(minis) * 64, ss);
    const quint32 data = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    quint32 fat = std::max(layout.minFatSectors, 1), difat = 0;
    for (;;) {
        difat = fat > 109 ? blocks(fat - 109, perSector - 1) : 0;
        const quint32 need = blocks(qint64(data) + fat + difat, perSector);
        if (need <= fat)
            break;
        fat = need;
    }
    const quint32 dirAt = fat + difat, miniFatAt = dirAt + dirSectors, miniStreamAt = miniFatAt + miniFatSectors,
                  bigAt = miniStreamAt + miniStreamSectors, total = bigAt + bigSectors;

    std::vector<quint32> table(size_t(fat) * perSector, kFree);
    for (quint32 s = 0; s < fat; ++s)
        table[s] = kFatSector;
    for (quint32 s = 0; s < difat; ++s)
        table[fat + s] = kDifatSector;
    const auto run = [](quint32 n) {
        std::vector<quint32> r(n);
        for (quint32 k = 0; k < n; ++k)
            r[k] = k;
        return r;
    };
    link(table, run(dirSectors), dirAt);
    link(table, run(miniFatSectors), miniFatAt);
    link(table, run(miniStreamSectors), miniStreamAt);
    for (const auto &chain : bigIds)
        link(table, chain, bigAt);
    std::vector<quint32> miniTable(size_t(miniFatSectors) * perSector, kFree);
    for (const auto &chain : miniIds)
        link(miniTable, chain, 0);

    std::vector<char> out(size_t(total + 1) * size_t(ss), '\0');
    const auto sector = [&](quint32 sid) { return static_cast<int>((qint64(sid) + 1) * ss); };

    // Header.
    std::copy_n("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8, out.begin());
    put16(out, 24, 0x3E);
    put16(out, 26, layout.sectorShift == 12 ? 4 : 3);
    put16(out, 28, 0xFFFE);
    put16(out, 30, static_cast<quint16>(layout.sectorShift));
    put16(out, 32, 6);
    put32(out, 40, layout.sectorShift == 12 ? dirSectors : 0);
    put32(out, 44, fat);
    put32(out, 48, dirAt);
    put32(out, 56, kCutoff);
    put32(out, 60, miniFatSectors ? miniFatAt : kEnd);
    put32(out, 64, miniFatSectors);
    put32(out, 68, difat ? fat : kEnd);
    put32(out, 72, difat);
    for (quint32 k = 0; k < 109; ++k)
        put32(out, 76 + 4 * static_cast<int>(k), k < fat ? k : kFree);
    for (quint32 d = 0; d < difat; ++d) {
        const int at = sector(fat + d);
        for (quint32 k = 0; k + 1 < perSector; ++k) {
            const quint32 listed = 109 + d * (perSector - 1) + k;
            put32(out, at + 4 * static_cast<int>(k), listed < fat ? listed : kFree);
        }
        put32(out, at + 4 * static_cast<int>(perSector - 1), d + 1 < difat ? fat + d + 1 : kEnd);
    }
    for (size_t k = 0; k < table.size(); ++k)
        put32(out, sector(0) + 4 * static_cast<int>(k), table[k]);
    for (size_t k = 0; k < miniTable.size(); ++k)
        put32(out, sector(miniFatAt) + 4 * static_cast<int>(k), miniTable[k]);

    // Stream bytes.
    for (size_t i = 0; i < small.size(); ++i) {
        const QByteArray &bytes = streams[small[i]].second;
        for (size_t k = 0; k < miniIds[i].size(); ++k) {
            const qint64 at = qint64(miniIds[i][k]) * 64;
            const int to = sector(miniStreamAt + static_cast<quint32>(at / ss)) + static_cast<int>(at % ss);
            const QByteArray piece = bytes.mid(static_cast<int>(k * 64), 64);
            std::copy_n(piece.constData(), piece.size(), out.begin() + to);
        }
    }
    for (size_t i = 0; i < big.size(); ++i) {
        const QByteArray &bytes = streams[big[i]].second;
        for (size_t k = 0; k < bigIds[i].size(); ++k) {
            const int from = static_cast<int>(k * ss);
            const int n = static_cast<int>(std::min<qint64>(ss, bytes.size() - from));
            std::copy_n(bytes.constData() + from, n, out.data() + sector(bigAt + bigIds[i][k]));
        }
    }

    // Directory.
    for (size_t n = 0; n < nodes.size(); ++n) {
        const Node &node = nodes[n];
        const int at = sector(dirAt) + static_cast<int>(n) * 128;
        for (int c = 0; c < node.name.size(); ++c)
            put16(out, at + 2 * c, node.name[c].unicode());
        put16(out, at + 64, static_cast<quint16>((node.name.size() + 1) * 2));
        out[at + 66] = static_cast<char>(node.type);
        out[at + 67] = 1; // black
        put32(out, at + 68, node.left);
        put32(out, at + 72, node.right);
        put32(out, at + 76, node.child);
        quint32 start = kEnd;
        qint64 size = 0;
        if (node.type == 5 && minis > 0) {
            start = miniStreamAt;
            size = qint64(minis) * 64;
        } else if (node.stream >= 0) {
            size = streams[node.stream].second.size();
            const auto s = std::find(small.begin(), small.end(), node.stream);
            const auto b = std::find(big.begin(), big.end(), node.stream);
            if (s != small.end())
                start = miniIds[s - small.begin()][0];
            else if (b != big.end())
                start = bigAt + bigIds[b - big.begin()][0];
        }
        put32(out, at + 116, start);
        put32(out, at + 120, static_cast<quint32>(size));
        put32(out, at + 124, static_cast<quint32>(size >> 32));
    }
    for (qint64 n = qint64(nodes.size()); n < qint64(dirSectors) * ss / 128; ++n) {
        const int at = sector(dirAt) + static_cast<int>(n) * 128;
        put32(out, at + 68, kFree);
        put32(out, at + 72, kFree);
        put32(out, at + 76, kFree);
    }
    return QByteArray(out.data(), static_cast<int>(out.size()));
}

/// Writes compoundFile(streams, layout) to `path`.
inline bool writeCompoundFile(const QString &path, const QList<QPair<QString, QByteArray>> &streams,
                              const Layout &layout = {})
{
    const QByteArray bytes = compoundFile(streams, layout);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace cfbwriter
