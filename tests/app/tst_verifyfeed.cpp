// --verify-feed on signed catalog pairs on disk, run as a subprocess.
#include "tools/orvane-publish/publisher.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs installer builds with --verify-feed as child processes on feed files written to a temporary
// folder, and drives the publisher tool to build key statements and root rotations. Each tool's
// result becomes one "code message" string, which makes every expectation a single comparison.
class VerifyFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Both temporary folders live as long as the test object, so files from earlier rows stay
        // in m_dir; each row uses a distinct file name.
        QVERIFY(m_dir.isValid());
        QVERIFY(m_runtimeDir.isValid());
        QFile key(QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
        // The fixture key is read once and reused by every verifyFeed row to sign payloads.
        m_key = key.readAll();
    }

    void verifyFeed_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QByteArray>("signedBytes"); // empty: no ".sig" file
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QString testBuild = QStringLiteral(ORVANE_TEST_INSTALLER_PATH);
        // The expiry date is in the past, so "valid pair" passing shows that this mode ignores
        // dates.
        const QByteArray catalog = R"({"schema":2,"expiresAt":"2001-01-01T00:00:00Z","products":[]})";
        const QString untrusted = u"The update catalog signature is not trusted."_s;
        QTest::newRow("valid pair") << testBuild << catalog << catalog << 0 << QString();
        // The mode checks the signature only: neither dates nor content matter.
        QTest::newRow("not even JSON")
            << testBuild << QByteArray("plain text\n") << QByteArray("plain text\n") << 0 << QString();
        // The feed differs from the signed bytes by one replaced year, so the signature no longer
        // matches and the test build exits with 25.
        QTest::newRow("one byte changed")
            << testBuild << QByteArray(catalog).replace("2001", "2091") << catalog << 25 << untrusted;
        // Empty signedBytes makes verifyFeed skip the .sig file, which gives exit code 24.
        QTest::newRow("no signature file")
            << testBuild << catalog << QByteArray() << 24 << u"Signed feed files are missing."_s;
        // The shipped installer trusts the release key, not the test key.
        QTest::newRow("release build")
            << QStringLiteral(ORVANE_INSTALLER_PATH) << catalog << catalog << 25 << untrusted;
        // A verifier that accepts everything passes the real check and must fail the self-test.
        QTest::newRow("verifier accepting everything")
            << QStringLiteral(ORVANE_ACCEPTING_INSTALLER_PATH) << catalog << QByteArray("no signature") << 26
            << u"Update signature verification accepted a modified payload."_s;
    }

    void verifyFeed()
    {
        QFETCH(QString, program);
        QFETCH(QByteArray, feed);
        QFETCH(QByteArray, signedBytes);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        // The data tag names the file, so no .sig left by an earlier row lies next to a later
        // feed.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".json"_s);
        QVERIFY(write(path, feed));
        // Only signedBytes is signed, not feed, so a row can sign one payload and ship another.
        if (!signedBytes.isEmpty())
            QVERIFY(write(path + u".sig"_s, signPayload(m_key, signedBytes)));

        // On success the message is empty, so the expected text is "0 " with a trailing space,
        // which is exactly what the format produces.
        QCOMPARE(verifyFeed(path, program), u"%1 %2"_s.arg(exitCode).arg(message));
    }

    // The publisher's key statements and rotations, checked by --verify-feed from the built-in root.
    void publishedKeyStatementsVerify()
    {
        // site stands in for the update host and keys holds generated keys and their public
        // anchors; the root is the fixture key that the test installer trusts.
        QTemporaryDir site;
        QTemporaryDir keys;
        QVERIFY(site.isValid() && keys.isValid());
        const QString root = QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s;
        const QString release = keys.filePath(u"release.pem"_s);
        const QString releaseAnchor = keys.filePath(u"release.json"_s);
        const QString root2 = keys.filePath(u"root-2.pem"_s);
        const QString catalog = site.filePath(u"manifest.json"_s);
        // Statements expire 30 days from now, so they stay current while the test runs.
        const QString expires = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate);
        QVERIFY(write(catalog, R"({"schema":2,"products":[]})"));

        // keygen writes a private key and a public anchor with the given key id: release-1 becomes
        // the release key, and root-2 is the successor root used for the rotation below.
        QCOMPARE(publish({u"keygen"_s, release, releaseAnchor, u"release-1"_s}), QString());
        QCOMPARE(publish({u"keygen"_s, root2, keys.filePath(u"root-2.json"_s), u"root-2"_s}), QString());
        // Version 1 of the key statement, signed by the root, names the release anchor; after
        // that, catalogs signed by the release key verify.
        QCOMPARE(publish({u"keys"_s, site.path(), root, u"1"_s, expires, releaseAnchor}), QString());
        QCOMPARE(publish({u"sign"_s, release, catalog}), QString());
        QCOMPARE(verifyFeed(catalog), u"0 "_s);

        // With a statement in place the root no longer signs catalogs itself.
        QCOMPARE(publish({u"sign"_s, root, catalog}), QString());
        QCOMPARE(verifyFeed(catalog),
                 u"25 The update catalog's signature does not match the catalog or any release key of the update key statement; the update host may be in the middle of an update, so try again later."_s);
        // Republishing version 1 is refused, because a new statement must have a version above the
        // one in keys.json.
        QCOMPARE(publish({u"keys"_s, site.path(), root, u"1"_s, expires, releaseAnchor}),
                 u"1 The version must be above 1, the version of %1."_s.arg(site.filePath(u"keys.json"_s)));

        // --new-root rotates to root2 at version 2; the loop checks for the rotation statement,
        // its signature, a signature by the previous root and the new anchor.
        QCOMPARE(
            publish({u"keys"_s, site.path(), root, u"2"_s, expires, releaseAnchor, u"--new-root"_s, root2}),
            QString());
        for (const char* name : {"keys-root-2.json", "keys-root-2.json.sig",
                                 "keys-root-2.json.previous-root.sig", "anchor-root-2.json"})
            QVERIFY2(QFile::exists(site.filePath(QString::fromLatin1(name))), name);
        QCOMPARE(publish({u"sign"_s, release, catalog}), QString());
        QCOMPARE(verifyFeed(catalog), u"0 "_s);

        // After the rotation the old root may no longer sign statements; version 3 succeeds only
        // with root2.
        QCOMPARE(publish({u"keys"_s, site.path(), root, u"3"_s, expires, releaseAnchor}),
                 u"1 %1 is not the root key that signed %2."_s.arg(root, site.filePath(u"keys.json"_s)));
        QCOMPARE(publish({u"keys"_s, site.path(), root2, u"3"_s, expires, releaseAnchor}), QString());
        QCOMPARE(verifyFeed(catalog), u"0 "_s);

        // Removing the rotation statement breaks the chain from the built-in root to root2, so
        // verification fails even though the catalog signature has not changed.
        QVERIFY(QFile::remove(site.filePath(u"keys-root-2.json"_s)));
        QCOMPARE(verifyFeed(catalog), u"25 The rotation to root key 2 is missing from the update feed."_s);
    }

    // What an installer would refuse or round is refused by the publisher before anything is written.
    void publisherRefusesWhatInstallersCannotHold()
    {
        // Each refusal below is followed by a check that keys.json was not created, which shows
        // the publisher validates before it writes.
        QTemporaryDir site;
        QTemporaryDir keys;
        QVERIFY(site.isValid() && keys.isValid());
        const QString root = QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s;
        const QString releaseAnchor = keys.filePath(u"release.json"_s);
        const QString expires = QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate);
        QCOMPARE(publish({u"keygen"_s, keys.filePath(u"release.pem"_s), releaseAnchor, u"release-1"_s}),
                 QString());

        // 2^53 + 1 reads as 2^53 in a JSON reader's double.
        QCOMPARE(
            publish({u"keys"_s, site.path(), root, u"9007199254740993"_s, expires, releaseAnchor}),
            u"1 The version must be at most 9007199254740991, the highest an installer reads exactly."_s);
        QVERIFY(!QFile::exists(site.filePath(u"keys.json"_s)));

        // Coordinates of the right size and form, but no point of the curve.
        const QString offCurve = keys.filePath(u"off-curve.json"_s);
        const QString zeros = QString::fromLatin1(QByteArray(32, '\0').toBase64());
        QVERIFY(write(offCurve, QJsonDocument(QJsonObject{{u"algorithm"_s, u"ECDSA-P256-SHA256"_s},
                                                          {u"keyId"_s, u"release-2"_s},
                                                          {u"x"_s, zeros},
                                                          {u"y"_s, zeros}})
                                    .toJson()));
        // The refusal is exit code 1 with a message naming the anchor file.
        QCOMPARE(publish({u"keys"_s, site.path(), root, u"1"_s, expires, offCurve}),
                 u"1 %1 is not a public key file written by keygen."_s.arg(offCurve));
        QVERIFY(!QFile::exists(site.filePath(u"keys.json"_s)));
    }

