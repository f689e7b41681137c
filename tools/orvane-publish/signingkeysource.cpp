/*
 * Finds the private signing key and checks that it parses. loadSigningKey takes the first source
 * given: the option, then the descriptor variable, then the PEM variable, then the described path.
 * Both environment variables are read and removed at the start, whichever source wins. Reads from
 * files and descriptors are capped at kKeyLimit. The key is accepted only when trustAnchorFor can
 * derive a public key from it.
 */
#include "tools/orvane-publish/signingkeysource.h"

#include "tools/orvane-publish/failure.h"
#include "tools/orvane-publish/publisher.h"

#include <QFile>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A key is small; anything much larger is not one.
constexpr qsizetype kKeyLimit = 64 * 1024;

// Reads to end of file and retries reads interrupted by a signal. It fails once the data passes
// kKeyLimit, so at most one buffer beyond the limit is held.
bool readDescriptor(int descriptor, QByteArray* bytes)
{
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes->append(buffer, qsizetype(count));
        if (bytes->size() > kKeyLimit)
            return false;
    }
}

// Standard input, with echo off while it is a terminal so a pasted key is not shown.
bool readStandardInput(QByteArray* bytes)
{
    termios saved{};
    // Only echo is turned off; line input stays as it is, so Ctrl-D ends the read.
    const bool terminal = isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    const bool ok = readDescriptor(STDIN_FILENO, bytes);
    // Echo is restored whether the read succeeded or not.
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return ok;
}

// The variable's value, removed from the environment so no later process inherits it.
QByteArray takeVariable(const char* name)
{
    const QByteArray value = qgetenv(name);
    qunsetenv(name);
    return value;
}

} // namespace

bool loadSigningKey(const QString& option, const QString& describedPath, SigningKey* key, QString* error)
{
    // Both variables are taken before any source is chosen, so neither stays in the environment.
    const QByteArray descriptorText = takeVariable(kSigningKeyFdVariable);
    const QByteArray pemVariable = takeVariable(kSigningKeyVariable);
    QString path;
    if (option == u"-"_s) {
        key->origin = u"standard input"_s;
        if (!readStandardInput(&key->pem))
            return fail(error, u"Could not read the signing key from standard input."_s);
    } else if (!option.isEmpty()) {
        path = option;
    } else if (!descriptorText.isEmpty()) {
        key->origin = QString::fromLatin1(kSigningKeyFdVariable);
        bool numeric = false;
        // Non-numeric or negative text is refused; the descriptor is closed only after a
        // successful read.
        const int descriptor = descriptorText.toInt(&numeric);
        if (!numeric || descriptor < 0 || !readDescriptor(descriptor, &key->pem))
            return fail(error, u"Could not read the signing key from the file descriptor %1 names."_s.arg(
                                   key->origin));
        ::close(descriptor);
    } else if (!pemVariable.isEmpty()) {
        key->origin = QString::fromLatin1(kSigningKeyVariable);
        key->pem = pemVariable;
    } else if (!describedPath.isEmpty()) {
        path = describedPath;
    } else {
        return fail(error, u"No signing key: give --signing-key, %1, %2 or the description's \"signingKey\"."_s.arg(
                               QString::fromLatin1(kSigningKeyFdVariable), QString::fromLatin1(kSigningKeyVariable)));
    }
    if (!path.isEmpty()) {
        key->origin = native(path);
        QFile file(path);
        if (!file.exists())
            return fail(error, u"The signing key %1 is missing."_s.arg(key->origin));
        // The size is checked before reading, so an oversized file is never loaded.
        if (!file.open(QIODevice::ReadOnly) || file.size() > kKeyLimit)
            return fail(error, u"Could not read the signing key %1."_s.arg(key->origin));
        key->pem = file.readAll();
    }
    // An empty anchor means the PEM could not be read as a key.
    if (trustAnchorFor(key->pem, QString()).isEmpty())
        return fail(error, u"The signing key from %1 is not a readable ECDSA P-256 private key."_s.arg(key->origin));
    return true;
}
