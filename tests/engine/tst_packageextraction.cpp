/*
 * Tests the engine's package extraction (extractPackage, runExtractionProcess and
 * quoteForPowerShell) against archives built on the spot. A small ZIP writer crafts stored or
 * hand-compressed entries, links, device nodes and chosen modes, and bsdtar supplies tar, cpio, 7z
 * and deflated ZIP packages. Each test writes a package into a temporary directory and extracts it
 * into a fresh stage folder. It then checks the return value, the exact error text, and what
 * appeared in the stage or had to stay absent beside it. Tests that change environment variables
 * restore them before their first check, so a failing check never leaves the environment altered.
 */
#include "engine/packageextraction.h"
#include "engine/packageextraction_p.h"
#include "tests/engine/enginetestenvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Writes a zip with stored entries, enough to craft the archives a hostile package could hold.
// Each entry is "f:name", "d:name", "l:name>target" (a Unix symbolic link) or "c:name" (a
// character device), optionally followed by "#" and an octal mode for the permission
// bits; a file's content is its own name.
class ZipWriter
{
public:
    // `base` is added to every offset, as for a ZIP appended to other bytes whose offsets count
    // from the start of the whole file.
    QByteArray build(const QStringList& entries, quint32 base = 0)
    {
        // Set only here, so entries added through withEntry or withFile before this call were
        // recorded with the base the writer held then, which is 0 for a fresh writer.
        m_base = base;
        for (const QString& entry : entries) {
            // The kind is the first character and the name starts after the colon at index 1.
            const QChar kind = entry.at(0);
            QString name = entry.mid(2);
            const qsizetype hash = name.indexOf(u'#');
            // For example, "f:shared.txt#666" finds '#' at 10, parses "666" as octal 0666 and
            // truncates the name to "shared.txt". Digits that do not parse as octal give 0.
            const quint32 permissions = hash < 0 ? 0 : name.mid(hash + 1).toUInt(nullptr, 8);
            if (hash >= 0)
                name.truncate(hash);
            QByteArray data = name.toUtf8();
            // A regular file's Unix type bits with rw-r--r--, the default when no mode is given.
            quint32 mode = 0100644;
            if (kind == u'd') {
                mode = 040755;
                data.clear();
            } else if (kind == u'l') {
                // "l:current>app/bin" yields the entry "current" whose content is "app/bin": a
                // Unix ZIP stores a link's target as the entry's data.
                const qsizetype arrow = name.indexOf(u'>');
                data = name.mid(arrow + 1).toUtf8();
                name = name.left(arrow);
                mode = 0120777;
            } else if (kind == u'c') {
                mode = 020644;
                data.clear();
            }
            // Only the permission bits are replaced and the type bits stay, so "d:closed/#0" turns
            // 040755 into 040000, a directory with no permissions.
            if (hash >= 0)
                mode = (mode & ~07777u) | permissions;
            add(name.toUtf8(), data, mode);
        }
        // The central directory goes after every local entry. It is followed by the end record:
        // signature, both disk numbers zero in one 4-byte field, entries on this disk and in
        // total, directory size, directory offset and an empty comment.
        const quint32 directoryOffset = quint32(m_bytes.size());
        m_bytes += m_directory;
        putLe(m_bytes, 0x06054b50, 4);
        putLe(m_bytes, 0, 4);
        // putLe keeps only the low two bytes of the count.
        putLe(m_bytes, m_count, 2);
        putLe(m_bytes, m_count, 2);
        putLe(m_bytes, quint32(m_directory.size()), 4);
        // For an empty entry list the whole archive is just this 22-byte end record, with a size
        // and offset of 0 plus the base.
        putLe(m_bytes, m_base + directoryOffset, 4);
        putLe(m_bytes, 0, 2);
        return m_bytes;
    }

    // A file whose archive bytes and declared size are given, written before the entries `build`
    // is given.
    ZipWriter& withEntry(const QByteArray& name, const QByteArray& data, const QByteArray& payload,
                         quint16 method, quint32 declared)
    {
        // The CRC is still computed from `data`, so a payload that inflates to anything else, or
        // that is stored with other bytes, fails the check against the record.
        add(name, data, 0100644, payload, method, declared);
        return *this;
    }

    // A file with any content, written before the entries `build` is given.
    ZipWriter& withFile(const QByteArray& name, const QByteArray& data)
    {
        add(name, data, 0100644);
        return *this;
    }

private:
    // Little-endian, low byte first: putLe(out, 0x0800, 2) appends 0x00 then 0x08.
    static void putLe(QByteArray& out, quint32 value, int size)
    {
        for (int i = 0; i < size; ++i)
            out.append(char((value >> (8 * i)) & 0xff));
    }

