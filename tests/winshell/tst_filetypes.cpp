/*
 * Tests the file-type registration of installed products against the file-backed registry hives.
 * For each test, init points these hives at a fresh temporary directory through
 * ORVANE_REGISTRY_DIR. registerFileTypes writes icon files under the install directory, and for
 * every type of the product it writes keys for the extension, the ProgId and the MIME type. The
 * tests expect the hive to follow where the install directory lies. Values are read back with
 * readRegistryString and foreign values are seeded with setRegistryString, while deleteKey and
 * deleteTree statuses prove that a key is gone. Failures are forced by a plain file blocking the
 * machine hive and by a denyWrite key in a hand-written hive file.
 */
#include "winshell/filetypes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Builds a minimal Product in which the id doubles as name and install folder, with the kind set
// to application; tests that need another kind change it afterwards.
Product product(const QString& id, const QString& executable)
{
    Product result;
    result.id = id;
    result.name = id;
    result.kind = u"application"_s;
    result.installFolder = id;
    result.executable = executable;
    return result;
}

QString classes(const QString& key)
{
    return u"Software\\Classes\\"_s + key;
}

// The MIME database key of the type's content type, whose Extension value points back to the
// extension.
QString mimeKey(const FileTypeAssociation& type)
{
    return classes(u"MIME\\Database\\Content Type\\"_s + type.mimeType);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// Lets QFETCH carry the hive enum as a data column.
Q_DECLARE_METATYPE(RegistryHive)

class TestFileTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void typesPerProduct_data();
    void typesPerProduct();
    void registersInTheHiveOfTheLocation_data();
    void registersInTheHiveOfTheLocation();
    void sharedIconIsWrittenOnce();
    void productsWithoutTypesRegisterNothing();
    void unregisterLeavesWhatOthersOwn();
    void registrationErrors_data();
    void registrationErrors();
    void failureKeepsEarlierTypes();

private:
    QString path(const QString& relative) const { return QDir(m_dir->path()).filePath(relative); }
    // Stands for a key whose access control list denies changes.
    void denyWritesTo(const QString& progId);
    // Tests run as root: the machine hive is made unwritable by placing it beneath a file.
    void blockMachineHive();
    // Reads back the six values of one type; empty texts where a value is missing.
    QStringList registeredValues(RegistryHive hive, const FileTypeAssociation& type) const;

    // Recreated by init for every test, so each test starts with no hive files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileTypes::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestFileTypes::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(path(u"registry"_s)));
    // All hive files go to the temporary registry folder instead of the real location.
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(path(u"registry"_s)));
    // With none of these set, no install directory lies under Program Files, so the tests expect
    // the per-user hive unless a row sets one.
    for (const char* name :
         {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)", "ORVANE_REGISTRY_MACHINE_DIR"})
        qunsetenv(name);
}

void TestFileTypes::cleanup()
{
    // Cleared before the directory is removed, so the next test cannot reach this test's files.
    for (const char* name : {"ORVANE_REGISTRY_DIR", "ORVANE_REGISTRY_MACHINE_DIR", "ProgramFiles",
                             "ProgramW6432", "ProgramFiles(x86)"})
        qunsetenv(name);
    m_dir.reset();
}

void TestFileTypes::denyWritesTo(const QString& progId)
{
    // A current-user hive holding only Software\Classes\<progId>\DefaultIcon, marked denyWrite,
    // under a root key with an empty name. The progId is inserted as it stands, so it must not
    // need JSON escaping.
    const QByteArray hive =
        "{\"name\": \"\", \"keys\": [{\"name\": \"Software\", \"keys\": [{\"name\": \"Classes\", "
        "\"keys\": [{\"name\": \"" +
        progId.toUtf8() + "\", \"keys\": [{\"name\": \"DefaultIcon\", \"denyWrite\": true}]}]}]}]}";
    QVERIFY(writeFile(path(u"registry/current-user.json"_s), hive));
}

void TestFileTypes::blockMachineHive()
{
    // The machine hive directory would sit below this plain file, so it can never be created.
    QVERIFY(writeFile(path(u"blocker"_s), "x"));
    qputenv("ORVANE_REGISTRY_MACHINE_DIR", QFile::encodeName(path(u"blocker/registry"_s)));
}

