#pragma once

// The drivers fetch from nginx serving the test certificates: the test CA is trusted beside the
// system's, and every check stays on.

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

inline bool trustCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(file.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(tls);
    return true;
}
