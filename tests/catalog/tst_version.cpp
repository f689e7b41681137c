/*
 * Checks parseVersionNumber and isNewerVersion against data tables. parseVersionNumber must take
 * the leftmost run of three dot-separated ASCII digit groups. isNewerVersion must compare those
 * triples numerically, and for equal triples must still report a candidate whose trimmed text
 * differs.
 */
#include "catalog/version.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class VersionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseVersionNumber_data();
    void parseVersionNumber();
    void isNewerVersion_data();
    void isNewerVersion();
};

void VersionTest::parseVersionNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVersionNumber>("number");

    QTest::newRow("program version") << u"2026 - v0.8.18-alpha"_s << QVersionNumber(0, 8, 18);
    QTest::newRow("four parts") << u"1.2.3.4"_s << QVersionNumber(1, 2, 3);
    // Only the first triple found counts, so "4.5.6" is ignored.
    QTest::newRow("leftmost triple") << u"v1.2.3 then 4.5.6"_s << QVersionNumber(1, 2, 3);
    QTest::newRow("embedded") << u"build10.20.30rc"_s << QVersionNumber(10, 20, 30);
    QTest::newRow("zeros") << u"0.0.0"_s << QVersionNumber(0, 0, 0);
    QTest::newRow("leading zeros") << u"01.002.0003"_s << QVersionNumber(1, 2, 3);
    QTest::newRow("largest segment") << u"2147483647.1.2"_s << QVersionNumber(2147483647, 1, 2);
    // A segment above the 32-bit signed maximum reads as 0 rather than failing the parse:
    // 2147483648.1.2 gives 0.1.2.
    QTest::newRow("segment too large") << u"2147483648.1.2"_s << QVersionNumber(0, 1, 2);
    QTest::newRow("segment far too large") << u"1.99999999999999999999999.3"_s << QVersionNumber(1, 0, 3);
    // Fewer than three groups give a null version.
    QTest::newRow("two parts") << u"1.2"_s << QVersionNumber();
    QTest::newRow("no digits") << u"alpha"_s << QVersionNumber();
    QTest::newRow("empty") << QString() << QVersionNumber();
    // Arabic-Indic digits are not accepted as digits.
    QTest::newRow("non-ascii digits") << u"\u0661.\u0662.\u0663"_s << QVersionNumber();
}

void VersionTest::parseVersionNumber()
{
    QFETCH(QString, text);
    QFETCH(QVersionNumber, number);

    const QVersionNumber parsed = ::parseVersionNumber(text);
    // Nullness is checked first, so a parse that should fail, or should succeed, is reported as
    // such before the values are compared.
    QCOMPARE(parsed.isNull(), number.isNull());
    QCOMPARE(parsed, number);
}

void VersionTest::isNewerVersion_data()
{
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("newer");

    const QString alpha18 = u"2026 - v0.8.18-alpha"_s;
    QTest::newRow("next patch") << u"2026 - v0.8.19-alpha"_s << alpha18 << true;
    QTest::newRow("previous patch") << alpha18 << u"2026 - v0.8.19-alpha"_s << false;
    // Segments compare as numbers: 10 > 9, even though "0.1" sorts before "0.9" as text.
    QTest::newRow("numeric not textual") << u"0.10.0"_s << u"0.9.9"_s << true;
    QTest::newRow("numeric not textual reversed") << u"0.9.9"_s << u"0.10.0"_s << false;
    QTest::newRow("major wins") << u"2.0.0"_s << u"1.99.99"_s << true;
    // Equal triples with different text count as newer in both directions. Other rows show the
    // same for a case difference and for a suffix.
    QTest::newRow("other channel") << u"2026 - v0.8.18-beta"_s << alpha18 << true;
    QTest::newRow("other channel reversed") << alpha18 << u"2026 - v0.8.18-beta"_s << true;
    QTest::newRow("same text") << alpha18 << alpha18 << false;
    // Leading and trailing whitespace is ignored, so this pair counts as the same text.
    QTest::newRow("same text padded") << u"  2026 - v0.8.18-alpha \t"_s << alpha18 << false;
    QTest::newRow("case differs") << u"2026 - V0.8.18-ALPHA"_s << alpha18 << true;
    QTest::newRow("suffix") << u"v1.2.3-rc1"_s << u"1.2.3"_s << true;
    // If either side lacks a full triple, the result is never newer.
    QTest::newRow("candidate without triple") << u"1.2"_s << u"1.0.0"_s << false;
    QTest::newRow("current without triple") << u"1.0.0"_s << u"dev"_s << false;
    QTest::newRow("both empty") << QString() << QString() << false;
    // The overflowing segment reads as 0, so 0.0.0 is compared with 0.0.1 and is not newer.
    QTest::newRow("overflow reads as zero") << u"99999999999.0.0"_s << u"0.0.1"_s << false;
}

void VersionTest::isNewerVersion()
{
    QFETCH(QString, candidate);
    QFETCH(QString, current);
    QFETCH(bool, newer);

    QCOMPARE(::isNewerVersion(candidate, current), newer);
}

QTEST_GUILESS_MAIN(VersionTest)
#include "tst_version.moc"