    // Bitwise reflected CRC-32 as the ZIP format uses. `0u - (crc & 1)` is all ones when the low
    // bit is set and zero otherwise, so the polynomial is XORed in only for set bits.
    static quint32 crc32(const QByteArray& data)
    {
        quint32 crc = 0xffffffff;
        for (const char c : data) {
            crc ^= quint8(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
        }
        return ~crc;
    }

    void add(const QByteArray& name, const QByteArray& data, quint32 mode)
    {
        // A stored entry: the payload is the data itself, method 0, and the declared size is its
        // length, so both size fields agree.
        add(name, data, mode, data, 0, quint32(data.size()));
    }

    // `payload` is what the entry holds in the archive, compressed with `method`; `declared` the
    // uncompressed size both headers give.
    void add(const QByteArray& name, const QByteArray& data, quint32 mode, const QByteArray& payload,
             quint16 method, quint32 declared)
    {
        // The local header's position, which the central header later points to after adding
        // m_base.
        const quint32 offset = quint32(m_bytes.size());
        const quint32 crc = crc32(data);
        // Writes the fields that the local and central headers share, in the same order, so both
        // headers of an entry always agree on method, CRC and sizes.
        auto common = [&](QByteArray& out) {
            putLe(out, 20, 2);     // version needed
            putLe(out, 0x0800, 2); // UTF-8 names
            putLe(out, method, 2);
            putLe(out, 0, 2);    // time
            putLe(out, 0x21, 2); // date: 1980-01-01
            putLe(out, crc, 4);
            putLe(out, quint32(payload.size()), 4);
            putLe(out, declared, 4);
            putLe(out, quint32(name.size()), 2);
            putLe(out, 0, 2); // extra length
        };
        putLe(m_bytes, 0x04034b50, 4);
        common(m_bytes);
        m_bytes += name;
        m_bytes += payload;

        putLe(m_directory, 0x02014b50, 4);
        // A high byte of 3 marks the entry as made on Unix, which makes the mode in the external
        // attributes meaningful.
        putLe(m_directory, (3 << 8) | 20, 2); // made by Unix, so the mode counts
        common(m_directory);
        putLe(m_directory, 0, 2); // comment length
        putLe(m_directory, 0, 2); // disk
        putLe(m_directory, 0, 2); // internal attributes
        // The Unix mode goes in the high 16 bits, and the MS-DOS directory flag 0x10 is added when
        // the directory type bit is set. For example, 040755 gives (040755 << 16) | 0x10.
        putLe(m_directory, (mode << 16) | ((mode & 040000) ? 0x10 : 0), 4);
        putLe(m_directory, m_base + offset, 4);
        m_directory += name;
        ++m_count;
    }

    // Local headers and data, in the order entries are added.
    QByteArray m_bytes;
    // Central headers, buffered separately and appended only in build.
    QByteArray m_directory;
    // Entries added so far, written twice into the end record.
    quint32 m_count = 0;
    // Offset added to every stored offset, for a ZIP that is not at the start of its file.
    quint32 m_base = 0;
};

// True only when the whole buffer was written, so a short write fails the calling check.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns an empty array when the file cannot be opened, so a missing file makes a comparison fail
// rather than abort the test.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs bsdtar with the arguments in the directory; true for a clean exit.
bool runBsdtar(const QString& directory, const QStringList& arguments)
{
    // bsdtar must be found on PATH. A 60-second timeout, a crash and a nonzero exit all count as
    // failure.
    QProcess bsdtar;
    bsdtar.setWorkingDirectory(directory);
    bsdtar.start(u"bsdtar"_s, arguments);
    return bsdtar.waitForFinished(60000) && bsdtar.exitStatus() == QProcess::NormalExit &&
           bsdtar.exitCode() == 0;
}

QString sha256Of(const QByteArray& bytes)
{
    // Lower-case hex, as QByteArray::toHex gives it.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList entriesOf(const QString& directory)
{
    // Hidden and system entries are included, so a stray dot file or device node left behind is
    // seen. Sorting by name makes the list comparable to a literal one.
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                     QDir::Name);
}

} // namespace

// Each slot is one test, and each _data slot supplies the rows for the slot of the same name.
class TestPackageExtraction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoting_data();
    void quoting();
    void extractsIntoAwkwardPaths_data();
    void extractsIntoAwkwardPaths();
    void emptyArchiveSucceeds();
    void corruptArchiveNamesTheEntry();
    void entryDataMustMatchItsRecord_data();
    void entryDataMustMatchItsRecord();
    void missingToolFails();
    void processOutcome_data();
    void processOutcome();
    void cancelKillsTheTool();
    void unsafeArchivesFail_data();
    void unsafeArchivesFail();
    void otherFormatsAreRefused_data();
    void otherFormatsAreRefused();
    void tarAndZipInOneFile_data();
    void tarAndZipInOneFile();
    void packageLargerThanTheFreeSpaceIsRefused();
    void modesAreMadeSafe();
    void ownersAreNotRestored();
    void utf8NamesUnderTheCLocale();
    void digestsComeFromTheWrittenBytes();
    void packageDigestDecides_data();
    void packageDigestDecides();
    void packageIsReadOnce_data();
    void packageIsReadOnce();
};

// The expected output is the text wrapped in single quotes with every quote character doubled, and
// the rows include the typographic single quotes. Dollar signs, backquotes and double quotes are
// left as they are inside the single quotes. An empty string becomes '' rather than nothing.
void TestPackageExtraction::quoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("empty") << QString() << u"''"_s;
    QTest::newRow("single quote") << uR"(C:\Temp\it's here\a.zip)"_s << uR"('C:\Temp\it''s here\a.zip')"_s;
    QTest::newRow("only quotes") << u"''"_s << u"''''''"_s;
    QTest::newRow("typographic quotes") << u"Joe\u2019s \u2018Apps\u201B \u201A"_s
                                        << u"'Joe\u2019\u2019s \u2018\u2018Apps\u201B\u201B \u201A\u201A'"_s;
    QTest::newRow("dollar and backquote stay") << u"$env:TEMP `n $(x)"_s << u"'$env:TEMP `n $(x)'"_s;
    QTest::newRow("double quotes stay") << u"say \"hi\""_s << u"'say \"hi\"'"_s;
    QTest::newRow("spaces") << u"  Program Files "_s << u"'  Program Files '"_s;
}

void TestPackageExtraction::quoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    QCOMPARE(quoteForPowerShell(text), quoted);
}

