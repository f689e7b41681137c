/*
 * Puts signed test documents on the loopback update host. It reads the fixed test signing key,
 * makes fresh keys, builds unsigned key statements and serves a payload together with its detached
 * signatures. A test calls makeTestKeys, builds a statement with testKeyStatement, then serves it
 * with publishKeyStatement or publishRootRotation. Both of these go through publishSignedFeed into
 * the TestUpdateServer route table.
 */
#include "tests/support/signedfeed.h"

#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/keystatements.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/keystatement.h"

#include <QFile>
#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;

QByteArray testSigningKey()
{
    // The path is fixed at build time from ORVANE_SOURCE_DIR, so the fixture is found whatever the
    // working directory is.
    QFile key(QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s);
    return key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
}

void publishSignedFeed(TestUpdateServer& server, const QString& path, const QByteArray& bytes,
                       const QByteArray& key)
{
    server.setRoute(path, TestResponse::ok(bytes));
    // The signature is made over exactly the bytes routed at `path`, so the two routes always
    // describe the same payload.
    server.setRoute(path + u".sig"_s, TestResponse::ok(signPayload(key, bytes)));
}

bool makeTestKeys(TestKeys* keys)
{
    keys->root1 = testSigningKey();
    // Only root1 comes from the fixture. The other five keys are generated on each call, so they
    // differ between runs.
    for (QByteArray* key : {&keys->root2, &keys->root3, &keys->stranger, &keys->releaseA, &keys->releaseB})
        *key = createSigningKey();
    for (const QByteArray* key :
         {&keys->root1, &keys->root2, &keys->root3, &keys->stranger, &keys->releaseA, &keys->releaseB}) {
        // An empty key means the fixture could not be read or createSigningKey failed; in either
        // case the whole set is refused.
        if (key->isEmpty())
            return false;
    }
    return true;
}

QByteArray testKeyStatement(qint64 version, int rootNumber, const QByteArray& rootPem,
                            const QList<QByteArray>& releasePems, const QDateTime& expiresAt)
{
    QList<QJsonObject> releaseKeys;
    for (const QByteArray& pem : releasePems)
        releaseKeys.append(
            QJsonDocument::fromJson(trustAnchorFor(pem, u"release-%1"_s.arg(releaseKeys.size() + 1)))
                .object());
    return keyStatementText(version, expiresAt, rootNumber, rootKeyObject(rootPem, rootNumber), releaseKeys);
}

void publishKeyStatement(TestUpdateServer& server, const QString& folder, const QByteArray& statement,
                         const QByteArray& signerPem)
{
    publishSignedFeed(server, folder + QLatin1StringView(kKeyStatementFileName), statement, signerPem);
}

void publishRootRotation(TestUpdateServer& server, const QString& folder, int rootNumber,
                         const QByteArray& statement, const QByteArray& newRootPem,
                         const QByteArray& previousRootPem)
{
    const QString path = folder + rootRotationFileName(rootNumber);
    publishSignedFeed(server, path, statement, newRootPem);
    // A rotation carries two signatures over the same statement: the ".sig" route by the new root,
    // and a second route under kPreviousRootSignatureSuffix by the previous root.
    server.setRoute(path + QLatin1StringView(kPreviousRootSignatureSuffix),
                    TestResponse::ok(signPayload(previousRootPem, statement)));
}
