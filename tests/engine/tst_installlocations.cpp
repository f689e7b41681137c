/*
 * Tests the install-location helpers from engine/installlocations.h against set or unset Windows
 * environment variables. The helpers cover whether a path lies under a Program Files directory,
 * which directory a product installs into, the default per-user root, and the version and package
 * hash read back from an installed tree. Tests set only the variables they need. init clears all
 * five first, so a value set for an earlier test never carries over. Data-driven tests give each
 * row its inputs and one expected result, compared exactly.
 */
#include "engine/installlocations.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every variable any test here sets; init unsets each of them, so a test starts from a state where
// none is defined.
const char* const kVariables[] = {"LOCALAPPDATA", "ProgramData", "ProgramFiles", "ProgramW6432",
                                  "ProgramFiles(x86)"};

// A null value unsets the variable.
void setVariable(const char* name, const QString& value)
{
    // Only a null QString, such as QString() in the data rows, unsets; an empty but non-null
    // string would be put as an empty value instead.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

// Fills just the id, kind, install folder and executable; every other Product member keeps its
// default.
Product product(const QString& kind, const QString& installFolder, const QString& executable = u"app.exe"_s)
{
    Product result;
    result.id = u"encoder"_s;
    result.kind = kind;
    result.installFolder = installFolder;
    result.executable = executable;
    return result;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The result of mkpath is not checked; a failure shows as the open failing. It creates parents
    // for names like "bin/obs-plugin.dll".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestInstallLocations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init()
    {
        for (const char* name : kVariables)
            qunsetenv(name);
    }

    void programFilesMembership_data();
    void programFilesMembership();
    void installDirectoryForSettings_data();
    void installDirectoryForSettings();
    void defaultRootFollowsLocalAppData();
    void installedState_data();
    void installedState();
};

void TestInstallLocations::programFilesMembership_data()
{
    // The three Program Files variables are set as ProgramFiles, ProgramW6432, ProgramFiles(x86).
    QTest::addColumn<QStringList>("programFiles");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    // The 64-bit entry sits on another drive under another name, so a match below it can only come
    // from ProgramW6432. onlyFirst leaves two nulls, which setVariable turns into unset variables.
    const QStringList all{u"C:\\Program Files"_s, u"D:\\Programs64"_s, u"C:\\Program Files (x86)"_s};
    const QStringList onlyFirst{all.first(), QString(), QString()};
    QTest::newRow("the directory itself") << all << u"C:/Program Files"_s << true;
    QTest::newRow("trailing slash") << all << u"C:/Program Files/"_s << true;
    // Membership ignores letter case and accepts either separator, so this backslash path with a
    // lowercase drive still matches "C:\Program Files".
    QTest::newRow("below, other case and separators")
        << all << u"c:\\PROGRAM FILES\\Orvane Suite\\Orvane Motion"_s << true;
    QTest::newRow("below the 64-bit directory") << all << u"d:/programs64/Orvane Suite/x"_s << true;
    QTest::newRow("the 64-bit directory itself") << all << u"D:/Programs64"_s << true;
    QTest::newRow("below the 32-bit directory") << all << u"C:/Program Files (x86)/Orvane Suite/x"_s << true;
    QTest::newRow("the 32-bit directory itself") << all << u"C:/Program Files (x86)"_s << true;
    QTest::newRow("32-bit directory, variable unset")
        << onlyFirst << u"C:/Program Files (x86)/Orvane Suite/x"_s << false;
    // A shared text prefix is not enough: the match must end at the directory's own boundary.
    QTest::newRow("only a common prefix") << all << u"C:/Program Files Extra/x"_s << false;
    QTest::newRow("per-user location")
        << all << u"C:/Users/u/AppData/Local/Orvane Suite/Orvane Motion"_s << false;
    // The path is resolved before comparing: "C:/Program Files/../Users/x" ends up as
    // "C:/Users/x", which lies outside.
    QTest::newRow("dot-dot leads out") << onlyFirst << u"C:/Program Files/../Users/x"_s << false;
    // Three null strings unset all three variables, so no directory counts as Program Files, not
    // even the usual one.
    QTest::newRow("unset variables") << QStringList(3) << u"C:/Program Files/x"_s << false;
    QTest::newRow("empty path") << all << QString() << false;
}

void TestInstallLocations::programFilesMembership()
{
    QFETCH(QStringList, programFiles);
    QFETCH(QString, path);
    QFETCH(bool, inside);

    setVariable("ProgramFiles", programFiles.at(0));
    setVariable("ProgramW6432", programFiles.at(1));
    setVariable("ProgramFiles(x86)", programFiles.at(2));
    QCOMPARE(isInsideProgramFiles(path), inside);
}

void TestInstallLocations::installDirectoryForSettings_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("installFolder");
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<QString>("programFiles");
    QTest::addColumn<QString>("programData");
    QTest::addColumn<QString>("expected");

    const QString root = u"C:/Users/u/AppData/Local/Orvane Suite"_s;
    const QString pf = u"C:\\Program Files"_s;
    const QString pd = u"C:\\ProgramData"_s;
    // With ProgramData unset, plug-ins fall back below the generic data location. Test mode, set
    // in initTestCase, makes this path differ from the real user's.
    const QString pluginsFallback = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                    u"/obs-studio/plugins/orvane-motion"_s;

    QTest::newRow("per user") << u"application"_s << u"Orvane Encoder"_s << false << pf << pd
                              << root + u"/Orvane Encoder"_s;
    QTest::newRow("system-wide") << u"application"_s << u"Orvane Encoder"_s << true << pf << pd
                                 << u"C:/Program Files/Orvane Suite/Orvane Encoder"_s;
    // System-wide install with ProgramFiles unset has no root to use, so the expected directory is
    // empty.
    QTest::newRow("system-wide without ProgramFiles")
        << u"application"_s << u"Orvane Encoder"_s << true << QString() << pd << QString();
    // The obs-plugin kind ignores both the per-user root and the system-wide switch; it always
    // resolves below ProgramData/obs-studio/plugins.
    QTest::newRow("plug-in per user") << u"obs-plugin"_s << u"orvane-motion"_s << false << pf << pd
                                      << u"C:/ProgramData/obs-studio/plugins/orvane-motion"_s;
    QTest::newRow("plug-in system-wide") << u"obs-plugin"_s << u"orvane-motion"_s << true << pf << pd
                                         << u"C:/ProgramData/obs-studio/plugins/orvane-motion"_s;
    QTest::newRow("plug-in without ProgramData")
        << u"obs-plugin"_s << u"orvane-motion"_s << false << pf << QString() << pluginsFallback;
    // "OBS-Plugin" does not match "obs-plugin", so the product is treated like an application
    // under the per-user root.
    QTest::newRow("kind compared exactly")
        << u"OBS-Plugin"_s << u"orvane-motion"_s << false << pf << pd << root + u"/orvane-motion"_s;
    QTest::newRow("nested folder") << u"application"_s << u"Suite/Orvane Encoder"_s << false << pf << pd
                                   << root + u"/Suite/Orvane Encoder"_s;
    // The folder itself, never what a link of that name points to.
    QTest::newRow("trailing slash") << u"application"_s << u"Orvane Encoder/"_s << false << pf << pd
                                    << root + u"/Orvane Encoder"_s;
    QTest::newRow("plug-in, trailing slash") << u"obs-plugin"_s << u"orvane-motion/"_s << true << pf << pd
                                             << u"C:/ProgramData/obs-studio/plugins/orvane-motion"_s;

    // Folders that would leave the root are refused rather than joined.
    QTest::newRow("absolute folder") << u"application"_s << u"/etc"_s << false << pf << pd << QString();
    QTest::newRow("drive folder") << u"application"_s << u"C:\\Windows"_s << true << pf << pd << QString();
    QTest::newRow("parent folder") << u"application"_s << u"..\\..\\Windows"_s << false << pf << pd
                                   << QString();
    // The folder starts inside but resolves to "../../Windows", so it is refused like a folder
    // that climbs out from the start.
    QTest::newRow("climbs out midway")
        << u"obs-plugin"_s << u"x/../../../Windows"_s << false << pf << pd << QString();
    // A folder that resolves to the root itself is refused; the product must get a subfolder of
    // its own.
    QTest::newRow("the root itself") << u"application"_s << u"."_s << false << pf << pd << QString();
    // Windows reads "..." as the folder itself and drops a trailing dot or space.
    QTest::newRow("the root in dots") << u"application"_s << u"..."_s << true << pf << pd << QString();
    // Expected empty rather than root + "/Orvane Encoder": the name is refused, not trimmed.
    QTest::newRow("trailing dot") << u"application"_s << u"Orvane Encoder."_s << false << pf << pd
                                  << QString();
}