private:
    // The publisher's message with its exit code before it, or empty on success.
    static QString publish(const QStringList& arguments)
    {
        QProcess process;
        // publish runs the publisher with these arguments; 60 seconds without an end returns
        // "timeout", which no expected value matches, so a hang fails the comparison.
        process.start(QStringLiteral(ORVANE_PUBLISH_PATH), arguments);
        if (!process.waitForFinished(60000))
            return u"timeout"_s;
        // Success is an empty string and stderr is then discarded, so callers compare against
        // QString().
        if (process.exitCode() == 0)
            return QString();
        return u"%1 %2"_s.arg(process.exitCode())
            .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    }

    // The installer's exit code and message, the test build's unless another is given.
    QString verifyFeed(const QString& path,
                       const QString& program = QStringLiteral(ORVANE_TEST_INSTALLER_PATH))
    {
        QProcess process;
        // Each installer run gets XDG_RUNTIME_DIR pointed at the test's own temporary folder,
        // which keeps whatever it places there apart from the user's session.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtimeDir.path());
        process.setProcessEnvironment(environment);
        process.start(program, {u"--verify-feed"_s, path});
        // A crash or a timeout returns fixed text, so an abnormal end cannot pass for an exit
        // code.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return u"did not end normally"_s;
        return u"%1 %2"_s.arg(process.exitCode())
            .arg(QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    }

    // write returns false when the file cannot be opened or fewer bytes than given are written;
    // WriteOnly truncates an existing file.
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // Holds the feed and signature pairs of the verifyFeed rows.
    QTemporaryDir m_dir;
    // The runtime folder handed to each installer run.
    QTemporaryDir m_runtimeDir;
    // PEM bytes of the fixture key, passed to signPayload.
    QByteArray m_key;
};

// QTEST_GUILESS_MAIN creates only a QCoreApplication, because the test just runs child processes.
QTEST_GUILESS_MAIN(VerifyFeedTest)
#include "tst_verifyfeed.moc"