QStringList TestFileTypes::registeredValues(RegistryHive hive, const FileTypeAssociation& type) const
{
    // Order: extension default (the ProgId), extension Content Type, ProgId default (the
    // description), icon, open command, MIME Extension.
    return {readRegistryString(hive, classes(type.extension), QString()),
            readRegistryString(hive, classes(type.extension), u"Content Type"_s),
            readRegistryString(hive, classes(type.progId), QString()),
            readRegistryString(hive, classes(type.progId + u"\\DefaultIcon"_s), QString()),
            readRegistryString(hive, classes(type.progId + u"\\shell\\open\\command"_s), QString()),
            readRegistryString(hive, mimeKey(type), u"Extension"_s)};
}

void TestFileTypes::typesPerProduct_data()
{
    QTest::addColumn<QString>("productId");
    QTest::addColumn<QStringList>("extensions");

    QTest::newRow("motion editor") << u"motion-editor"_s
                                   << QStringList{u".ovmt"_s, u".ovmp"_s, u".ovmproj"_s};
    QTest::newRow("encoder") << u"encoder"_s << QStringList{u".ove"_s};
    QTest::newRow("plug-in") << u"motion-obs"_s << QStringList();
    // Ids are compared with their case, so Encoder matches no product.
    QTest::newRow("id compared exactly") << u"Encoder"_s << QStringList();
}

void TestFileTypes::typesPerProduct()
{
    QFETCH(QString, productId);
    QFETCH(QStringList, extensions);

    QStringList actual;
    for (const FileTypeAssociation& type : fileTypesForProduct(productId))
        actual.append(type.extension);
    QCOMPARE(actual, extensions);
}

void TestFileTypes::registersInTheHiveOfTheLocation_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<RegistryHive>("hive");

    // No variable is set, and the install directory lies under a per-user AppData path.
    QTest::newRow("per user") << QByteArray() << RegistryHive::CurrentUser;
    QTest::newRow("Program Files") << QByteArray("ProgramFiles") << RegistryHive::LocalMachine;
    QTest::newRow("32-bit Program Files") << QByteArray("ProgramFiles(x86)") << RegistryHive::LocalMachine;
}

void TestFileTypes::registersInTheHiveOfTheLocation()
{
    QFETCH(QByteArray, variable);
    QFETCH(RegistryHive, hive);

    // A Program Files directory exists in every row; only the named variable points at it.
    const QString programFiles = path(u"Program Files"_s);
    if (!variable.isEmpty())
        qputenv(variable.constData(), QFile::encodeName(programFiles));
    // Program Files rows install below the directory that the variable names; the per-user row
    // uses a path that no variable covers.
    const QString installDir = variable.isEmpty() ? path(u"AppData/Local/Orvane Suite/Orvane Encoder"_s)
                                                  : programFiles + u"/Orvane Suite/Orvane Encoder"_s;

    const Product encoder = product(u"encoder"_s, u"bin/Orvane Encoder.exe"_s);
    // Seeded with a marker: success must leave the error text unchanged.
    QString error = u"untouched"_s;
    QVERIFY(registerFileTypes(encoder, installDir, &error));
    QCOMPARE(error, u"untouched"_s);

    // The encoder's only type, .ove.
    const FileTypeAssociation type = fileTypesForProduct(u"encoder"_s).constFirst();
    const QString icon = installDir + u"/.orvane-file-icons/orvane-encoder-queue.ico"_s;
    QVERIFY(QFile::exists(icon));
    // Paths with spaces are quoted; the placeholder stays for the shell to fill in.
    const QStringList expected{
        u"OrvaneEncoder.Queue"_s,
        u"application/vnd.brisqa.orvane-encoder.queue+json"_s,
        u"Orvane Encoder Queue"_s,
        u"\""_s + QDir::toNativeSeparators(icon) + u"\",0"_s,
        u"\""_s + QDir::toNativeSeparators(installDir + u"/bin/Orvane Encoder.exe"_s) + u"\" \"%1\""_s,
        u".ove"_s,
    };
    QCOMPARE(registeredValues(hive, type), expected);

    const RegistryHive other =
        hive == RegistryHive::CurrentUser ? RegistryHive::LocalMachine : RegistryHive::CurrentUser;
    // Nothing may leak into the other hive: all six texts there are empty.
    QCOMPARE(registeredValues(other, type), QStringList(6, QString()));

    // Unregistering from the same directory clears the same hive.
    unregisterFileTypes(encoder, installDir);
    QCOMPARE(registeredValues(hive, type), QStringList(6, QString()));
}

