// The demo release's installer installing each product headlessly from the catalog beside it,
// twice (install, then reinstall over it), with everything it writes outside the install
// directory redirected into a scratch area.
#include "platform/registry.h"
#include "tests/support/isolatedenvironment.h"
#include "winshell/filetypes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Files of a tree by relative path, with their contents; the program's own entries beside the
// package's files (record, icons), whose names begin with ".orvane-", are left out.
QMap<QString, QByteArray> packageFiles(const QString& directory)
{
    // Maps each relative path to its bytes; the map's sorted keys let two trees compare equal only
    // when every file matches.
    QMap<QString, QByteArray> files;
    const QDir base(directory);
    // Hidden is included so dot-files of the package are compared too.
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = base.relativeFilePath(it.next());
        // The test applies only to the whole relative path, so ".orvane-file-icons/x.ico" is
        // skipped, while a nested "sub/.orvane-x" is kept.
        if (relative.startsWith(".orvane-"_L1))
            continue;
        QFile file(it.filePath());
        // A placeholder instead of empty bytes, so an unreadable file cannot match an empty
        // expected file.
        files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
    return files;
}

QJsonObject readJsonObject(const QString& path)
{
    QFile file(path);
    // An unopenable file or invalid JSON gives an empty object.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// Reads the demo catalog beside the installer; returns an empty object when no entry's id matches
// exactly.
QJsonObject catalogProduct(const QString& id)
{
    const QString catalog =
        QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).dir().filePath(u"manifest.json"_s);
    const QJsonArray products = readJsonObject(catalog).value("products"_L1).toArray();
    for (const QJsonValue& product : products) {
        if (product[u"id"_s].toString() == id)
            return product.toObject();
    }
    return {};
}

using QMapStringString = QMap<QString, QString>;

} // namespace

class TestInstallProduct : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installAndReinstall_data();
    void installAndReinstall();
    void catalogPathsStayInside_data();
    void catalogPathsStayInside();
    void reasonOnlyForTheDashboard_data();
    void reasonOnlyForTheDashboard();

private:
    int runInstaller(const QStringList& arguments);

    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
};

void TestInstallProduct::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY(makeIsolatedEnvironment(m_dir.path(), &m_environment));
    // This process reads the emulated registry the installer writes.
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(m_environment.value(u"ORVANE_REGISTRY_DIR"_s)));
}