void TestPackageExtraction::extractsIntoAwkwardPaths_data()
{
    QTest::addColumn<QString>("folder");

    // Folder names with shell and command-line metacharacters. "-xf" is a name that a tool could
    // read as its own options.
    QTest::newRow("plain") << u"plain"_s;
    QTest::newRow("spaces") << u"with  some spaces "_s;
    QTest::newRow("single quote") << u"it's"_s;
    QTest::newRow("dollar and backquote") << u"$HOME `whoami` $(id)"_s;
    QTest::newRow("double quote, percent, backslash") << u"say \"%1\" \\ %PATH%"_s;
    QTest::newRow("non-ASCII") << u"Caf\u00e9 \u00fcber"_s;
    QTest::newRow("leading dash") << u"-xf"_s;
}

void TestPackageExtraction::extractsIntoAwkwardPaths()
{
    QFETCH(QString, folder);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString base = temp.filePath(folder);
    // mkpath creates the awkward folder and its stage below it in one call.
    QVERIFY(QDir().mkpath(base + u"/stage"_s));
    const QString package = base + u"/pack age.zip"_s;
    // A package whose own name holds a space, containing a directory, a file with a space, a file
    // with a quote and a dollar, and a link to a directory inside the tree.
    QVERIFY(writeFile(package, ZipWriter().build({u"d:app/"_s, u"f:app/bin/Orvane Encoder.exe"_s,
                                                  u"f:app/it's $x.txt"_s, u"l:current>app/bin"_s})));

    const QString stage = base + u"/stage"_s;
    std::atomic_bool cancelled = false;
    // Preset so the test can see that a successful extraction leaves the error untouched.
    QString error = u"untouched"_s;
    QVERIFY2(extractPackage(package, stage, &cancelled, &error), qPrintable(error));
    QCOMPARE(error, u"untouched"_s);
    QCOMPARE(readFile(stage + u"/app/bin/Orvane Encoder.exe"_s), "app/bin/Orvane Encoder.exe");
    QCOMPARE(readFile(stage + u"/app/it's $x.txt"_s), "app/it's $x.txt");
    // A link that stays inside the tree is kept.
    QCOMPARE(readFile(stage + u"/current/Orvane Encoder.exe"_s), "app/bin/Orvane Encoder.exe");
}

void TestPackageExtraction::emptyArchiveSucceeds()
{
    QTemporaryDir temp;
    const QString package = temp.filePath(u"empty.zip"_s);
    // With no entries the archive is only the 22-byte end record.
    QVERIFY(writeFile(package, ZipWriter().build({})));
    QVERIFY(QDir().mkpath(temp.filePath(u"stage"_s)));

    QString error;
    // A null cancel flag is accepted and means extraction cannot be cancelled.
    QVERIFY2(extractPackage(package, temp.filePath(u"stage"_s), nullptr, &error), qPrintable(error));
    QVERIFY(entriesOf(temp.filePath(u"stage"_s)).isEmpty());
}

void TestPackageExtraction::corruptArchiveNamesTheEntry()
{
    QTemporaryDir temp;
    const QString package = temp.filePath(u"corrupt.zip"_s);
    // A whole central directory, so the archive is read and its data found damaged.
    QByteArray bytes = ZipWriter().build({u"f:a.txt"_s});
    // 35 is the 30-byte local header plus the 5-byte name "a.txt", so flipping this byte breaks
    // the CRC of the entry while every header stays valid.
    bytes[35] = char(bytes.at(35) ^ 0xff); // the first byte of the file's data
    QVERIFY(writeFile(package, bytes));
    QVERIFY(QDir().mkpath(temp.filePath(u"stage"_s)));

    QString error;
    QVERIFY(!extractPackage(package, temp.filePath(u"stage"_s), nullptr, &error));
    QCOMPARE(error, u"Could not extract package: the data of the entry \"a.txt\" is damaged."_s);
}

namespace {

// Text that compresses, so a deflated entry differs from a stored one.
QByteArray sampleText()
{
    // 5000 numbers below 1000 taken in a scrambled order, repeating enough for deflate to shrink
    // them well.
    QByteArray text;
    for (int i = 0; i < 5000; ++i)
        text += QByteArray::number(i * 7919 % 1000) + ' ';
    return text;
}

// Negative window bits give a raw deflate stream without the zlib header or trailer, which is what
// ZIP method 8 holds. The buffer is sized by deflateBound so a single Z_FINISH call completes the
// stream, and failure returns an empty array.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}

} // namespace

// The entry's data is read straight from the package: what it inflates to must be exactly what
// its record declares, and its stream must end exactly with it.
void TestPackageExtraction::entryDataMustMatchItsRecord_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("declared");
    QTest::addColumn<bool>("accepted");

    const QByteArray content = sampleText();
    const QByteArray deflated = rawDeflate(content);
    const int size = int(content.size());
    // Each row gives the bytes in the archive, the method (0 stored, 8 deflated), the uncompressed
    // size both headers declare, and whether extraction must succeed.
    QTest::newRow("deflated") << deflated << 8 << size << true;
    QTest::newRow("stored") << content << 0 << size << true;
    QTest::newRow("inflates past its declared size") << deflated << 8 << size / 2 << false;
    QTest::newRow("inflates short of its declared size") << deflated << 8 << size + 1 << false;
    // Half the compressed bytes: inflating runs out of input before the stream ends.
    QTest::newRow("stream cut short") << deflated.left(deflated.size() / 2) << 8 << size << false;
    QTest::newRow("bytes after the stream's end") << deflated + "tail" << 8 << size << false;
    QTest::newRow("one byte after the stream's end") << deflated + "t" << 8 << size << false;
    // The payload is the full content but the declared size is one byte less, so the stored length
    // and the record disagree.
    QTest::newRow("stored with two sizes") << content << 0 << size - 1 << false;
    // A method number the extractor does not take, with otherwise valid stored data.
    QTest::newRow("unknown method") << content << 12 << size << false;
}

