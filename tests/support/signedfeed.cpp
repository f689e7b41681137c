#include "tests/support/signedfeed.h"

#include "tests/support/testupdateserver.h"
#include "tools/orvane-publish/publisher.h"

#include <QFile>

using namespace Qt::Literals::StringLiterals;

QByteArray testSigningKey()
{
    QFile key(QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s);
    return key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
}

void publishSignedFeed(TestUpdateServer& server, const QString& path, const QByteArray& bytes,
                       const QByteArray& key)
{
    server.setRoute(path, TestResponse::ok(bytes));
    server.setRoute(path + u".sig"_s, TestResponse::ok(signPayload(key, bytes)));
}