// Runs the installer with the isolated environment, forwarding its output to the test log.
int TestInstallProduct::runInstaller(const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(ORVANE_INSTALLER_PATH), arguments);
    // Gives up after two minutes; -1 for a timeout or a crash can never be mistaken for exit 0 or
    // 7.
    if (!process.waitForFinished(120000)) {
        process.kill();
        // Waits again after kill so the process is reaped before QProcess goes away.
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestInstallProduct::installAndReinstall_data()
{
    QTest::addColumn<QString>("id");
    // The package's source folder, below the demo's packages folder.
    QTest::addColumn<QString>("packageTree");
    QTest::addColumn<QString>("shortcutName");
    // Document types: extension -> ProgID.
    QTest::addColumn<QMapStringString>("documentTypes");

    QTest::newRow("application with three document types")
        << u"motion-editor"_s << u"motion-editor"_s << u"Orvane Motion.desktop"_s
        << QMap<QString, QString>{{u".ovmt"_s, u"OrvaneMotion.TitleGraphic"_s},
                                  {u".ovmp"_s, u"OrvaneMotion.PackedTitleGraphic"_s},
                                  {u".ovmproj"_s, u"OrvaneMotion.Project"_s}};
    QTest::newRow("application with one document type")
        << u"encoder"_s << u"encoder"_s << u"Orvane Encoder.desktop"_s
        << QMap<QString, QString>{{u".ove"_s, u"OrvaneEncoder.Queue"_s}};
    // Only the package's top-level plug-in folder is installed; no shortcut, no document types.
    QTest::newRow("obs plug-in") << u"motion-obs"_s << u"motion-obs/orvane-motion"_s << QString()
                                 << QMap<QString, QString>{};
}

void TestInstallProduct::installAndReinstall()
{
    QFETCH(QString, id);
    QFETCH(QString, packageTree);
    QFETCH(QString, shortcutName);
    // QMapStringString is a single name, which these macros need because the template's comma
    // would split their argument.
    QFETCH(QMapStringString, documentTypes);

    const QJsonObject product = catalogProduct(id);
    QVERIFY(!product.isEmpty());
    const QString version = product.value("version"_L1).toString();
    const QString executable = product.value("executable"_L1).toString();
    // Under m_dir/installs, named by the catalog's installFolder.
    const QString target =
        QDir(m_dir.path()).filePath(u"installs/"_s + product.value("installFolder"_L1).toString());

    // The expected tree is the package's source folder in the demo resources.
    QMap<QString, QByteArray> expectedFiles =
        packageFiles(QStringLiteral(ORVANE_SOURCE_DIR) + u"/resources/demo/packages/"_s + packageTree);
    QVERIFY(expectedFiles.contains(executable));
    // The installer adds VERSION.txt holding the catalog version and a newline, so version "x"
    // expects "x\n".
    expectedFiles.insert(u"VERSION.txt"_s, version.toUtf8() + '\n');
    const QDir shortcuts(m_environment.value(u"XDG_DATA_HOME"_s) + u"/applications/Orvane Suite"_s);

    // The second pass reinstalls over the first pass's result.
    for (const bool reinstall : {false, true}) {
        if (reinstall) {
            // A damaged installation: the reinstall puts the package's tree back as it was, and
            // keeps the file the user added.
            QVERIFY(QFile::remove(QDir(target).filePath(u"VERSION.txt"_s)));
            QFile stray(QDir(target).filePath(u"stray.txt"_s));
            QVERIFY(stray.open(QIODevice::WriteOnly));
            // Expected to survive the reinstall unchanged, empty as created.
            expectedFiles.insert(u"stray.txt"_s, QByteArray());
        }
        QCOMPARE(runInstaller({u"--install-product"_s, id, u"--target"_s, target}), 0);

        QCOMPARE(packageFiles(target), expectedFiles);
        const QFileInfo info(target);
        // No sibling named after the target with an ".orvane-" suffix may remain, such as a
        // leftover work folder.
        QCOMPARE(info.dir().entryList({info.fileName() + u".orvane-*"_s},
                                      QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());

        const QJsonObject record = readJsonObject(QDir(target).filePath(u".orvane-install.json"_s));
        QCOMPARE(record.value("product"_L1).toString(), id);
        QCOMPARE(record.value("version"_L1).toString(), version);
        QCOMPARE(record.value("sha256"_L1).toString().toLower(),
                 product.value("sha256"_L1).toString().toLower());

        // When no shortcut is expected, the name is still derived from the product name so its
        // absence can be checked.
        const QString shortcut = shortcuts.filePath(
            (shortcutName.isEmpty() ? product.value("name"_L1).toString() + u".desktop"_s : shortcutName));
        if (shortcutName.isEmpty()) {
            QVERIFY(!QFileInfo::exists(shortcut));
        } else {
            QFile file(shortcut);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            QVERIFY2(text.contains(u"\nPath="_s + target + u'\n'), qPrintable(text));
            QVERIFY2(text.contains(QDir(target).filePath(executable)), qPrintable(text));
        }

        for (auto it = documentTypes.cbegin(); it != documentTypes.cend(); ++it) {
            const QString classes = u"Software\\Classes\\"_s;
            QCOMPARE(readRegistryString(RegistryHive::CurrentUser, classes + it.key(), QString()),
                     it.value());
            const QString command = readRegistryString(
                RegistryHive::CurrentUser, classes + it.value() + u"\\shell\\open\\command"_s, QString());
            // The open command must start with the quoted path of the installed executable.
            QVERIFY2(command.startsWith(u'"' + QDir(target).filePath(executable) + u'"'),
                     qPrintable(command));

            // The icon value is "<path>",0 with a .ico inside the installation.
            const QString icon = readRegistryString(RegistryHive::CurrentUser,
                                                    classes + it.value() + u"\\DefaultIcon"_s, QString());
            QVERIFY2(icon.startsWith(u'"' + target + u"/.orvane-file-icons/"_s) && icon.endsWith(u"\",0"_s),
                     qPrintable(icon));
            // Strips the leading quote and the trailing three characters "\",0"; for "\"a.ico\",0"
            // of size 9 it takes mid(1, 5), which is a.ico.
            QFile iconFile(icon.mid(1, icon.size() - 4));
            QVERIFY2(iconFile.open(QIODevice::ReadOnly), qPrintable(iconFile.fileName()));
            // Every ICO file begins with a reserved zero word followed by type 1.
            QVERIFY(iconFile.readAll().startsWith(QByteArray("\0\0\1\0", 4)));
        }
    }
}

void TestInstallProduct::catalogPathsStayInside_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value");

    QTest::newRow("id names the archive folder") << u"id"_s << u"../victim"_s;
    QTest::newRow("packageRoot") << u"packageRoot"_s << u"../victim"_s;
    QTest::newRow("executable") << u"executable"_s << u"../victim/Orvane Encoder.exe"_s;
}

// A catalog member that climbs out of the installation must not reach the folder beside it.
void TestInstallProduct::catalogPathsStayInside()
{
    QFETCH(QString, member);
    QFETCH(QString, value);

    // One folder per data tag, so the rows never share a victim.
    const QDir parent(m_dir.filePath(u"siblings/"_s + QString::fromLatin1(QTest::currentDataTag())));
    // The victim folder sits beside the target, next to a .orvane-archives folder.
    QVERIFY(parent.mkpath(u"victim"_s) && parent.mkpath(u".orvane-archives"_s));
    // The user's file carries the executable's name, so the package's checks cannot tell it apart.
    const QString userFile = parent.filePath(u"victim/Orvane Encoder.exe"_s);
    QFile file(userFile);
    // Four bytes whose survival is checked at the end.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
    file.close();

    QJsonObject product = catalogProduct(u"encoder"_s);
    const QDir installerDir = QFileInfo(QStringLiteral(ORVANE_INSTALLER_PATH)).dir();
    // The catalog is written elsewhere, so the package path is made absolute to keep pointing
    // beside the installer.
    product.insert(u"package"_s, installerDir.absoluteFilePath(product.value("package"_L1).toString()));
    product.insert(member, value);
    const QString catalog = parent.filePath(u"catalog.json"_s);
    QFile catalogFile(catalog);
    QVERIFY(catalogFile.open(QIODevice::WriteOnly));
    catalogFile.write(
        QJsonDocument(QJsonObject{{u"schema"_s, 2}, {u"products"_s, QJsonArray{product}}}).toJson());
    catalogFile.close();

    // Read after the insert, so the id row installs "../victim".
    const QString id = product.value("id"_L1).toString();
    // Run twice, so the second run also meets whatever the first left behind; both must refuse
    // with 7.
    for (int run = 0; run < 2; ++run)
        QCOMPARE(runInstaller({u"--install-product"_s, id, u"--target"_s,
                               parent.filePath(u"Orvane Encoder"_s), u"-m"_s, catalog}),
                 7);
    // The user's file must still hold exactly "mine".
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("mine"));
}