void TestPackageExtraction::entryDataMustMatchItsRecord()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, method);
    QFETCH(int, declared);
    QFETCH(bool, accepted);

    const QByteArray content = sampleText();
    QTemporaryDir temp;
    const QString package = temp.filePath(u"entry.zip"_s);
    // The crafted entry comes first and an ordinary one follows, so the damage is not simply at
    // the end of the archive.
    QVERIFY(writeFile(package, ZipWriter()
                                   .withEntry("a.txt", content, payload, quint16(method), quint32(declared))
                                   .build({u"f:b.txt"_s})));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    QString error;
    const bool extracted = extractPackage(package, stage, nullptr, &error);
    if (accepted) {
        QVERIFY2(extracted, qPrintable(error));
        QFile file(QDir(stage).filePath(u"a.txt"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    } else {
        QVERIFY(!extracted);
        // Every rejected row reports the same message, whichever way the data fails its record.
        QCOMPARE(error, u"Could not extract package: the data of the entry \"a.txt\" is damaged."_s);
    }
}

// The installer expands packages itself here and needs no outside program; the process routine,
// which runs the outside program where the system has no in-process extraction, still reports a
// program that cannot be started.
void TestPackageExtraction::missingToolFails()
{
    QTemporaryDir temp;
    const QString package = temp.filePath(u"a.zip"_s);
    QVERIFY(writeFile(package, ZipWriter().build({u"f:a.txt"_s})));
    QVERIFY(QDir().mkpath(temp.filePath(u"empty-bin"_s)));
    QVERIFY(QDir().mkpath(temp.filePath(u"stage"_s)));

    // PATH points at an empty folder, so no outside program can be found while both calls run.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(temp.filePath(u"empty-bin"_s)));
    QString error;
    const bool extracted = extractPackage(package, temp.filePath(u"stage"_s), nullptr, &error);
    QString toolError;
    // A program name that cannot be found on the empty PATH, with no arguments and no cancel flag.
    const bool ran = runExtractionProcess(u"orvane-no-such-tool"_s, {}, nullptr, &toolError);
    qputenv("PATH", path);

    QVERIFY2(extracted, qPrintable(error));
    QCOMPARE(readFile(temp.filePath(u"stage/a.txt"_s)), "a.txt");
    QVERIFY(!ran);
    QVERIFY2(toolError.startsWith(u"Could not extract package: "_s), qPrintable(toolError));
    // The message must say more than the prefix, so the reason the start failed is passed on.
    QVERIFY(toolError.size() > u"Could not extract package: "_s.size());
}

void TestPackageExtraction::processOutcome_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");

    // Output on either stream does not matter when the exit code is 0, and the error then stays
    // empty.
    QTest::newRow("exit 0, noise on both streams")
        << u"echo out; echo warn >&2; exit 0"_s << true << QString();
    // On failure only standard error is reported, trimmed at both ends with its inner spaces kept;
    // standard output is dropped.
    QTest::newRow("exit 3") << u"echo ' broken  archive ' >&2; echo ignored; exit 3"_s << false
                            << u"Could not extract package: broken  archive"_s;
    // A process killed by a signal is a failure that still reports what it had written to standard
    // error.
    QTest::newRow("killed from outside")
        << u"echo partial >&2; kill -9 $$"_s << false << u"Could not extract package: partial"_s;
    // read times out (status above 128) only while standard input is open and silent.
    QTest::newRow("stdin open, never written")
        << u"read -t 1 line; status=$?; [ $status -gt 128 ] || { echo \"read gave $status\" >&2; exit 1; }"_s
        << true << QString();
}

void TestPackageExtraction::processOutcome()
{
#ifdef Q_OS_WIN
    QSKIP("Needs bash");
#endif
    QFETCH(QString, script);
    QFETCH(bool, success);
    QFETCH(QString, message);

    // Never set, so none of these rows can end by cancellation.
    std::atomic_bool cancelled = false;
    QString error;
    QCOMPARE(runExtractionProcess(u"bash"_s, {u"-c"_s, script}, &cancelled, &error), success);
    QCOMPARE(error, message);
}

void TestPackageExtraction::cancelKillsTheTool()
{
#ifdef Q_OS_WIN
    QSKIP("Needs a POSIX shell and /proc");
#endif
    QTemporaryDir temp;
    const QString pidFile = temp.filePath(u"pid"_s);
    std::atomic_bool cancelled = false;
    // Sets the flag after 300 ms from another thread, so runExtractionProcess must watch the flag
    // while the tool runs.
    std::thread canceller([&cancelled] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled = true;
    });

    QElapsedTimer timer;
    timer.start();
    QString error;
    // exec keeps the pid, so the recorded one is the process that gets killed.
    const bool finished = runExtractionProcess(
        u"sh"_s, {u"-c"_s, u"echo $$ > \"$0\"; exec sleep 30"_s, pidFile}, &cancelled, &error);
    const qint64 elapsed = timer.elapsed();
    canceller.join();

    QVERIFY(!finished);
    QCOMPARE(error, u"Installation cancelled."_s);
    // Well under the 30-second sleep, which shows the call returned on cancel instead of waiting
    // for the tool to finish.
    QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    const QByteArray pid = readFile(pidFile).trimmed();
    QVERIFY(!pid.isEmpty());
    // The /proc entry disappears only once the process has died and been reaped.
    QVERIFY(!QFileInfo::exists(u"/proc/"_s + QString::fromLatin1(pid)));
}

