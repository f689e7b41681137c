#include "engine/startmenushortcuts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

Product application(const QString& name, const QString& tagline = u"Encode anything"_s)
{
    Product product;
    product.id = u"encoder"_s;
    product.name = name;
    product.tagline = tagline;
    product.kind = u"application"_s;
    product.executable = u"bin/OrvaneEncoder.exe"_s;
    return product;
}

void setVariable(const char* name, const QString& value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, QFile::encodeName(value));
}

// Reads the desktop entry's keys with the entry format's string escapes undone.
QHash<QString, QString> readEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QHash<QString, QString> keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        QString value;
        const QString raw = line.mid(equals + 1);
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) != u'\\' || i + 1 == raw.size()) {
                value += raw.at(i);
                continue;
            }
            const QChar next = raw.at(++i);
            value += next == u's'   ? u' '
                     : next == u'n' ? u'\n'
                     : next == u't' ? u'\t'
                     : next == u'r' ? u'\r'
                                    : next;
        }
        keys.insert(line.left(equals), value);
    }
    return keys;
}

// The single quoted argument of an Exec value, unquoted: \x is x and %% is %.
QString execArgument(const QString& exec)
{
    if (exec.size() < 2 || !exec.startsWith(u'"') || !exec.endsWith(u'"'))
        return u"<unquoted: "_s + exec + u'>';
    QString argument;
    for (qsizetype i = 1; i + 1 < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (c == u'\\' || (c == u'%' && exec.at(i + 1) == u'%'))
            ++i;
        argument += exec.at(i);
    }
    return argument;
}

} // namespace

class TestStartMenuShortcuts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase() { QDir(perUserFolder()).removeRecursively(); }
    void perUserEntry_data();
    void perUserEntry();
    void reinstallReplacesEntry();
    void scope_data();
    void scope();
    void removalCoversBothScopes();

private:
    QString perUserFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + u"/Orvane Suite"_s;
    }

    QTemporaryDir m_temp;
};

void TestStartMenuShortcuts::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_temp.isValid());
}

void TestStartMenuShortcuts::init()
{
    for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "ProgramData"})
        qunsetenv(name);
    QDir(perUserFolder()).removeRecursively();
}

void TestStartMenuShortcuts::perUserEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tagline");
    QTest::addColumn<QString>("folder");

    QTest::newRow("plain") << u"Orvane Encoder"_s << u"Encode anything"_s << u"Orvane Encoder"_s;
    QTest::newRow("quotes") << u"It's \"Motion\""_s << u"Say \"hi\", it's fine"_s << u"it's \"here\""_s;
    QTest::newRow("shell characters")
        << u"Cost $5 `now`"_s << u"100% $HOME `id`"_s << u"$HOME `id` $(id) 50%"_s;
    QTest::newRow("backslashes") << uR"(A\B \n)"_s << uR"(C:\Temp\n)"_s << uR"(back\slash \\two \$x)"_s;
    QTest::newRow("outer spaces") << u"  Spaced  "_s << u" lead"_s << u" spaced folder "_s;
    QTest::newRow("no tagline") << u"Orvane Motion"_s << QString() << u"Orvane Motion"_s;
}

void TestStartMenuShortcuts::perUserEntry()
{
    QFETCH(QString, name);
    QFETCH(QString, tagline);
    QFETCH(QString, folder);

    const Product product = application(name, tagline);
    const QString installDir = m_temp.filePath(u"user/"_s + folder);
    createStartMenuShortcut(product, installDir);

    const QString path = perUserFolder() + u'/' + name + u".desktop"_s;
    QCOMPARE(startMenuShortcutPath(product, false), path);
    QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));

    QProcess validate;
    validate.start(u"desktop-file-validate"_s, {path});
    QVERIFY(validate.waitForFinished());
    const QString complaints =
        QString::fromLocal8Bit(validate.readAllStandardOutput() + validate.readAllStandardError());
    QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
             qPrintable(complaints));
    QVERIFY2(!complaints.contains(u"error"_s), qPrintable(complaints));

    const QHash<QString, QString> keys = readEntry(path);
    QCOMPARE(keys.value(u"Type"_s), u"Application"_s);
    QCOMPARE(keys.value(u"Name"_s), name);
    QCOMPARE(keys.value(u"Comment"_s), tagline);
    QCOMPARE(keys.contains(u"Comment"_s), !tagline.isEmpty());
    QCOMPARE(execArgument(keys.value(u"Exec"_s)), installDir + u"/bin/OrvaneEncoder.exe"_s);
    QCOMPARE(keys.value(u"Path"_s), installDir);
}