void TestInstallLocations::installDirectoryForSettings()
{
    QFETCH(QString, kind);
    QFETCH(QString, installFolder);
    QFETCH(bool, systemWide);
    QFETCH(QString, programFiles);
    QFETCH(QString, programData);
    QFETCH(QString, expected);

    setVariable("ProgramFiles", programFiles);
    setVariable("ProgramData", programData);
    // The root and every expected path use forward slashes while the variables hold backslashes.
    // The helper's output is therefore compared in '/' form.
    QCOMPARE(installDirectory(product(kind, installFolder), u"C:/Users/u/AppData/Local/Orvane Suite"_s,
                              systemWide),
             expected);
}

void TestInstallLocations::defaultRootFollowsLocalAppData()
{
    setVariable("LOCALAPPDATA", u"C:\\Users\\u\\AppData\\Local"_s);
    // The backslash value comes back with '/' separators and "/Orvane Suite" appended.
    QCOMPARE(defaultInstallRoot(), u"C:/Users/u/AppData/Local/Orvane Suite"_s);

    // A null value unsets LOCALAPPDATA; the root then falls back to the app-local data location
    // plus "/Orvane Suite".
    setVariable("LOCALAPPDATA", QString());
    QCOMPARE(defaultInstallRoot(),
             QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + u"/Orvane Suite"_s);
}