void TestPackageExtraction::unsafeArchivesFail_data()
{
    // @OUT@ stands for a directory beside the destination that must stay empty.
    QTest::addColumn<QStringList>("entries");
    // A piece of text that the error must contain.
    QTest::addColumn<QString>("reason");

    QTest::newRow("absolute name") << QStringList{u"f:ok.txt"_s, u"f:@OUT@/abs.txt"_s}
                                   << u"the entry \"@OUT@/abs.txt\" would be placed outside"_s;
    QTest::newRow("leading ..") << QStringList{u"f:../escape.txt"_s} << u"\"../escape.txt\""_s;
    QTest::newRow(".. inside the name")
        << QStringList{u"f:a/../../outside/escape.txt"_s} << u"\"a/../../outside/escape.txt\""_s;
    // The link itself points outside, and the following entry tries to write a file through it.
    QTest::newRow("write through an absolute link")
        << QStringList{u"l:lnk>@OUT@"_s, u"f:lnk/through.txt"_s} << u"lnk/through.txt"_s;
    QTest::newRow("write through a relative link")
        << QStringList{u"l:lnk>../outside"_s, u"f:lnk/through.txt"_s} << u"lnk/through.txt"_s;
    QTest::newRow("link to an absolute path")
        << QStringList{u"l:etc>/etc"_s} << u"the link \"etc\" points outside"_s;
    QTest::newRow("relative link climbing out")
        << QStringList{u"d:a/"_s, u"l:a/up>../../outside"_s} << u"the link \"a/up\" points outside"_s;
    // d/top resolves to the stage itself, so d/top/../outside resolves to the stage's sibling
    // "outside".
    QTest::newRow("link through a link to the top")
        << QStringList{u"d:d/"_s, u"l:d/top>.."_s, u"l:escape>d/top/../outside"_s}
        << u"the link \"escape\" points outside"_s;
    QTest::newRow("link loop") << QStringList{u"l:a>b"_s, u"l:b>a"_s}
                               << u"loops or passes through too many links"_s;
    // link0 leads to link1 and so on up to link44, which leads to end.txt: 45 hops before a real
    // file. The row expects the chain to be refused anyway.
    QStringList chain{u"f:end.txt"_s};
    for (int link = 0; link < 45; ++link)
        chain.append(u"l:link%1>%2"_s.arg(link).arg(link == 44 ? u"end.txt"_s : u"link%1"_s.arg(link + 1)));
    QTest::newRow("long chain of links") << chain << u"loops or passes through too many links"_s;
    QTest::newRow("device node") << QStringList{u"c:tty"_s}
                                 << u"the entry \"tty\" is not a file, folder or link"_s;
}

void TestPackageExtraction::unsafeArchivesFail()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, reason);

    // The package lives in its own temporary directory, so base holds only "outside" and "stage"
    // and the check below can list it exactly.
    QTemporaryDir packages;
    QTemporaryDir temp;
    const QString base = temp.path();
    const QString outside = base + u"/outside"_s;
    const QString stage = base + u"/stage"_s;
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(stage));
    // The placeholder becomes the absolute path of the folder beside the stage.
    entries.replaceInStrings(u"@OUT@"_s, outside);
    const QString package = packages.filePath(u"evil.zip"_s);
    QVERIFY(writeFile(package, ZipWriter().build(entries)));

    std::atomic_bool cancelled = false;
    QString error;
    QVERIFY(!extractPackage(package, stage, &cancelled, &error));
    QVERIFY2(error.startsWith(u"Could not extract package: "_s), qPrintable(error));
    QVERIFY2(error.contains(reason.replace(u"@OUT@"_s, outside)), qPrintable(error));
    // Nothing may be created next to the stage or inside the outside folder, whichever entry was
    // refused.
    QCOMPARE(entriesOf(base), (QStringList{u"outside"_s, u"stage"_s}));
    QCOMPARE(entriesOf(outside), QStringList());
}

void TestPackageExtraction::otherFormatsAreRefused_data()
{
    QTest::addColumn<QString>("format"); // a bsdtar write format, "mtree text" or "damaged zip"
    QTest::addColumn<QString>("name");   // of the one file archived (the first of a damaged zip)

    QTest::newRow("tar") << u"ustar"_s << u"tool"_s;
    // Its first bytes are its first name, which a four-byte signature check takes for a zip.
    QTest::newRow("tar named like a zip") << u"ustar"_s << u"PK\x03\x04tool"_s;
    QTest::newRow("cpio") << u"cpio"_s << u"tool"_s;
    QTest::newRow("7z") << u"7zip"_s << u"tool"_s;
    QTest::newRow("mtree text") << u"mtree text"_s << u"tool"_s;
    // The whole central directory is walked, not only its first entry.
    QTest::newRow("zip with a damaged second central header") << u"damaged zip"_s << u"tool"_s;
    // A damaged archive is refused as such before any of its names is judged.
    QTest::newRow("zip with an unsafe first name and a damaged second central header")
        << u"damaged zip"_s << u"../escape.txt"_s;
}

// Only one ZIP archive is extracted, whatever the file is called: other formats, and a ZIP whose
// central directory does not read to its end, are refused before anything is written.
void TestPackageExtraction::otherFormatsAreRefused()
{
    QFETCH(QString, format);
    QFETCH(QString, name);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString package = temp.filePath(u"package.zip"_s);
    // A text manifest that bsdtar reads as an archive, here describing a FIFO and a directory.
    if (format == "mtree text"_L1) {
        QVERIFY(writeFile(package, "#mtree\n./pipe type=fifo mode=0666\n./sub type=dir mode=0777\n"));
    } else if (format == "damaged zip"_L1) {
        QByteArray bytes = ZipWriter().build({u"f:"_s + name, u"f:b.txt"_s});
        const QByteArray centralSignature("PK\x01\x02", 4);
        // Finds the second central header by searching again from just past the first one.
        const qsizetype second = bytes.indexOf(centralSignature, bytes.indexOf(centralSignature) + 1);
        QVERIFY(second > 0);
        // Replaces the third signature byte, so this header no longer carries the central header
        // signature.
        bytes[second + 2] = 'X';
        QVERIFY(writeFile(package, bytes));
    } else {
        QVERIFY(writeFile(temp.filePath(name), "tool"));
        // The file archived in the requested format keeps the .zip name, so the refusal must come
        // from the content and not the extension.
        QVERIFY(runBsdtar(temp.path(), {u"--format"_s, format, u"-cf"_s, package, name}));
    }
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    QString error;
    QVERIFY(!extractPackage(package, stage, nullptr, &error));
    QCOMPARE(error, u"Could not extract package: the package is not a ZIP archive."_s);
    // Refusal happens before any write, so the stage stays empty.
    QCOMPARE(entriesOf(stage), QStringList());
}

