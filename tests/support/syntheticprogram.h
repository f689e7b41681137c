#pragma once

// Bytes shaped like compiled code, and its next build, for the delta tests and benchmark: relative
// calls (a 4-byte distance to the target, up to 8 MB either way) between other instructions. The
// next build inserts code, so every later byte moves and the calls that reach across the
// insertion change their distance, as a compiler's output does.

#include <QByteArray>
#include <cstring>

inline QByteArray syntheticProgram(quint32 seed, qsizetype size)
{
    QByteArray bytes;
    bytes.reserve(size + 16);
    quint32 state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        const qint32 distance = qint32(state >> 8) - (1 << 23);
        bytes.append(char(0xe8));
        bytes.append(reinterpret_cast<const char*>(&distance), 4);
        const int filler = int(state >> 28) % 4;
        bytes.append("\x48\x89\xc7\x90\x0f\x1f\x40\x00", 3 + filler);
    }
    bytes.truncate(size);
    return bytes;
}

inline QByteArray syntheticNextBuild(const QByteArray& old, qsizetype cut, qint32 inserted, quint32 seed)
{
    QByteArray moved = old;
    for (qsizetype at = 0; at + 6 <= old.size(); ++at) {
        if (old.at(at) != char(0xe8) || old.at(at + 5) != char(0x48))
            continue;
        qint32 distance = 0;
        std::memcpy(&distance, old.constData() + at + 1, 4);
        const qint64 from = at + 5;
        if (from < cut && from + distance >= cut)
            distance += inserted;
        else if (from >= cut && from + distance < cut)
            distance -= inserted;
        std::memcpy(moved.data() + at + 1, &distance, 4);
        at += 5;
    }
    return moved.left(cut) + syntheticProgram(seed, inserted) + moved.mid(cut);
}
