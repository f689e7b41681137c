#include "engine/packageextraction.h"

#include "engine/packageextraction_p.h"
#include "platform/childlifetime.h"
#include "platform/extraction.h"
#include "platform/powershell.h"
#include "platform/widestrings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStorageInfo>
#include <algorithm>
#include <cstdint>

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
                    QString* error)
{
    if (!hasZipSignature(packagePath) ||
        !isZipPackage(QDir::toNativeSeparators(packagePath).toStdWString())) {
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

    if (!runCommand(extractionCommand(nativePackage, nativeDestination), cancelled, error))
        return false;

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
