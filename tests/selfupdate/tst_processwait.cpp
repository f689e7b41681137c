/*
 * Tests waitForProcessExit. Ids that name no single process, and processes that have already
 * ended, return Proceed at once. A running process is waited for until it ends, giving Proceed, or
 * until the bound in milliseconds passes, giving TimedOut. Each case times the call with
 * QElapsedTimer.
 */
#include "platform/processwait.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Needed so ProcessWaitResult can serve as a test data column.
Q_DECLARE_METATYPE(ProcessWaitResult)

class ProcessWaitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Ids that name no single process must never be waited for, nor reach a process group.
    void noProcessGoesOnAtOnce_data()
    {
        QTest::addColumn<quint32>("processId");
        QTest::newRow("zero") << quint32(0);
        // Read as a signed 32-bit process id, this is the most negative value; POSIX kill treats
        // negative ids as process groups.
        QTest::newRow("beyond any process id") << quint32(0x80000000u);
        // As a signed 32-bit id this is -1, which POSIX kill applies to every process it may
        // signal.
        QTest::newRow("all bits set") << quint32(0xffffffffu);
    }

    void noProcessGoesOnAtOnce()
    {
        QFETCH(quint32, processId);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(waitForProcessExit(processId, 20000), ProcessWaitResult::Proceed);
        // Well under the 20 s bound, which shows there was no wait.
        QVERIFY(timer.elapsed() < 10000);
    }

    void endedProcessGoesOnAtOnce()
    {
        QProcess process;
        process.start(u"sh"_s, {u"-c"_s, u"exit 0"_s});
        QVERIFY(process.waitForStarted());
        // Taken before the process finishes, because QProcess reports 0 once it is no longer
        // running.
        const qint64 pid = process.processId();
        QVERIFY(process.waitForFinished());

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(waitForProcessExit(quint32(pid), 20000), ProcessWaitResult::Proceed);
        QVERIFY(timer.elapsed() < 10000);
    }

    void waitsUntilTheProcessEnds_data()
    {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<quint32>("bound");
        QTest::addColumn<ProcessWaitResult>("expected");
        QTest::newRow("ends within the bound") << u"1"_s << quint32(20000) << ProcessWaitResult::Proceed;
        // The 30 s sleep far outlasts the 300 ms bound.
        QTest::newRow("outlives the bound") << u"30"_s << quint32(300) << ProcessWaitResult::TimedOut;
    }

    void waitsUntilTheProcessEnds()
    {
        QFETCH(QString, seconds);
        QFETCH(quint32, bound);
        QFETCH(ProcessWaitResult, expected);

        QProcess process;
        process.start(u"sleep"_s, {seconds});
        QVERIFY(process.waitForStarted());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(waitForProcessExit(quint32(process.processId()), bound), expected);
        const qint64 elapsed = timer.elapsed();
        if (expected == ProcessWaitResult::TimedOut) {
            QVERIFY(elapsed >= bound);
            // The call must have waited the full bound and must not have ended the process.
            QCOMPARE(process.state(), QProcess::Running);
        } else {
            // The 1 s sleep means a real wait takes at least 500 ms, while returning before the
            // bound shows the end was noticed.
            QVERIFY(elapsed >= 500);
            QVERIFY(elapsed < bound);
        }
        // Ends the 30 s sleep in the timed-out row.
        process.kill();
        process.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(ProcessWaitTest)
#include "tst_processwait.moc"
