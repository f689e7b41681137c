#include "tools/orvane-publish/channelcommands.h"
#include "tools/orvane-publish/keyscommand.h"
#include "tools/orvane-publish/publisher.h"
#include "tools/orvane-publish/releasecommands.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void printLine(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int usage()
{
    printLine(u"Usage: orvane-publish keygen <private.pem> <anchor.json> [keyId]"_s);
    printLine(u"       orvane-publish sign <private.pem> <catalog.json>"_s);
    printLine(QString::fromLatin1(kKeysUsage));
    for (const QString& line : releaseCommandsUsage())
        printLine(line);
    for (const QString& line : channelCommandsUsage())
        printLine(line);
    return kExitUsage;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        return usage();

    const QString command = arguments.first();
    if (command == u"keys"_s) {
        const int result = runKeysCommand(arguments.mid(1));
        return result == kExitUsage ? usage() : result;
    }
    if (command == u"release"_s || command == u"verify"_s || command == u"push"_s) {
        const int code = command == u"release"_s  ? runReleaseCommand(arguments.mid(1))
                         : command == u"verify"_s ? runVerifyCommand(arguments.mid(1))
                                                  : runPushCommand(arguments.mid(1));
        return code < 0 ? usage() : code;
    }
    if (command == u"rollout"_s || command == u"channel"_s) {
        const int code = command == u"rollout"_s ? runRolloutCommand(arguments.mid(1))
                                                 : runChannelCommand(arguments.mid(1));
        return code < 0 ? usage() : code;
    }
    QString error;
    bool ok = false;
    if (command == u"keygen"_s && (arguments.size() == 3 || arguments.size() == 4)) {
        const QString keyId =
            arguments.size() == 4 ? arguments.at(3) : QString::fromLatin1(kDefaultSigningKeyId);
        ok = writeSigningKey(arguments.at(1), arguments.at(2), keyId, &error);
    } else if (command == u"sign"_s && arguments.size() == 3) {
        ok = signCatalogFile(arguments.at(1), arguments.at(2), &error);
    } else {
        return usage();
    }

    if (!ok) {
        printLine(error);
        return kExitFailure;
    }
    return 0;
}
