#pragma once

#include <QByteArray>
#include <QString>

class TestUpdateServer;

// The private half of the test trust anchor; empty when the fixture cannot be read.
QByteArray testSigningKey();

// Serves `bytes` at `path` and their detached signature, made with `key`, at `path` + ".sig".
void publishSignedFeed(TestUpdateServer& server, const QString& path, const QByteArray& bytes,
                       const QByteArray& key);