void TestFileTypes::sharedIconIsWrittenOnce()
{
    const QString installDir = path(u"Orvane Suite/Orvane Motion"_s);
    QVERIFY(registerFileTypes(product(u"motion-editor"_s, u"Orvane Motion.exe"_s), installDir));

    // Three types but two icon files, because types 0 and 1 share one icon, as the next comparison
    // shows.
    QCOMPARE(QDir(installDir + u"/.orvane-file-icons"_s).entryList(QDir::Files, QDir::Name),
             (QStringList{u"orvane-motion-project.ico"_s, u"orvane-motion-title-graphics.ico"_s}));
    const QList<FileTypeAssociation> types = fileTypesForProduct(u"motion-editor"_s);
    QCOMPARE(
        readRegistryString(RegistryHive::CurrentUser, classes(types.at(1).progId + u"\\DefaultIcon"_s), {}),
        readRegistryString(RegistryHive::CurrentUser, classes(types.at(0).progId + u"\\DefaultIcon"_s), {}));
    // Each extension key's default value names its own ProgId.
    for (const FileTypeAssociation& type : types)
        QCOMPARE(readRegistryString(RegistryHive::CurrentUser, classes(type.extension), QString()),
                 type.progId);
}

void TestFileTypes::productsWithoutTypesRegisterNothing()
{
    Product plugin = product(u"motion-obs"_s, u"bin/64bit/orvane-motion.dll"_s);
    // A plug-in kind, for which fileTypesForProduct returns no types.
    plugin.kind = u"obs-plugin"_s;
    const QString installDir = path(u"obs-studio/plugins/orvane-motion"_s);
    QString error = u"untouched"_s;
    QVERIFY(registerFileTypes(plugin, installDir, &error));
    QCOMPARE(error, u"untouched"_s);
    // Not even the install directory or its icon folder is created.
    QVERIFY(!QFile::exists(installDir));
    // No hive file is written either.
    QVERIFY(QDir(path(u"registry"_s)).isEmpty());
}

void TestFileTypes::unregisterLeavesWhatOthersOwn()
{
    const QString installDir = path(u"Orvane Suite/Orvane Motion"_s);
    const Product motion = product(u"motion-editor"_s, u"Orvane Motion.exe"_s);
    QVERIFY(registerFileTypes(motion, installDir));
    const QList<FileTypeAssociation> types = fileTypesForProduct(u"motion-editor"_s);
    const RegistryHive hive = RegistryHive::CurrentUser;

    // Another program took over .ovmt, and one added a subkey below .ovmp.
    QVERIFY(setRegistryString(hive, classes(u".ovmt"_s), QString(), u"Other.Document"_s));
    QVERIFY(setRegistryString(hive, classes(u".ovmp\\OpenWithProgids"_s), u"Other.Packed"_s, QString()));

    unregisterFileTypes(motion, installDir);

    // A key whose default no longer names our ProgId is left whole, with our Content Type
    // included.
    QCOMPARE(readRegistryString(hive, classes(u".ovmt"_s), QString()), u"Other.Document"_s);
    QCOMPARE(readRegistryString(hive, classes(u".ovmt"_s), u"Content Type"_s), types.at(0).mimeType);
    // .ovmp loses both of our values, but the key stays because it still has a subkey.
    QCOMPARE(readRegistryString(hive, classes(u".ovmp"_s), QString()), QString());
    QCOMPARE(readRegistryString(hive, classes(u".ovmp"_s), u"Content Type"_s), QString());
    // The foreign value survives; it was written with empty text, so it reads back as an empty,
    // non-null string.
    QCOMPARE(readRegistryString(hive, classes(u".ovmp\\OpenWithProgids"_s), u"Other.Packed"_s), u""_s);
    // .ovmproj held nothing foreign, so its key was removed.
    QCOMPARE(registry::deleteKey(hive, classes(u".ovmproj"_s).toStdWString()), kRegistryFileNotFound);
    for (const FileTypeAssociation& type : types) {
        // Every ProgId and MIME key is removed, including those of the type whose extension
        // another program took.
        QCOMPARE(registry::deleteTree(hive, classes(type.progId).toStdWString()), kRegistryFileNotFound);
        QCOMPARE(registry::deleteTree(hive, mimeKey(type).toStdWString()), kRegistryFileNotFound);
    }
}

