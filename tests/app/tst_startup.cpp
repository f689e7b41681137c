// Start-up pieces that run in-process: identity, icon, fonts and option values.
#include "app/commandline.h"
#include "app/startup.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Runs in-process checks on the global application identity, the window icon, the font fallback
// and the parsing of the parent pid option; QTEST_MAIN creates the application object these checks
// rely on.
class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity()
    {
        // applyApplicationIdentity sets process-wide QCoreApplication values, so the comparisons
        // read back what it stored; the domain only has to be non-empty.
        applyApplicationIdentity();
        QCOMPARE(QCoreApplication::organizationName(), u"Orvane Motion"_s);
        QCOMPARE(QCoreApplication::applicationName(), u"Orvane Suite"_s);
        QCOMPARE(QCoreApplication::applicationVersion(), u"2026 - v0.8.18-alpha"_s);
        QVERIFY(!QCoreApplication::organizationDomain().isEmpty());
    }

    void windowIconIsTheLogo()
    {
        const QIcon icon = makeWindowIcon();
        const QImage image = icon.pixmap(256, 256).toImage();
        // A null pixmap turns into an empty image, so this size check fails both when nothing is
        // rendered and when a smaller pixmap comes back.
        QCOMPARE(image.size(), QSize(256, 256));
        // The artwork fills the square, so its centre is painted.
        QVERIFY(qAlpha(image.pixel(128, 128)) > 0);
    }

    void fontsFallBackWhenNoFaceIsEmbedded()
    {
        // The fallback can only be seen when the resource holding the regular face is absent, so
        // builds that embed it skip this test.
        if (QFile::exists(u":/orvane/fonts/Satoshi-Regular.otf"_s))
            QSKIP("this build embeds the Satoshi faces");
        // loadApplicationFonts returns the family name to use, which is the system family when no
        // face is embedded.
        QCOMPARE(loadApplicationFonts(), u"Segoe UI"_s);
    }

    // Each row gives the arguments after the update flag and the expected pid; letters, a sign or
    // empty text all give 0, the same as a missing option.
    void parentPid_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<unsigned>("pid");
        QTest::newRow("absent") << QStringList{} << 0u;
        QTest::newRow("decimal") << QStringList{u"--parent-pid"_s, u"4242"_s} << 4242u;
        QTest::newRow("not a number") << QStringList{u"--parent-pid"_s, u"12ab"_s} << 0u;
        QTest::newRow("negative") << QStringList{u"--parent-pid"_s, u"-7"_s} << 0u;
        QTest::newRow("empty") << QStringList{u"--parent-pid"_s, QString()} << 0u;
    }

    void parentPid()
    {
        QFETCH(QStringList, arguments);
        QFETCH(unsigned, pid);
        CommandLine commandLine;
        // parse must still succeed when the pid is malformed, so a bad value does not count as a
        // parse error; the list begins with a program name, as argv does.
        QVERIFY(commandLine.parse(QStringList{u"orvane-suite"_s, u"--apply-self-update"_s} + arguments));
        QCOMPARE(commandLine.parentPid(), pid);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