void TestPackageExtraction::tarAndZipInOneFile_data()
{
    QTest::addColumn<bool>("tarFirst");
    QTest::addColumn<bool>("offsetsFromFileStart"); // the ZIP's offsets count the tar's bytes too
    QTest::newRow("tar, then a ZIP") << true << false;
    QTest::newRow("tar, then a ZIP whose offsets count the tar") << true << true;
    QTest::newRow("ZIP, then a tar") << false << false;
}

// A tar whose first name begins with the ZIP signature, followed by a valid ZIP: bsdtar reads the
// tar from the start, a ZIP tool the ZIP from its central directory. Such a file is refused. A
// ZIP followed by a tar is read as the ZIP by both, and its files are what is extracted.
void TestPackageExtraction::tarAndZipInOneFile()
{
    QFETCH(bool, tarFirst);
    QFETCH(bool, offsetsFromFileStart);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // A ustar header begins with the entry's name, so a file that starts with this tar also starts
    // with the ZIP local header signature.
    const QString tarName = u"PK\x03\x04tool"_s;
    QVERIFY(writeFile(temp.filePath(tarName), "from the tar"));
    const QString tarPath = temp.filePath(u"part.tar"_s);
    QVERIFY(runBsdtar(temp.path(), {u"--format"_s, u"ustar"_s, u"-cf"_s, tarPath, tarName}));
    const QByteArray tar = readFile(tarPath);
    // With the tar's length as base, the ZIP's offsets are correct only when counted from the
    // start of the combined file.
    const QByteArray zip =
        ZipWriter().build({u"f:zipped.txt"_s}, offsetsFromFileStart ? quint32(tar.size()) : 0);
    const QString package = temp.filePath(u"package.zip"_s);
    QVERIFY(writeFile(package, tarFirst ? tar + zip : zip + tar));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    QString error;
    const bool extracted = extractPackage(package, stage, nullptr, &error);
    if (tarFirst) {
        QVERIFY(!extracted);
        QCOMPARE(error, u"Could not extract package: the package is not a ZIP archive."_s);
        QCOMPARE(entriesOf(stage), QStringList());
    } else {
        QVERIFY2(extracted, qPrintable(error));
        QCOMPARE(entriesOf(stage), QStringList{u"zipped.txt"_s});
    }
}

// The central directory tells the room the package needs before anything is written.
void TestPackageExtraction::packageLargerThanTheFreeSpaceIsRefused()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString package = temp.filePath(u"package.zip"_s);
    // One stored 2 MiB entry, so the central directory declares 2097152 bytes.
    QVERIFY(writeFile(package, ZipWriter().withFile("big.bin", QByteArray(2 * 1024 * 1024, 'x')).build({})));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));
    // Mounting a 1 MiB tmpfs over the stage usually needs privileges, so the test is skipped when
    // the mount fails.
    if (QProcess::execute(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, stage}) != 0)
        QSKIP("This system does not let the test mount");
    // Unmounts on every way out of the test, including a failing check.
    const auto unmount = qScopeGuard([&stage] { QProcess::execute(u"umount"_s, {stage}); });

    QString error;
    QVERIFY(!extractPackage(package, stage, nullptr, &error));
    // The needed size must be exact. The free size may be printed as "1" or "1.00" MiB with any
    // byte count, because the space the filesystem reports may vary.
    const QRegularExpression said(u"^Could not extract package: it needs 2\\.00 MiB \\(2097152 bytes\\) once "
                                  u"extracted, but only 1(\\.00)? MiB \\(\\d+ bytes\\) is free on "_s +
                                  QRegularExpression::escape(stage) + u"\\.$"_s);
    QVERIFY2(said.match(error).hasMatch(), qPrintable(error));
    QCOMPARE(entriesOf(stage), QStringList());
}

void TestPackageExtraction::modesAreMadeSafe()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix modes only");
#else
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString package = temp.filePath(u"modes.zip"_s);
    // Set-user-ID, set-group-ID, world-writable files and directories, and a directory with mode 0
    // that still has to receive a file.
    QVERIFY(writeFile(package,
                      ZipWriter().build({u"f:setuid#4755"_s, u"f:setgid#2755"_s, u"f:shared.txt#666"_s,
                                         u"d:open/#777"_s, u"d:closed/#0"_s, u"f:closed/inside.txt"_s})));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    QString error;
    QVERIFY2(extractPackage(package, stage, nullptr, &error), qPrintable(error));
    for (const QString& name :
         {u"setuid"_s, u"setgid"_s, u"shared.txt"_s, u"open"_s, u"closed"_s, u"closed/inside.txt"_s}) {
        struct stat status
        {};
        QVERIFY2(::lstat(QFile::encodeName(stage + u'/' + name).constData(), &status) == 0, qPrintable(name));
        // No extracted entry may keep set-user-ID, set-group-ID or write access for others.
        QVERIFY2(!(status.st_mode & (S_ISUID | S_ISGID | S_IWOTH)),
                 qPrintable(u"%1: %2"_s.arg(name).arg(status.st_mode, 0, 8)));
        if (S_ISDIR(status.st_mode))
            QVERIFY2((status.st_mode & S_IRWXU) == S_IRWXU, qPrintable(name));
    }
    // Execute bits stay.
    QVERIFY(QFileInfo(stage + u"/setuid"_s).permissions().testFlag(QFileDevice::ExeOwner));
    QCOMPARE(readFile(stage + u"/closed/inside.txt"_s), "closed/inside.txt");
