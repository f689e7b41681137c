/*
 * Loads the PEM files generated for the loopback test server from a folder fixed at build time. It
 * provides the certificate and EC private key of each ServerIdentity. It also provides the test
 * CA, which trustTestCertificateAuthority adds to Qt's default TLS configuration.
 */
#include "tests/support/testcertificates.h"

#include <QFile>
#include <QSslConfiguration>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readPem(const QString& name)
{
    QFile file(testCertificateDir() + u'/' + name);
    // An unreadable file yields an empty array. The certificate or key built from it is then null,
    // so callers see a null value rather than an error.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

} // namespace

QString testCertificateDir()
{
    return QStringLiteral(ORVANE_TEST_CERTIFICATE_DIR);
}

QString otherTestHost()
{
    return QStringLiteral(ORVANE_OTHER_TEST_HOST);
}

TestIdentity loadTestIdentity(ServerIdentity identity)
{
    QString base;
    // Each identity maps to a base name: the certificate is read from base.pem and the private key
    // from base.key.
    switch (identity) {
    case ServerIdentity::UpdateHost:
        base = u"update-host"_s;
        break;
    case ServerIdentity::OtherHost:
        base = u"other-host"_s;
        break;
    case ServerIdentity::UntrustedIssuer:
        base = u"untrusted-host"_s;
        break;
    }
    return {QSslCertificate(readPem(base + u".pem"_s), QSsl::Pem),
            QSslKey(readPem(base + u".key"_s), QSsl::Ec, QSsl::Pem)};
}

bool trustTestCertificateAuthority()
{
    const QSslCertificate ca(readPem(u"test-ca.pem"_s), QSsl::Pem);
    // A missing or unparsable CA returns false before the default configuration is touched.
    if (ca.isNull()) {
        return false;
    }
    // The change reaches only connections configured from the default after this call. Each call
    // adds the CA to whatever the default already holds.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificate(ca);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
