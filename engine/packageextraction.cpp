/*
 * Expands an install job's zip package into a destination folder and checks the tree it writes.
 * extractPackage first tries the in-process extractor with a DigestingObserver, which hashes the
 * package and each file as their bytes pass and checks free space. When that extractor is not
 * offered, it inspects the zip, checks room and verifies the digest itself, then runs an outside
 * extraction command as a child process while polling for cancellation. Either path ends with
 * checkExtractedFiles, and every failure text is built on extractionError's prefix.
 */
#include "engine/packageextraction.h"

#include "engine/packageextraction_p.h"
#include "platform/childlifetime.h"
#include "platform/extraction.h"
#include "platform/powershell.h"
#include "platform/widestrings.h"
#include "transport/filedigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStorageInfo>
#include <algorithm>
#include <cstdint>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Polling interval between cancellation checks while the outside tool runs.
constexpr int kWaitSliceMs = 200;
// Upper bound on waiting for a killed tool to exit before cancellation is reported.
constexpr int kKillWaitMs = 30000;

QString extractionError(const QString& detail)
{
    return u"Could not extract package: %1"_s.arg(detail);
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString treeProblemText(ExtractedTreeProblem problem, const QString& entry)
{
    // None falls through to an empty text.
    switch (problem) {
    case ExtractedTreeProblem::None:
        break;
    case ExtractedTreeProblem::LinkOutside:
        return u"the link \"%1\" points outside the destination folder."_s.arg(entry);
    case ExtractedTreeProblem::LinkLoop:
        return u"the link \"%1\" loops or passes through too many links."_s.arg(entry);
    case ExtractedTreeProblem::SpecialEntry:
        return u"the entry \"%1\" is not a file, folder or link."_s.arg(entry);
    case ExtractedTreeProblem::Unreadable:
        return u"the extracted entry \"%1\" could not be read."_s.arg(entry);
    }
    return {};
}

// Empty when the destination's drive has room for the entries, or its free space is not known.
QString roomProblem(const QString& destination, std::uint64_t needed)
{
    // An invalid drive or a negative free count means free space is unknown, which lets extraction
    // go ahead.
    const QStorageInfo drive(destination);
    const qint64 free = drive.bytesAvailable();
    // For example, needing 5,000,000,000 bytes with 4,000,000,000 free produces the message, while
    // needing exactly the free amount passes.
    if (!drive.isValid() || free < 0 || needed <= std::uint64_t(free))
        return {};
    // The C locale keeps units and digits the same whatever the user's locale is.
    const QLocale units = QLocale::c();
    return extractionError(
        u"it needs %1 (%2 bytes) once extracted, but only %3 (%4 bytes) is free on %5."_s.arg(
            units.formattedDataSize(qint64(std::min<std::uint64_t>(needed, INT64_MAX))),
            QString::number(needed), units.formattedDataSize(free), QString::number(free),
            QDir::toNativeSeparators(drive.rootPath())));
}

QString failureText(ExtractionFailure failure, const QString& entry)
{
    switch (failure) {
    // None and NotZip end at the not-a-ZIP text below. NoRoom is never formatted here, because
    // extractInThisProcess uses the observer's text for it.
    case ExtractionFailure::None:
    case ExtractionFailure::NotZip:
    case ExtractionFailure::NoRoom: // the observer's own text
        break;
    case ExtractionFailure::Outside:
        return u"the entry \"%1\" would be placed outside the destination folder."_s.arg(entry);
    case ExtractionFailure::ThroughLink:
        return u"the entry \"%1\" would be written through a link."_s.arg(entry);
    case ExtractionFailure::SpecialEntry:
        return treeProblemText(ExtractedTreeProblem::SpecialEntry, entry);
    case ExtractionFailure::Damaged:
        return u"the data of the entry \"%1\" is damaged."_s.arg(entry);
    case ExtractionFailure::WriteFailed:
        // An empty entry means the failure came before any entry, so the folder itself is named.
        return entry.isEmpty() ? u"the destination folder cannot be written."_s
                               : u"the entry \"%1\" could not be written."_s.arg(entry);
    }
    return u"the package is not a ZIP archive."_s;
}

// Hashes the package and each file from the bytes the extraction passes it.
class DigestingObserver : public ExtractionObserver
{
public:
    // hashPackage is true only when a package digest is expected, so an unchecked package is never
    // hashed.
    DigestingObserver(bool hashPackage, const QString& destination)
        : m_hashPackage(hashPackage), m_destination(destination)
    {}

    bool wantsPackageBytes() const override { return m_hashPackage; }
    void packageBytes(const char* data, std::size_t size) override
    {
        m_package.addData(data, static_cast<qint64>(size));
        m_packageBytes += static_cast<qint64>(size);
    }
    // Called with the total extracted size; a refusal keeps its text for extractInThisProcess to
    // report.
    bool roomFor(std::uint64_t extractedSize) override
    {
        m_roomProblem = roomProblem(m_destination, extractedSize);
        return m_roomProblem.isEmpty();
    }
    void fileBegins(const std::string& name) override
    {
        // Keyed as a walk of the written tree names the file.
        m_name = QDir::cleanPath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        // A leading "./" left after cleaning is dropped, so that keys match paths found by walking
        // the tree.
        if (m_name.startsWith("./"_L1))
            m_name.remove(0, 2);
        // A fresh hasher is made for each file; fileBytes and fileEnds rely on fileBegins having
        // run first, since m_file is null otherwise.
        m_file = std::make_unique<Sha256Hasher>();
        m_size = 0;
    }
    void fileBytes(const char* data, std::size_t size) override
    {
        m_file->addData(data, static_cast<qint64>(size));
        m_size += static_cast<qint64>(size);
    }
    void fileEnds() override
    {
        const QByteArray digest = m_file->result();
        // A digest that failed is left out: the record then hashes that file itself.
        if (digest.isEmpty())
            m_files.remove(m_name);
        else
            m_files.insert(m_name, {m_size, QString::fromLatin1(digest.toHex())});
        // A later entry with the same path overwrites the earlier one's record.
        m_file.reset();
    }

    // Empty when the package was not read to its end.
    QString packageSha256(qint64 packageSize)
    {
        // packageSize is the file's size on disk; a shorter count, as after an extraction that
        // stopped early, gives an empty result.
        return m_packageBytes == packageSize ? QString::fromLatin1(m_package.result().toHex()) : QString();
    }
    InstalledFiles& files() { return m_files; }
    const QString& roomProblemText() const { return m_roomProblem; }

private:
    const bool m_hashPackage;
    const QString m_destination;
    QString m_roomProblem;
    Sha256Hasher m_package;
    // Counts the bytes hashed, so packageSha256 can tell whether the whole package was read.
    qint64 m_packageBytes = 0;
    std::unique_ptr<Sha256Hasher> m_file;
    // The current entry's key, set in fileBegins and used in fileEnds.
    QString m_name;
    qint64 m_size = 0;
    InstalledFiles m_files;
};

// The expected package digest is checked before anything is decided from the extraction: a package
// that is not the release's fails as such, however else it failed.
bool extractInThisProcess(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                          QString* error, ExtractionDigests* digests, InProcessExtraction* outcome)
{
    // A malformed expected digest fails before anything is extracted, with checkSha256Text's
    // message.
    const std::optional<QString> expected = digests ? digests->expectedPackageSha256 : std::nullopt;
    if (expected && !checkSha256Text(*expected, error)) {
        *outcome = InProcessExtraction::Failed;
        return false;
    }
    DigestingObserver observer(expected.has_value(), destination);
    ExtractionFailure failure = ExtractionFailure::None;
    std::string entry;
    *outcome = extractInProcess(QDir::toNativeSeparators(packagePath).toStdWString(),
                                QDir::toNativeSeparators(destination).toStdWString(), cancelled, observer,
                                &failure, &entry);
    switch (*outcome) {
    // NotOffered sets no error and leaves the choice of the outside program to extractPackage.
    case InProcessExtraction::NotOffered:
        return false;
    case InProcessExtraction::Cancelled:
        setError(error, u"Installation cancelled."_s);
        return false;
    case InProcessExtraction::Extracted:
    case InProcessExtraction::Failed:
        break;
    }
    if (expected) {
        // When extraction failed midway, the package was not fully read, so actual is empty and
        // the entry failure is reported. A full read with a wrong digest reports the mismatch
        // instead, even if extraction also failed.
        const QString actual = observer.packageSha256(QFileInfo(packagePath).size());
        // An extraction that succeeded but did not hash the whole package cannot vouch for it, so
        // it fails.
        if (actual.isEmpty() && *outcome == InProcessExtraction::Extracted) {
            setError(error, u"Could not open the downloaded file for verification."_s);
            return false;
        }
        if (!actual.isEmpty() && !checkSha256(actual, *expected, error))
            return false;
    }
    if (*outcome == InProcessExtraction::Failed) {
        setError(error, failure == ExtractionFailure::NoRoom
                            ? observer.roomProblemText()
                            : extractionError(failureText(failure, QString::fromUtf8(entry.data(),
                                                                                     qsizetype(entry.size())))));
        return false;
    }
    // Per-file digests are handed out only on success.
    if (digests)
        digests->files = std::move(observer.files());
    return true;
}

} // namespace