#endif
}

// Zips made on Unix carry the packager's uid and gid; the installed files belong to the installer.
void TestPackageExtraction::ownersAreNotRestored()
{
#ifndef Q_OS_UNIX
    QSKIP("Unix owners only");
#else
    if (::geteuid() != 0)
        QSKIP("Only root restores owners");
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString tree = temp.filePath(u"tree"_s);
    QVERIFY(QDir().mkpath(tree + u"/bin"_s));
    QVERIFY(writeFile(tree + u"/bin/tool"_s, "tool"));
    // Gives the tree an owner and group that are not the test's own.
    for (const QString& name : {u"bin"_s, u"bin/tool"_s})
        QCOMPARE(::lchown(QFile::encodeName(tree + u'/' + name).constData(), 12345, 12345), 0);
    const QString package = temp.filePath(u"owned.zip"_s);
    QVERIFY(runBsdtar(tree, {u"--format"_s, u"zip"_s, u"-cf"_s, package, u"bin"_s}));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    QString error;
    QVERIFY2(extractPackage(package, stage, nullptr, &error), qPrintable(error));
    for (const QString& name : {u"bin"_s, u"bin/tool"_s}) {
        struct stat status
        {};
        QVERIFY(::lstat(QFile::encodeName(stage + u'/' + name).constData(), &status) == 0);
        QCOMPARE(status.st_uid, ::geteuid());
        QCOMPARE(status.st_gid, ::getegid());
    }
#endif
}

void TestPackageExtraction::utf8NamesUnderTheCLocale()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString package = temp.filePath(u"names.zip"_s);
    QVERIFY(writeFile(package, ZipWriter().build({u"f:Caf\u00e9/\u00dcber \u65e5\u672c.txt"_s})));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    // The installer started under the C locale; its own file names stay UTF-8 (Qt assumes it).
    const QList<const char*> variables{"LANG", "LC_ALL"};
    QList<QByteArray> saved;
    // Saves LANG and LC_ALL, then sets both to the C locale for the extraction only.
    for (const char* name : variables) {
        saved.append(qgetenv(name));
        qputenv(name, "C");
    }
    QString error;
    const bool extracted = extractPackage(package, stage, nullptr, &error);
    for (qsizetype index = 0; index < variables.size(); ++index) {
        // A null value means the variable was unset, so it is unset again rather than restored as
        // an empty string.
        if (saved.at(index).isNull())
            qunsetenv(variables.at(index));
        else
            qputenv(variables.at(index), saved.at(index));
    }

    QVERIFY2(extracted, qPrintable(error));
    QCOMPARE(readFile(stage + u"/Caf\u00e9/\u00dcber \u65e5\u672c.txt"_s),
             u"Caf\u00e9/\u00dcber \u65e5\u672c.txt"_s.toUtf8());
}

void TestPackageExtraction::digestsComeFromTheWrittenBytes()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Deflated entries, as packagers make them, and stored ones.
    const QString tree = temp.filePath(u"tree"_s);
    // Several megabytes of one byte with a different tail, so a digest taken over only part of the
    // bytes would differ.
    const QByteArray large = QByteArray(3 * 1024 * 1024 + 17, 'x') + "end";
    QVERIFY(QDir().mkpath(tree + u"/bin"_s));
    QVERIFY(writeFile(tree + u"/bin/tool"_s, large));
    QVERIFY(writeFile(tree + u"/empty"_s, {}));
    // A relative link to the large file, which must be extracted but not listed among the digests.
    QVERIFY(QFile::link(u"bin/tool"_s, tree + u"/link"_s));
    const QString deflated = temp.filePath(u"deflated.zip"_s);
    // bsdtar writes deflated entries, while the ZipWriter archive below holds stored ones.
    QVERIFY(runBsdtar(tree, {u"--format"_s, u"zip"_s, u"-cf"_s, deflated, u"."_s}));
    const QString stored = temp.filePath(u"stored.zip"_s);
    QVERIFY(writeFile(stored, ZipWriter().build({u"d:app/"_s, u"f:app/a.txt"_s, u"l:app/b>a.txt"_s})));

    for (const QString& package : {deflated, stored}) {
        const QString stage = temp.filePath(u"stage-"_s + QFileInfo(package).baseName());
        QVERIFY(QDir().mkpath(stage));
        ExtractionDigests digests;
        // Upper-case hex, which the extraction must accept against its own digest of the package.
        digests.expectedPackageSha256 = sha256Of(readFile(package)).toUpper();
        QString error;
        QVERIFY2(extractPackage(package, stage, nullptr, &error, &digests), qPrintable(error));
        // Every regular file is listed with the digest of what it holds; links are not.
        QStringList files;
        // NoSymLinks drops links, leaving the regular files, including the empty one.
        QDirIterator it(stage, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(stage).relativeFilePath(it.next()));
        files.sort();
        QStringList listed = digests.files.keys();
        listed.sort();
        QCOMPARE(listed, files);
        for (const QString& file : std::as_const(files)) {
            const QByteArray bytes = readFile(stage + u'/' + file);
            // Each listed file's size and SHA-256 must match the bytes actually on disk.
            QCOMPARE(digests.files.value(file).size, bytes.size());
            QCOMPARE(digests.files.value(file).sha256, sha256Of(bytes));
        }
    }
    QCOMPARE(readFile(temp.filePath(u"stage-deflated/bin/tool"_s)), large);
    // The top-level link resolves to bin/tool and so reads the large content.
    QCOMPARE(readFile(temp.filePath(u"stage-deflated/link"_s)), large);
}

