// Prints the SHA-256 of one file the way the installer computes it, for timing against other tools.

#include "transport/filedigest.h"

#include <QFile>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: orvane-bench-sha256 FILE\n", stderr);
        return 2;
    }

    QFile file(QFile::decodeName(argv[1]));
    // Opened as verifyFileSha256 opens it.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "orvane-bench-sha256: cannot open %s\n", argv[1]);
        return 1;
    }
    const QString digest = sha256Hex(file);
    if (digest.isEmpty()) {
        std::fprintf(stderr, "orvane-bench-sha256: cannot read %s\n", argv[1]);
        return 1;
    }
    std::printf("%s  %s\n", digest.toLatin1().constData(), argv[1]);
    return 0;
}
