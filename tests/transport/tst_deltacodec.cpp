/*
 * Tests the delta codec end to end. diffBytes and encodeDelta from the publisher build a delta
 * between two byte arrays, and applyDelta rebuilds the new file through a read callback and a
 * write callback. Data rows cover ordinary file pairs, deltas damaged in the header, the frames or
 * the record streams, and callbacks that fail. Helpers build machine-code-like inputs, edit the
 * header's little-endian 64-bit fields and swap a whole frame.
 */
#include "tools/orvane-publish/deltamaker.h"
#include "transport/deltacodec.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>
#include <cstring>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

using Bytes = std::vector<unsigned char>;

QByteArray arrayOf(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Machine-code-like content: runs of instructions whose 4-byte operands are addresses.
QByteArray program(quint32 seed, qsizetype size)
{
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        // Each unit is 9 bytes: 0xe8, a 4-byte address below 2^20, and 4 filler bytes. The final
        // truncate can cut the last unit short.
        bytes.append(char(0xe8));
        const quint32 address = random.bounded(1u << 20);
        bytes.append(reinterpret_cast<const char*>(&address), 4);
        bytes.append("\x48\x89\xc7\x90", 4);
    }
    bytes.truncate(size);
    return bytes;
}

// The next release: a stretch inserted (shifting what follows) and every address after it moved.
QByteArray nextRelease(const QByteArray& old)
{
    // 3000 bytes from another seed are inserted at a third of the old size. For a 307200-byte base
    // that is offset 102400, so everything after it moves by 3000.
    QByteArray next = old.left(old.size() / 3) + program(99, 3000) + old.mid(old.size() / 3);
    for (qsizetype at = old.size() / 3 + 3000; at + 5 <= next.size(); at += 9) {
        if (next.at(at) == char(0xe8))
            next[at + 1] = char(next.at(at + 1) + 3);
    }
    return next;
}

Bytes deltaOf(const QByteArray& base, const QByteArray& target)
{
    DeltaStreams streams;
    Bytes delta;
    // diffBytes fills the three streams and encodeDelta frames them at level 3. Either failure
    // returns an empty vector, which the callers then catch as shorter than the header.
    if (!diffBytes(reinterpret_cast<const unsigned char*>(base.constData()), std::size_t(base.size()),
                   reinterpret_cast<const unsigned char*>(target.constData()), std::size_t(target.size()),
                   &streams) ||
        !encodeDelta(streams, 3, delta))
        return {};
    return delta;
}

struct Applied
{
    // Corrupt is only the starting value; apply() always overwrites it with applyDelta's status.
    DeltaStatus status = DeltaStatus::Corrupt;
    QByteArray result;
};

// Applies with reads of at most `piece` bytes handed out, as a file read in chunks would.
Applied apply(const QByteArray& base, const QByteArray& delta, quint64 resultSize)
{
    Applied applied;
    applied.status = applyDelta(
        reinterpret_cast<const unsigned char*>(base.constData()), std::size_t(base.size()),
        quint64(delta.size()), resultSize,
        [&delta](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
            // Any read reaching past the delta is refused. offset is checked first, so size is
            // compared with the remainder and offset + size is never computed, which cannot wrap.
            if (offset > quint64(delta.size()) || size > quint64(delta.size()) - offset)
                return false;
            std::memcpy(buffer, delta.constData() + offset, size);
            return true;
        },
        [&applied](const unsigned char* data, std::size_t size) {
            // The writer never fails, so any failing status in these rows comes from the delta
            // itself.
            applied.result.append(reinterpret_cast<const char*>(data), qsizetype(size));
            return true;
        });
    return applied;
}

// Stores little-endian: byte i takes bits 8i..8i+7. For example, 2^40 sets byte 5 to 1 and the
// rest to 0.
void putU64(QByteArray& bytes, qsizetype at, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

quint64 getU64(const QByteArray& bytes, qsizetype at)
{
    quint64 value = 0;
    // Reads from the most significant byte at at+7 down to at, the inverse of putU64.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

QByteArray encoded(const DeltaStreams& streams)
{
    Bytes delta;
    // An empty array stands for a failed encode.
    return encodeDelta(streams, 3, delta) ? arrayOf(delta) : QByteArray();
}

// A delta whose frame number `frame` (0 records, 1 differences, 2 new bytes) is replaced.
QByteArray withFrame(const QByteArray& delta, int frame, const QByteArray& replacement)
{
    // Frame lengths are u64 fields at offsets 16, 24 and 32, and the frames follow the header in
    // order. Frame 2 therefore starts at kDeltaHeaderSize plus the lengths of frames 0 and 1.
    qsizetype start = qsizetype(kDeltaHeaderSize);
    for (int i = 0; i < frame; ++i)
        start += qsizetype(getU64(delta, 16 + 8 * i));
    QByteArray changed = delta;
    changed.replace(start, qsizetype(getU64(delta, 16 + 8 * frame)), replacement);
    // The frame's length field is rewritten so the header still matches the new frame; the other
    // frames' lengths are unchanged.
    putU64(changed, 16 + 8 * frame, quint64(replacement.size()));
    return changed;
}

} // namespace

class TestDeltaCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rebuildsTheNewFile_data();
    void rebuildsTheNewFile();
    void hostileDeltasAreRefused_data();
    void hostileDeltasAreRefused();
    void failingReadsAndWritesStop();
};

