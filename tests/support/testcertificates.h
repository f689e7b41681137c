#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// Certificates made at build time for the loopback test server; certificate checks stay on and
// the test CA is trusted instead.
enum class ServerIdentity
{
    UpdateHost,      // the update host, issued by the test CA
    OtherHost,       // another host name, issued by the test CA
    UntrustedIssuer, // the update host, issued by a CA nobody trusts
};

struct TestIdentity
{
    QSslCertificate certificate;
    QSslKey key;
};

// Folder holding the generated PEM files (test-ca.pem, update-host.pem, ...).
QString testCertificateDir();

// The host name the OtherHost certificate is made out to.
QString otherTestHost();

TestIdentity loadTestIdentity(ServerIdentity identity);

// Adds the test CA to the default TLS configuration every new request starts from.
bool trustTestCertificateAuthority();
