#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>

// The installer's options, declared in the order --help lists them.
class CommandLine
{
public:
    CommandLine();

    // The toolkit's processing: --help and --version print and exit 0; an unknown option or a
    // missing value prints the parser's error and exits 1.
    void process(const QCoreApplication& application);

    // Parses without acting on --help, --version or errors; false with the parser's error text.
    bool parse(const QStringList& arguments) { return m_parser.parse(arguments); }

    const QCommandLineParser& parser() const { return m_parser; }

    bool isSet(const QCommandLineOption& option) const { return m_parser.isSet(option); }
    QString value(const QCommandLineOption& option) const { return m_parser.value(option); }

    // An unsigned decimal process id; 0 when absent or not a number.
    unsigned parentPid() const;

    const QCommandLineOption manifest;
    const QCommandLineOption screenshot;
    const QCommandLineOption screenshotUninstallDialog;
    const QCommandLineOption validateManifest;
    const QCommandLineOption verifyPackages;
    const QCommandLineOption installProduct;
    const QCommandLineOption target;
    const QCommandLineOption applySelfUpdate;
    const QCommandLineOption source;
    const QCommandLineOption targetInstaller;
    const QCommandLineOption expectedSha256;
    const QCommandLineOption parentPidOption;
    const QCommandLineOption selfUpdateComplete;
    const QCommandLineOption verifyFeed;
    // The release --install-product must install: the elevated copy installs only what the
    // dashboard showed.
    const QCommandLineOption packageSha256;
    const QCommandLineOption packageSize;
    // Hidden from --help: given only by the dashboard to its elevated copy, which then leaves the
    // reason of a failure for it.
    const QCommandLineOption reportReason;

private:
    QCommandLineParser m_parser;
};
