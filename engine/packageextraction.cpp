#include "engine/packageextraction.h"

#include "engine/backgroundwriteback.h"
#include "engine/packageextraction_p.h"
#include "platform/childlifetime.h"
#include "platform/extraction.h"
#include "platform/powershell.h"
#include "platform/widestrings.h"
#include "transport/filedigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStorageInfo>
#include <algorithm>
#include <cstdint>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kWaitSliceMs = 200;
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

bool runCommand(const ExtractionCommand& command, const std::atomic_bool* cancelled, QString* error,
                QByteArray* standardOutput = nullptr)
{
    return runExtractionProcess(QString::fromStdWString(command.program), toStringList(command.arguments),
                                cancelled, error, standardOutput, command.environment);
}

// A local file header, or the end record of an empty archive. Other formats that the tool would
// read as well (tar, cpio, 7z, even text) never reach it.
bool hasZipSignature(const QString& packagePath)
{
    QFile package(packagePath);
    if (!package.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = package.read(4);
    return signature == QByteArrayView("PK\x03\x04") || signature == QByteArrayView("PK\x05\x06");
}

QString treeProblemText(ExtractedTreeProblem problem, const QString& entry)
{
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

QString notEnoughRoom(std::uint64_t needed, const QStorageInfo& drive)
{
    const QLocale units = QLocale::c();
    const qint64 free = drive.bytesAvailable();
    return extractionError(
        u"it needs %1 (%2 bytes) once extracted, but only %3 (%4 bytes) is free on %5."_s.arg(
            units.formattedDataSize(qint64(std::min<std::uint64_t>(needed, INT64_MAX))),
            QString::number(needed), units.formattedDataSize(free), QString::number(free),
            QDir::toNativeSeparators(drive.rootPath())));
}

QString failureText(ExtractionFailure failure, const QString& entry)
{
    switch (failure) {
    case ExtractionFailure::None:
    case ExtractionFailure::NotZip:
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
        return entry.isEmpty() ? u"the destination folder cannot be written."_s
                               : u"the entry \"%1\" could not be written."_s.arg(entry);
    }
    return u"the package is not a ZIP archive."_s;
}

// Hashes the package and each file from the bytes the extraction passes it.
class DigestingObserver : public ExtractionObserver
{
public:
    explicit DigestingObserver(bool hashPackage) : m_hashPackage(hashPackage) {}

    bool wantsPackageBytes() const override { return m_hashPackage; }
    void packageBytes(const char* data, std::size_t size) override
    {
        m_package.addData(data, static_cast<qint64>(size));
        m_packageBytes += static_cast<qint64>(size);
    }
    void fileBegins(const std::string& name) override
    {
        // Keyed as a walk of the written tree names the file.
        m_name = QDir::cleanPath(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        if (m_name.startsWith("./"_L1))
            m_name.remove(0, 2);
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
        m_file.reset();
    }

    // Empty when the package was not read to its end.
    QString packageSha256(qint64 packageSize)
    {
        return m_packageBytes == packageSize ? QString::fromLatin1(m_package.result().toHex()) : QString();
    }
    InstalledFiles& files() { return m_files; }

private:
    const bool m_hashPackage;
    Sha256Hasher m_package;
    qint64 m_packageBytes = 0;
    std::unique_ptr<Sha256Hasher> m_file;
    QString m_name;
    qint64 m_size = 0;
    InstalledFiles m_files;
};

// The expected package digest is checked before anything is decided from the extraction: a package
// that is not the release's fails as such, however else it failed.
bool extractInThisProcess(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                          QString* error, ExtractionDigests* digests, InProcessExtraction* outcome)
{
    const std::optional<QString> expected = digests ? digests->expectedPackageSha256 : std::nullopt;
    if (expected && !checkSha256Text(*expected, error)) {
        *outcome = InProcessExtraction::Failed;
        return false;
    }
    DigestingObserver observer(expected.has_value());
    ExtractionFailure failure = ExtractionFailure::None;
    std::string entry;
    *outcome = extractInProcess(QDir::toNativeSeparators(packagePath).toStdWString(),
                                QDir::toNativeSeparators(destination).toStdWString(), cancelled, observer,
                                &failure, &entry);
    switch (*outcome) {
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
        const QString actual = observer.packageSha256(QFileInfo(packagePath).size());
        if (actual.isEmpty() && *outcome == InProcessExtraction::Extracted) {
            setError(error, u"Could not open the downloaded file for verification."_s);
            return false;
        }
        if (!actual.isEmpty() && !checkSha256(actual, *expected, error))
            return false;
    }
    if (*outcome == InProcessExtraction::Failed) {
        setError(error, extractionError(failureText(failure, QString::fromUtf8(entry.data(),
                                                                              qsizetype(entry.size())))));
        return false;
    }
    if (digests)
        digests->files = std::move(observer.files());
    return true;
}

} // namespace

QString quoteForPowerShell(const QString& text)
{
    return QString::fromStdWString(quoteForPowerShell(text.toStdWString()));
}

bool runExtractionProcess(const QString& program, const QStringList& arguments,
                          const std::atomic_bool* cancelled, QString* error, QByteArray* standardOutput,
                          const std::vector<std::pair<std::wstring, std::wstring>>& environment)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (!environment.empty()) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const auto& [name, value] : environment)
            variables.insert(QString::fromStdWString(name), QString::fromStdWString(value));
        process.setProcessEnvironment(variables);
    }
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
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        if (standardOutput)
            *standardOutput = process.readAllStandardOutput();
        return true;
    }
    setError(error, extractionError(QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return false;
}

bool extractPackage(const QString& packagePath, const QString& destination, const std::atomic_bool* cancelled,
                    QString* error, ExtractionDigests* digests)
{
    const std::optional<QString> expected = digests ? digests->expectedPackageSha256 : std::nullopt;
    if (!hasZipSignature(packagePath) ||
        !isZipPackage(QDir::toNativeSeparators(packagePath).toStdWString())) {
        // The package's own digest decides first whether it is the release at all.
        if (expected && !verifyFileSha256(packagePath, *expected, error))
            return false;
        setError(error, extractionError(u"the package is not a ZIP archive."_s));
        return false;
    }

    const std::wstring nativePackage = QDir::toNativeSeparators(packagePath).toStdWString();
    const std::wstring nativeDestination = QDir::toNativeSeparators(destination).toStdWString();

    // Refused before anything is written, rather than failing late on a full drive.
    if (std::uint64_t needed = 0; extractedSize(nativePackage, &needed)) {
        const QStorageInfo drive(destination);
        if (drive.isValid() && drive.bytesAvailable() >= 0 &&
            needed > std::uint64_t(drive.bytesAvailable())) {
            setError(error, notEnoughRoom(needed, drive));
            return false;
        }
    }

    InProcessExtraction outcome = InProcessExtraction::NotOffered;
    const bool extracted = extractInThisProcess(packagePath, destination, cancelled, error, digests, &outcome);
    if (outcome != InProcessExtraction::NotOffered)
        return extracted && checkExtractedFiles(destination, error);

    if (expected && !verifyFileSha256(packagePath, *expected, error))
        return false;

    // Names that would land outside the destination are refused before anything is written.
    const ExtractionCommand listing = entryListingCommand(nativePackage);
    if (!listing.program.empty()) {
        QByteArray names;
        if (!runCommand(listing, cancelled, error, &names))
            return false;
        std::string unsafeName;
        if (findUnsafeEntryName(names.toStdString(), &unsafeName)) {
            setError(error, extractionError(
                                u"the entry \"%1\" would be placed outside the destination folder."_s.arg(
                                    QString::fromLocal8Bit(QByteArray::fromStdString(unsafeName)))));
            return false;
        }
    }

    {
        // The new tree goes to disk while the program writes it rather than all at once before the swap.
        const BackgroundWriteback writeback(destination);
        if (!runCommand(extractionCommand(nativePackage, nativeDestination), cancelled, error))
            return false;
    }
    return checkExtractedFiles(destination, error);
}

bool checkExtractedFiles(const QString& directory, QString* error)
{
    std::wstring entry;
    const ExtractedTreeProblem problem =
        checkExtractedTree(QDir::toNativeSeparators(directory).toStdWString(), &entry);
    if (problem == ExtractedTreeProblem::None)
        return true;
    setError(error, extractionError(treeProblemText(
                        problem, QDir::fromNativeSeparators(QString::fromStdWString(entry)))));
    return false;
}