void TestPackageExtraction::packageDigestDecides_data()
{
    QTest::addColumn<QString>("package");  // "intact", "damaged" (an entry fails its CRC), "not a zip"
    QTest::addColumn<QString>("expected"); // "right", "wrong", "short"
    QTest::addColumn<QString>("message");  // a prefix of the error; empty for success

    QTest::newRow("intact, right digest") << u"intact"_s << u"right"_s << QString();
    QTest::newRow("intact, wrong digest") << u"intact"_s << u"wrong"_s << u"SHA-256 verification failed"_s;
    QTest::newRow("damaged, right digest")
        << u"damaged"_s << u"right"_s << u"Could not extract package: the data of the entry"_s;
    QTest::newRow("damaged, wrong digest") << u"damaged"_s << u"wrong"_s << u"SHA-256 verification failed"_s;
    QTest::newRow("not a zip, wrong digest")
        << u"not a zip"_s << u"wrong"_s << u"SHA-256 verification failed"_s;
    QTest::newRow("not a zip, right digest")
        << u"not a zip"_s << u"right"_s << u"Could not extract package: the package is not a ZIP archive."_s;
    QTest::newRow("digest text too short")
        << u"intact"_s << u"short"_s << u"A valid SHA-256 value is required."_s;
}

// Where the package is verified in the pass that extracts it, a package that is not the release's
// fails as such, whatever else is wrong with it.
void TestPackageExtraction::packageDigestDecides()
{
    QFETCH(QString, package);
    QFETCH(QString, expected);
    QFETCH(QString, message);
    QTemporaryDir temp;
    QByteArray bytes = ZipWriter().build({u"f:a.txt"_s, u"f:b.txt"_s});
    // The same 35-byte offset as above: the first entry's data fails its CRC.
    if (package == "damaged"_L1)
        bytes[35] = char(bytes.at(35) ^ 0xff);
    else if (package == "not a zip"_L1)
        bytes = "PK\x03\x04 this is not really a zip archive";
    const QString path = temp.filePath(u"package.zip"_s);
    QVERIFY(writeFile(path, bytes));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    ExtractionDigests digests;
    if (expected == "right"_L1)
        digests.expectedPackageSha256 = sha256Of(bytes);
    else if (expected == "wrong"_L1)
        digests.expectedPackageSha256 = QString(64, u'0');
    else
        digests.expectedPackageSha256 = QString(63, u'0');
    QString error;
    const bool extracted = extractPackage(path, stage, nullptr, &error, &digests);
    // Success is expected exactly when no error prefix is given; an empty prefix matches any error
    // text.
    QCOMPARE(extracted, message.isEmpty());
    QVERIFY2(error.startsWith(message), qPrintable(error));
}

void TestPackageExtraction::packageIsReadOnce_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("fileSize"); // random bytes; 0 for empty files
    QTest::addColumn<int>("nameLength");

    // Columns: the number of files, the base size of each file, and the length of each name.
    QTest::newRow("large files") << 40 << 100 * 1024 << 8;
    // The central directory is about half the package: walked more than once, it would be read
    // again for each walk.
    QTest::newRow("many empty files with long names") << 3000 << 0 << 120;
}

// The extraction reads the package once and nothing it writes.
void TestPackageExtraction::packageIsReadOnce()
{
#ifndef Q_OS_LINUX
    QSKIP("Counts reads through /proc");
#else
    QFETCH(int, files);
    QFETCH(int, fileSize);
    QFETCH(int, nameLength);
    QTemporaryDir temp;
    const QString tree = temp.filePath(u"tree"_s);
    QVERIFY(QDir().mkpath(tree));
    for (int file = 0; file < files; ++file) {
        // Each file grows by its index, so with 100 KiB files file 3 holds 102403 bytes; every
        // file is empty when fileSize is 0.
        QByteArray bytes(fileSize > 0 ? fileSize + file : 0, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        const QString name = u"part-%1-"_s.arg(file);
        // Names are padded with 'x' to nameLength, so "part-7-" gets 113 x's for 120 characters.
        // The max keeps the padding from going negative when the prefix is already longer.
        QVERIFY(writeFile(tree + u'/' + name + QString(std::max<qsizetype>(0, nameLength - name.size()), u'x'),
                          bytes));
    }
    const QString package = temp.filePath(u"package.zip"_s);
    QVERIFY(runBsdtar(tree, {u"--format"_s, u"zip"_s, u"-cf"_s, package, u"."_s}));
    const QString stage = temp.filePath(u"stage"_s);
    QVERIFY(QDir().mkpath(stage));

    ExtractionDigests digests;
    digests.expectedPackageSha256 = sha256Of(readFile(package));
    // A negative reading means the count is unavailable, which fails the test.
    const qint64 before = bytesReadSoFar();
    QVERIFY(before >= 0);
    QString error;
    QVERIFY2(extractPackage(package, stage, nullptr, &error, &digests), qPrintable(error));
    const qint64 read = bytesReadSoFar() - before;
    const qint64 size = QFileInfo(package).size();
    // Allows 10% over the package size. A package read twice, or a second walk of a directory that
    // is half the package, would go past it.
    QVERIFY2(read <= size + size / 10,
             qPrintable(u"%1 bytes read for a package of %2"_s.arg(read).arg(size)));
    // One digest for each file written into the tree.
    QCOMPARE(digests.files.size(), files);
#endif
}

// Runs the tests without a GUI application. The .moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestPackageExtraction)
#include "tst_packageextraction.moc"