void TestInstallLocations::installedState_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QStringList>("files"); // name, then content, pairwise
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("sha256");

    // The record holds the digest in upper case while the rows expect lower case, so the hash is
    // lower-cased when read.
    const QString upperDigest = u"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"_s;
    const QString record = u"{\"version\": \"2.4.0\", \"sha256\": \""_s + upperDigest + u"\"}"_s;
    const QString exe = u"Orvane Encoder.exe"_s;

    // With no executable the version is empty, yet the hash still comes from the record; the hash
    // lookup does not need the executable.
    QTest::newRow("executable missing")
        << exe << QStringList{u".orvane-install.json"_s, record, u"VERSION.txt"_s, u"1.0"_s} << QString()
        << upperDigest.toLower();
    QTest::newRow("record") << exe << QStringList{exe, u"MZ"_s, u".orvane-install.json"_s, record}
                            << u"2.4.0"_s << upperDigest.toLower();
    // An empty version in the record falls through to VERSION.txt, whose " 1.2.3\n" is trimmed to
    // "1.2.3". A record without sha256 gives an empty hash.
    QTest::newRow("empty record version falls back") << exe << QStringList{exe,
                                                                           u"MZ"_s,
                                                                           u".orvane-install.json"_s,
                                                                           u"{\"version\": \"\"}"_s,
                                                                           u"VERSION.txt"_s,
                                                                           u" 1.2.3\n"_s}
                                                     << u"1.2.3"_s << QString();
    QTest::newRow("unparsable record")
        << exe
        << QStringList{exe, u"MZ"_s, u".orvane-install.json"_s, u"{version"_s, u"VERSION.txt"_s, u"1.0"_s}
        << u"1.0"_s << QString();
    // Neither field is a string. With no VERSION.txt the version becomes "Unknown version", and
    // the numeric sha256 gives an empty hash.
    QTest::newRow("non-string version")
        << exe << QStringList{exe, u"MZ"_s, u".orvane-install.json"_s, u"{\"version\": 3, \"sha256\": 7}"_s}
        << u"Unknown version"_s << QString();
    QTest::newRow("executable only") << exe << QStringList{exe, u"MZ"_s} << u"Unknown version"_s << QString();
    // Whitespace-only VERSION.txt counts as no version, the same as having none.
    QTest::newRow("blank VERSION.txt") << exe << QStringList{exe, u"MZ"_s, u"VERSION.txt"_s, u" \r\n"_s}
                                       << u"Unknown version"_s << QString();
    QTest::newRow("executable in a subfolder")
        << u"bin/obs-plugin.dll"_s
        << QStringList{u"bin/obs-plugin.dll"_s, u"MZ"_s, u"VERSION.txt"_s, u"3.1"_s} << u"3.1"_s << QString();
    // An executable path naming a directory yields an empty version, the same as a missing
    // executable.
    QTest::newRow("executable is a directory")
        << u"bin"_s << QStringList{u"bin/x"_s, u"MZ"_s, u"VERSION.txt"_s, u"3.1"_s} << QString() << QString();
    // The file exists, but it lies one level above the install directory, so it does not count as
    // installed.
    QTest::newRow("executable outside the directory")
        << u"../outside.exe"_s << QStringList{u"../outside.exe"_s, u"MZ"_s, u"VERSION.txt"_s, u"3.1"_s}
        << QString() << QString();
}

void TestInstallLocations::installedState()
{
    QFETCH(QString, executable);
    QFETCH(QStringList, files);
    QFETCH(QString, version);
    QFETCH(QString, sha256);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Nesting two levels below the temporary directory keeps "../outside.exe" inside it, so
    // writing that file stays within the scratch area.
    const QString dir = temp.filePath(u"Orvane Suite/Orvane Encoder"_s);
    QVERIFY(QDir().mkpath(dir));
    // Names and contents alternate, so i steps by two. The i + 1 bound skips a trailing name that
    // has no content.
    for (qsizetype i = 0; i + 1 < files.size(); i += 2)
        QVERIFY(writeFile(QDir(dir).filePath(files.at(i)), files.at(i + 1).toUtf8()));

    const Product encoder = product(u"application"_s, u"Orvane Encoder"_s, executable);
    QCOMPARE(installedVersion(encoder, dir), version);
    QCOMPARE(installedPackageSha256(dir), sha256);
}

QTEST_GUILESS_MAIN(TestInstallLocations)
#include "tst_installlocations.moc"