void TestStartMenuShortcuts::reinstallReplacesEntry()
{
    const Product product = application(u"Orvane Encoder"_s);
    createStartMenuShortcut(product, m_temp.filePath(u"old"_s));
    createStartMenuShortcut(product, m_temp.filePath(u"new"_s));

    QCOMPARE(QDir(perUserFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList{u"Orvane Encoder.desktop"_s});
    const QHash<QString, QString> keys = readEntry(startMenuShortcutPath(product, false));
    QCOMPARE(execArgument(keys.value(u"Exec"_s)), m_temp.filePath(u"new/bin/OrvaneEncoder.exe"_s));
    QCOMPARE(keys.value(u"Path"_s), m_temp.filePath(u"new"_s));
}

void TestStartMenuShortcuts::scope_data()
{
    // Paths are relative to a temporary root; the Program Files folder "pf" is given in the named
    // variable, and a null variable name leaves all three unset.
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("programFiles");
    QTest::addColumn<bool>("programDataSet");
    QTest::addColumn<QString>("install");
    QTest::addColumn<bool>("allUsers");

    const QByteArray pf = "ProgramFiles";
    QTest::newRow("per-user root") << pf << u"pf"_s << true << u"user/Orvane Encoder"_s << false;
    QTest::newRow("below Program Files")
        << pf << u"pf"_s << true << u"pf/Orvane Suite/Orvane Encoder"_s << true;
    QTest::newRow("below the 64-bit folder")
        << QByteArray("ProgramW6432") << u"pf"_s << true << u"pf/Orvane Suite/Orvane Encoder"_s << true;
    QTest::newRow("below the 32-bit folder")
        << QByteArray("ProgramFiles(x86)") << u"pf"_s << true << u"pf/Orvane Suite/Orvane Encoder"_s << true;
    QTest::newRow("case differs") << pf << u"pf"_s << true << u"PF/Orvane Suite/Orvane Encoder"_s << true;
    QTest::newRow("unclean variable") << pf << u"pf/./"_s << true << u"pf/Orvane Suite/x"_s << true;
    QTest::newRow("Program Files itself") << pf << u"pf"_s << true << u"pf"_s << true;
    QTest::newRow("same prefix, other folder")
        << pf << u"pf"_s << true << u"pf extra/Orvane Encoder"_s << false;
    QTest::newRow("ProgramData unset") << pf << u"pf"_s << false << u"pf/Orvane Suite/x"_s << false;
    QTest::newRow("Program Files unset")
        << QByteArray() << u"pf"_s << true << u"pf/Orvane Suite/x"_s << false;
}

void TestStartMenuShortcuts::scope()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, programFiles);
    QFETCH(bool, programDataSet);
    QFETCH(QString, install);
    QFETCH(bool, allUsers);

    QTemporaryDir root;
    if (!variable.isEmpty())
        setVariable(variable.constData(), root.path() + u'/' + programFiles);
    setVariable("ProgramData", programDataSet ? root.filePath(u"pd"_s) : QString());

    const Product product = application(u"Orvane Encoder"_s);
    createStartMenuShortcut(product, root.filePath(install));

    const QString expected = startMenuShortcutPath(product, allUsers);
    QVERIFY2(QFileInfo(expected).isFile(), qPrintable(expected));
    const QString other = startMenuShortcutPath(product, !allUsers);
    QVERIFY(other.isEmpty() || !QFileInfo::exists(other));
    if (allUsers)
        QCOMPARE(
            expected,
            root.filePath(u"pd/Microsoft/Windows/Start Menu/Programs/Orvane Suite/Orvane Encoder.desktop"_s));
}

void TestStartMenuShortcuts::removalCoversBothScopes()
{
    QTemporaryDir root;
    setVariable("ProgramFiles", root.filePath(u"pf"_s));
    setVariable("ProgramData", root.filePath(u"pd"_s));
    const Product product = application(u"Orvane Encoder"_s);
    const Product other = application(u"Orvane Motion"_s);
    createStartMenuShortcut(product, m_temp.filePath(u"user/enc"_s));
    createStartMenuShortcut(product, root.filePath(u"pf/Orvane Suite/enc"_s));
    createStartMenuShortcut(other, m_temp.filePath(u"user/motion"_s));
    QVERIFY(QFileInfo::exists(startMenuShortcutPath(product, false)));
    QVERIFY(QFileInfo::exists(startMenuShortcutPath(product, true)));

    removeStartMenuShortcuts(product);
    QVERIFY(!QFileInfo::exists(startMenuShortcutPath(product, false)));
    QVERIFY(!QFileInfo::exists(startMenuShortcutPath(product, true)));
    // Other products' shortcuts and the suite folders stay; a second removal is harmless.
    QVERIFY(QFileInfo::exists(startMenuShortcutPath(other, false)));
    QVERIFY(QFileInfo(QFileInfo(startMenuShortcutPath(product, true)).path()).isDir());
    removeStartMenuShortcuts(product);
    QVERIFY(QFileInfo::exists(startMenuShortcutPath(other, false)));
}

QTEST_GUILESS_MAIN(TestStartMenuShortcuts)
#include "tst_startmenushortcuts.moc"
