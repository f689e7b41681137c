// --verify-feed on signed catalog pairs on disk, run as a subprocess.
#include "tools/orvane-publish/publisher.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class VerifyFeedTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_runtimeDir.isValid());
        QFile key(QStringLiteral(ORVANE_SOURCE_DIR) + u"/tests/fixtures/test-signing-key.pem"_s);
        QVERIFY(key.open(QIODevice::ReadOnly));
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
        const QByteArray catalog = R"({"schema":2,"expiresAt":"2001-01-01T00:00:00Z","products":[]})";
        const QString untrusted = u"The update catalog signature is not trusted."_s;
        QTest::newRow("valid pair") << testBuild << catalog << catalog << 0 << QString();
        // The mode checks the signature only: neither dates nor content matter.
        QTest::newRow("not even JSON")
            << testBuild << QByteArray("plain text\n") << QByteArray("plain text\n") << 0 << QString();
        QTest::newRow("one byte changed")
            << testBuild << QByteArray(catalog).replace("2001", "2091") << catalog << 25 << untrusted;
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

        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + u".json"_s);
        QVERIFY(write(path, feed));
        if (!signedBytes.isEmpty())
            QVERIFY(write(path + u".sig"_s, signPayload(m_key, signedBytes)));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtimeDir.path());
        process.setProcessEnvironment(environment);
        process.start(program, {u"--verify-feed"_s, path});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()).trimmed(), message);
    }

private:
    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_runtimeDir;
    QByteArray m_key;
};

QTEST_GUILESS_MAIN(VerifyFeedTest)
#include "tst_verifyfeed.moc"
