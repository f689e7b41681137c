#include "engine/packageextraction.h"

#include "engine/packageextraction_p.h"
#include "platform/childlifetime.h"
#include "platform/extraction.h"
#include "platform/powershell.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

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

QStringList toStringList(const std::vector<std::wstring>& arguments)
{
    QStringList list;
    list.reserve(qsizetype(arguments.size()));
    for (const std::wstring& argument : arguments)
        list.append(QString::fromStdWString(argument));
    return list;
}

bool runCommand(const ExtractionCommand& command, const std::atomic_bool* cancelled, QString* error,
                QByteArray* standardOutput = nullptr)
{
    return runExtractionProcess(QString::fromStdWString(command.program), toStringList(command.arguments),
                                cancelled, error, standardOutput);
}

} // namespace

QString quoteForPowerShell(const QString& text)
{
    return QString::fromStdWString(quoteForPowerShell(text.toStdWString()));
}

bool runExtractionProcess(const QString& program, const QStringList& arguments,
                          const std::atomic_bool* cancelled, QString* error, QByteArray* standardOutput)
{
    QProcess process;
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
    const std::wstring nativePackage = QDir::toNativeSeparators(packagePath).toStdWString();
    const std::wstring nativeDestination = QDir::toNativeSeparators(destination).toStdWString();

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

    std::wstring link;
    if (findLinkLeavingDirectory(nativeDestination, &link)) {
        setError(error, extractionError(u"the link \"%1\" points outside the destination folder."_s.arg(
                            QDir::fromNativeSeparators(QString::fromStdWString(link)))));
        return false;
    }
    return true;
}