// Every slot is declared in the class, so the definitions below still reach the generated main.
QTEST_MAIN(TestInstallProduct)

void TestInstallProduct::reasonOnlyForTheDashboard_data()
{
    QTest::addColumn<bool>("forTheDashboard");
    QTest::newRow("a script's install") << false;
    QTest::newRow("the dashboard's elevated copy") << true;
}

// A refused install leaves its reason in the temporary folder only for the dashboard that started
// it as its elevated copy, which removes it once read; a script's install leaves nothing there.
void TestInstallProduct::reasonOnlyForTheDashboard()
{
    QFETCH(bool, forTheDashboard);
    const QDir temporary(m_environment.value(u"TMPDIR"_s));
    const QStringList pattern{u"orvane-elevated-*.txt"_s};
    // Stale reports from earlier runs are removed, so the count below reflects this run only.
    for (const QString& stale : temporary.entryList(pattern, QDir::Files))
        QVERIFY(QFile::remove(temporary.filePath(stale)));
    // An id missing from the catalog makes the install refuse with exit 7.
    QStringList arguments{u"--install-product"_s, u"no-such-product"_s, u"--target"_s,
                          m_dir.filePath(u"refused/Orvane Encoder"_s)};
    if (forTheDashboard)
        arguments.append(u"--report-reason"_s);
    QCOMPARE(runInstaller(arguments), 7);
    // Exactly one report with --report-reason, and none without it.
    QCOMPARE(temporary.entryList(pattern, QDir::Files).size(), forTheDashboard ? 1 : 0);
}

#include "tst_installproduct.moc"