void TestDeltaCodec::rebuildsTheNewFile_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("small"); // the delta is under a tenth of the new file

    const QByteArray old = program(7, 300 * 1024);
    QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    QTest::newRow("from nothing") << QByteArray() << program(1, 70000) << false;
    QTest::newRow("to nothing") << old << QByteArray() << false;
    QTest::newRow("unchanged") << old << old << true;
    QTest::newRow("moved code, changed addresses") << old << nextRelease(old) << true;
    QTest::newRow("unrelated") << old << program(8, 200 * 1024) << false;
    QTest::newRow("one byte") << QByteArray("a") << QByteArray("b") << false;
}

void TestDeltaCodec::rebuildsTheNewFile()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, target);
    QFETCH(bool, small);
    const QByteArray delta = arrayOf(deltaOf(base, target));
    // Every delta, even the one between two empty files, holds at least the header.
    QVERIFY(delta.size() >= qsizetype(kDeltaHeaderSize));
    if (small)
        QVERIFY2(delta.size() * 10 < target.size(), qPrintable(QString::number(delta.size())));
    const Applied applied = apply(base, delta, quint64(target.size()));
    // Statuses are compared as ints, so a mismatch prints both numbers.
    QCOMPARE(int(applied.status), int(DeltaStatus::Applied));
    QVERIFY(applied.result == target);
}

void TestDeltaCodec::hostileDeltasAreRefused_data()
{
    QTest::addColumn<QByteArray>("base");
    QTest::addColumn<QByteArray>("delta");
    QTest::addColumn<quint64>("resultSize");
    QTest::addColumn<int>("status");

    const QByteArray base = program(3, 100 * 1024);
    const QByteArray target = nextRelease(base);
    const quint64 size = quint64(target.size());
    // `good` is a valid delta; each row below damages a copy of it in one place.
    const QByteArray good = arrayOf(deltaOf(base, target));
    const auto row = [&](const char* name, const QByteArray& delta, DeltaStatus status, quint64 resultSize) {
        QTest::newRow(name) << base << delta << resultSize << int(status);
    };

    row("empty", QByteArray(), DeltaStatus::Truncated, size);
    row("header cut short", good.left(20), DeltaStatus::Truncated, size);
    row("cut in the last frame", good.chopped(7), DeltaStatus::Truncated, size);
    // Only the first 4 bytes change, so the magic check alone refuses it.
    row("another format", QByteArray("PK\x03\x04") + good.mid(4), DeltaStatus::Corrupt, size);
    // The delta is intact; only the caller's expected size is 1 more than the size the header
    // declares.
    row("for a file of another size", good, DeltaStatus::WrongSize, size + 1);
    QByteArray huge = good;
    // Offset 8 holds the declared result size. It is set to 2^40 and the caller passes the same
    // size, so WrongSize cannot apply and the size limit is what refuses it.
    putU64(huge, 8, quint64(1) << 40);
    row("huge declared size", huge, DeltaStatus::TooLarge, quint64(1) << 40);
    QByteArray pastEnd = good;
    // Offset 32 is frame 2's length. Adding 100000 claims bytes the delta does not hold.
    putU64(pastEnd, 32, getU64(good, 32) + 100000);
    row("frame length past the end", pastEnd, DeltaStatus::Truncated, size);
    QByteArray wrapping = good;
    // Frame 0 claims 2^64 - 11 bytes, so adding it to any frame start would wrap around. Truncated
    // shows the bound is checked without wrapping.
    putU64(wrapping, 16, ~quint64(0) - 10);
    row("frame length that wraps around", wrapping, DeltaStatus::Truncated, size);
    // Bytes after the last declared frame are refused as Corrupt, not ignored.
    row("bytes after the last frame", good + "junk", DeltaStatus::Corrupt, size);

    QByteArray flipped = good;
    // Frame 1 starts after the header and frame 0. Its middle byte is XORed with 0x55 so that the
    // frame's decoding fails.
    const qsizetype differencesAt = qsizetype(kDeltaHeaderSize + getU64(good, 16));
    flipped[differencesAt + qsizetype(getU64(good, 24)) / 2] =
        char(flipped.at(differencesAt + qsizetype(getU64(good, 24)) / 2) ^ 0x55);
    row("flipped byte in a frame", flipped, DeltaStatus::Corrupt, size);

    // A frame that asks for a 1 GiB window: magic, descriptor without size, window 2^30, one
    // empty last block.
    const QByteArray wideFrame = QByteArray::fromHex("28b52ffd" "00" "a0" "010000");
    row("window larger than the budget", withFrame(good, 0, wideFrame), DeltaStatus::TooLarge, size);
    const QByteArray skippable = QByteArray::fromHex("502a4d18" "04000000" "00000000");
    // A skippable frame in place of the last frame is refused rather than skipped.
    row("skippable frame", withFrame(good, 2, skippable), DeltaStatus::Corrupt, size);
    // An empty frame 1 is reported as Truncated, not Corrupt.
    row("frame of no bytes", withFrame(good, 1, QByteArray()), DeltaStatus::Truncated, size);

    // Records that reach outside the files, checked before a byte of them is used.
    const auto records = [&](std::vector<DeltaRecord> list, quint64 resultSize, qsizetype newBytes) {
        DeltaStreams streams;
        streams.resultSize = resultSize;
        streams.records = std::move(list);
        streams.differences.assign(std::size_t(resultSize), 0);
        streams.newBytes.assign(std::size_t(newBytes), 'n');
        return encoded(streams);
    };
    const auto baseSize = qint64(base.size());
    row("reads past the old file", records({{0, baseSize + 1, 0}}, quint64(baseSize + 1), 0),
        DeltaStatus::Corrupt, quint64(baseSize + 1));
    row("seeks before the old file", records({{-1, 10, 0}}, 10, 0), DeltaStatus::Corrupt, 10);
    row("seeks past the old file", records({{baseSize + 1, 0, 10}}, 10, 10), DeltaStatus::Corrupt, 10);
    row("writes past the end", records({{0, 10, 10}}, 15, 10), DeltaStatus::Corrupt, 15);
    row("negative length", records({{0, -5, 15}}, 10, 15), DeltaStatus::Corrupt, 10);
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
    // Two INT64_MAX lengths would overflow a signed sum, so a sum must be checked before it is
    // used.
    row("lengths whose sum overflows", records({{0, kLongest, kLongest}}, 10, 0), DeltaStatus::Corrupt, 10);
    // A {0, 0, 0} record adds nothing, so a list of such records could never finish; the first one
    // is refused.
    row("record without progress", records({{0, 0, 0}, {0, 10, 0}}, 10, 0), DeltaStatus::Corrupt, 10);
    // These records produce 10 of the 20 bytes expected (Truncated). The next rows produce 20 of
    // 10 (Corrupt), leave new bytes over, or lack one.
    row("records end early", records({{0, 10, 0}}, 20, 0), DeltaStatus::Truncated, 20);
    row("records left over", records({{0, 10, 0}, {0, 10, 0}}, 10, 0), DeltaStatus::Corrupt, 10);
    row("new bytes left over", records({{0, 0, 10}}, 10, 11), DeltaStatus::Corrupt, 10);
    row("new bytes missing", records({{0, 0, 10}}, 10, 9), DeltaStatus::Truncated, 10);
}