// Converts to and from the platform layer's wide-string quoting.
QString quoteForPowerShell(const QString& text)
{
    return QString::fromStdWString(quoteForPowerShell(text.toStdWString()));
}

bool runExtractionProcess(const QString& program, const QStringList& arguments,
                          const std::atomic_bool* cancelled, QString* error)
{
    QProcess process;
    // Keeping the channels apart leaves standard output out of the error text read from standard
    // error.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The tool must not outlive an installer that is killed: left running, it would go on filling
    // a staging folder that the next install is removing.
#ifdef Q_OS_UNIX
    const auto installer = static_cast<std::uint32_t>(QCoreApplication::applicationPid());
    process.setChildProcessModifier([installer] { prepareChildToEndWithParent(installer); });
#endif
    process.start(program, arguments, QIODevice::ReadWrite);
    // Without this a program that never started would be polled for ever.
    if (!process.waitForStarted(-1)) {
        setError(error, extractionError(process.errorString()));
        return false;
    }
    endWithThisProcess(static_cast<std::uint32_t>(process.processId())); // best effort
    // waitForFinished returns false both on a timeout and when the process is already gone; the
    // state check tells these apart and ends the loop.
    while (!process.waitForFinished(kWaitSliceMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (cancelled && cancelled->load()) {
            process.kill();
            process.waitForFinished(kKillWaitMs);
            setError(error, u"Installation cancelled."_s);
            return false;
        }
    }
    // A crash or a nonzero exit falls through; the trimmed standard error becomes the detail,
    // which may be empty.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    setError(error, extractionError(QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return false;
}

bool extractPackage(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                    QString* error, ExtractionDigests* digests)
{
    InProcessExtraction outcome = InProcessExtraction::NotOffered;
    const bool extracted = extractInThisProcess(packagePath, destination, cancelled, error, digests, &outcome);
    // Any outcome other than NotOffered is final: the outside program is never tried after an
    // in-process failure or a cancellation.
    if (outcome != InProcessExtraction::NotOffered)
        return extracted && checkExtractedFiles(destination, error);

    // The outside program: the package is checked and measured by the same walk of its central
    // directory as in the installer's own extraction, and verified, before the program runs.
    const std::optional<QString> expected = digests ? digests->expectedPackageSha256 : std::nullopt;
    const std::wstring nativePackage = QDir::toNativeSeparators(packagePath).toStdWString();
    std::uint64_t needed = 0;
    // needed receives the total size the entries take once extracted.
    if (!inspectZipPackage(nativePackage, &needed)) {
        // The package's own digest decides first whether it is the release at all.
        if (expected && !verifyFileSha256(packagePath, *expected, error))
            return false;
        setError(error, extractionError(u"the package is not a ZIP archive."_s));
        return false;
    }
    if (const QString problem = roomProblem(destination, needed); !problem.isEmpty()) {
        setError(error, problem);
        return false;
    }
    // Room is checked before the digest, so a full drive fails without the package being hashed.
    if (expected && !verifyFileSha256(packagePath, *expected, error))
        return false;
    const ExtractionCommand command =
        extractionCommand(nativePackage, QDir::toNativeSeparators(destination).toStdWString());
    // The tree check runs only after the tool has exited successfully.
    return runExtractionProcess(QString::fromStdWString(command.program), toStringList(command.arguments),
                                cancelled, error) &&
           checkExtractedFiles(destination, error);
}

bool checkExtractedFiles(const QString& directory, QString* error)
{
    std::wstring entry;
    // entry gets the offending path in native form; it is turned back to "/" separators for the
    // message.
    const ExtractedTreeProblem problem =
        checkExtractedTree(QDir::toNativeSeparators(directory).toStdWString(), &entry);
    if (problem == ExtractedTreeProblem::None)
        return true;
    setError(error, extractionError(treeProblemText(
                        problem, QDir::fromNativeSeparators(QString::fromStdWString(entry)))));
    return false;
}