void TestFileTypes::registrationErrors_data()
{
    QTest::addColumn<QString>("productId");
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<QString>("message");

    // An install directory below a plain file, so the icon folder cannot be made.
    QTest::newRow("icon folder cannot be created")
        << u"encoder"_s << u"install"_s << u"Could not create the file icon directory."_s;
    // Installing under the 64-bit Program Files selects the machine hive, whose directory is
    // blocked, and the extension key is the first thing written.
    QTest::newRow("machine hive without rights")
        << u"encoder"_s << u"machine"_s
        << u"Could not create registry key Software\\Classes\\.ove (error 5)."_s;
    // The first type registers fully, and the second stops at its DefaultIcon key.
    QTest::newRow("denied key on the second type")
        << u"motion-editor"_s << u"key"_s
        << u"Could not create registry key Software\\Classes\\OrvaneMotion.PackedTitleGraphic\\DefaultIcon "
           u"(error 5)."_s;
}

void TestFileTypes::registrationErrors()
{
    QFETCH(QString, productId);
    QFETCH(QString, blocker);
    QFETCH(QString, message);

    QString installDir = path(u"Orvane Suite/App"_s);
    if (blocker == "install"_L1) {
        QVERIFY(writeFile(path(u"file"_s), "x"));
        installDir = path(u"file/App"_s);
    } else if (blocker == "machine"_L1) {
        qputenv("ProgramW6432", QFile::encodeName(path(u"Program Files"_s)));
        installDir = path(u"Program Files/Orvane Suite/App"_s);
        blockMachineHive();
    } else {
        // The key row: only the second motion type's DefaultIcon is denied.
        denyWritesTo(u"OrvaneMotion.PackedTitleGraphic"_s);
    }

    QString error;
    QVERIFY(!registerFileTypes(product(productId, u"App.exe"_s), installDir, &error));
    QCOMPARE(error, message);
}

void TestFileTypes::failureKeepsEarlierTypes()
{
    // The same denied key as the key row of registrationErrors.
    denyWritesTo(u"OrvaneMotion.PackedTitleGraphic"_s);
    const QString installDir = path(u"Orvane Suite/Orvane Motion"_s);
    QVERIFY(!registerFileTypes(product(u"motion-editor"_s, u"Orvane Motion.exe"_s), installDir));

    const QList<FileTypeAssociation> types = fileTypesForProduct(u"motion-editor"_s);
    const QStringList first = registeredValues(RegistryHive::CurrentUser, types.at(0));
    // The first type must be complete, with no value missing.
    QVERIFY2(!first.contains(QString()), qPrintable(first.join(u" | "_s)));

    const QStringList second = registeredValues(RegistryHive::CurrentUser, types.at(1));
    // The second type keeps what was written before DefaultIcon (extension default, Content Type
    // and ProgId description), because nothing is rolled back.
    QCOMPARE(second.mid(0, 3),
             (QStringList{types.at(1).progId, types.at(1).mimeType, types.at(1).description}));
    QCOMPARE(second.mid(3), QStringList(3, QString()));
    // The third type is never reached.
    QCOMPARE(registeredValues(RegistryHive::CurrentUser, types.at(2)), QStringList(6, QString()));
}

QTEST_MAIN(TestFileTypes)
#include "tst_filetypes.moc"