void TestDeltaCodec::hostileDeltasAreRefused()
{
    QFETCH(QByteArray, base);
    QFETCH(QByteArray, delta);
    QFETCH(quint64, resultSize);
    QFETCH(int, status);
    const Applied applied = apply(base, delta, resultSize);
    QCOMPARE(int(applied.status), status);
    // Whatever the status, output never exceeds the expected size or 1 MiB, so a refused delta
    // stops before writing much.
    QVERIFY(quint64(applied.result.size()) <= std::min<quint64>(resultSize, quint64(1) << 20));
}

void TestDeltaCodec::failingReadsAndWritesStop()
{
    const QByteArray base = program(5, 200 * 1024);
    const QByteArray target = nextRelease(base);
    const Bytes delta = deltaOf(base, target);
    // Reads fail once they would reach past byte failReadAt, and the writer fails once the running
    // total exceeds failWriteAfter.
    const auto run = [&](qint64 failReadAt, qint64 failWriteAfter) {
        qint64 written = 0;
        return applyDelta(
            reinterpret_cast<const unsigned char*>(base.constData()), std::size_t(base.size()), delta.size(),
            quint64(target.size()),
            [&](std::uint64_t offset, unsigned char* buffer, std::size_t size) {
                if (qint64(offset + size) > failReadAt)
                    return false;
                std::memcpy(buffer, delta.data() + offset, size);
                return true;
            },
            [&](const unsigned char*, std::size_t size) {
                written += qint64(size);
                return written <= failWriteAfter;
            });
    };
    // Reads up to one byte short of the delta's end are allowed, so reading its last byte fails.
    QCOMPARE(int(run(qint64(delta.size()) - 1, qint64(target.size()))), int(DeltaStatus::ReadFailed));
    // The writer fails once more than 1000 bytes have been written.
    QCOMPARE(int(run(qint64(delta.size()), 1000)), int(DeltaStatus::WriteFailed));
    // With both limits at the full sizes, the same callbacks succeed, so the two failures above
    // come from the limits alone.
    QCOMPARE(int(run(qint64(delta.size()), qint64(target.size()))), int(DeltaStatus::Applied));
}

QTEST_GUILESS_MAIN(TestDeltaCodec)
#include "tst_deltacodec.moc"
