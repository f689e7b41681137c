#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

class TestUpdateServer;

// The private half of the test trust anchor; empty when the fixture cannot be read.
QByteArray testSigningKey();

// Serves `bytes` at `path` and their detached signature, made with `key`, at `path` + ".sig".
void publishSignedFeed(TestUpdateServer& server, const QString& path, const QByteArray& bytes,
                       const QByteArray& key);

// The keys of key statement tests: root 1 is the test anchor's key, the others are made afresh.
struct TestKeys
{
    QByteArray root1;
    QByteArray root2;
    QByteArray root3;
    QByteArray stranger;
    QByteArray releaseA;
    QByteArray releaseB;
};

// False when a key cannot be read or made.
bool makeTestKeys(TestKeys* keys);

// A key statement naming the root `rootPem` as number `rootNumber` and listing the public halves
// of `releasePems`; unsigned.
QByteArray testKeyStatement(qint64 version, int rootNumber, const QByteArray& rootPem,
                            const QList<QByteArray>& releasePems, const QDateTime& expiresAt);

// Serves `statement` as "keys.json" in `folder` (a path ending in "/") with its signature by `signerPem`.
void publishKeyStatement(TestUpdateServer& server, const QString& folder, const QByteArray& statement,
                         const QByteArray& signerPem);

// Serves `statement` as the rotation to root `rootNumber` in `folder`, signed by the new and the
// previous root.
void publishRootRotation(TestUpdateServer& server, const QString& folder, int rootNumber,
                         const QByteArray& statement, const QByteArray& newRootPem,
                         const QByteArray& previousRootPem);
