/*
 * Runs the orvane-publish command line by taking the first argument as a command name and looking
 * it up in a fixed table. The matching handler gets the remaining arguments. An empty command
 * line, an unknown name, or a handler that returns a negative code all print the usage text and
 * end with kExitUsage.
 */
#include "tools/orvane-publish/channelcommands.h"
#include "tools/orvane-publish/commandoutput.h"
#include "tools/orvane-publish/keyscommand.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/releasecommands.h"

#include <QCoreApplication>
#include <QStringList>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

int usage()
{
    printError(u"Usage: orvane-publish keygen <private.pem> <anchor.json> [keyId]"_s);
    printError(u"       orvane-publish sign <private.pem> <catalog.json>"_s);
    printError(QString::fromLatin1(kKeysUsage));
    for (const QString& line : releaseCommandsUsage())
        printError(line);
    for (const QString& line : channelCommandsUsage())
        printError(line);
    return kExitUsage;
}

// Takes two or three arguments. When the third one, the key id, is absent, arguments.value(2, …)
// supplies kDefaultSigningKeyId.
int runKeygenCommand(const QStringList& arguments)
{
    if (arguments.size() != 2 && arguments.size() != 3)
        return -1;
    QString error;
    const QString keyId = arguments.value(2, QString::fromLatin1(kDefaultSigningKeyId));
    return exitCodeOf(writeSigningKey(arguments.at(0), arguments.at(1), keyId, &error), error);
}

int runSignCommand(const QStringList& arguments)
{
    if (arguments.size() != 2)
        return -1;
    QString error;
    return exitCodeOf(signCatalogFile(arguments.at(0), arguments.at(1), &error), error);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // mid(1) drops the program's own name, so arguments.first() is the command.
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();
    // Each takes the arguments after its name and gives the exit code, or -1 for the usage.
    const std::pair<QString, int (*)(const QStringList&)> commands[] = {
        {u"keygen"_s, runKeygenCommand},   {u"sign"_s, runSignCommand},       {u"keys"_s, runKeysCommand},
        {u"release"_s, runReleaseCommand}, {u"verify"_s, runVerifyCommand},   {u"push"_s, runPushCommand},
        {u"rollout"_s, runRolloutCommand}, {u"channel"_s, runChannelCommand},
    };
    for (const auto& [name, run] : commands) {
        if (arguments.first() == name) {
            const int code = run(arguments.mid(1));
            // A negative code means the handler refused its arguments, so the usage text replaces
            // it. Zero and positive codes become the process's exit code unchanged.
            return code < 0 ? usage() : code;
        }
    }
    return usage();
}
