/*
 * Tests the registry layer against the file-backed hives, which init keeps in a fresh temporary
 * directory named by ORVANE_REGISTRY_DIR. The table-driven semantics test seeds values under one
 * base key and runs a single operation. It then probes values to check both the returned status
 * and what survived. The remaining tests look at the hive files themselves. They check one JSON
 * file per hive, files replaced by rename, refusals when a key is marked denyWrite or the folder
 * cannot be made, and unreadable files left untouched.
 */
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

// The first test checks the registry semantics through the plain interface only, so the same
// table can run against the Windows registry; the rest check how the file-backed hives are kept.

namespace {

// Which call a semantics row makes on its key.
enum class Operation
{
    Query,
    DeleteValues,
    DeleteKey,
    DeleteTree,
};

// A value written before the operation: key, value name, text.
struct Seed
{
    QString key;
    QString name;
    QString text;
};

using Seeds = QList<Seed>;

// A probe after the operation: key and value name, and the text expected (null: no such value).
struct Probe
{
    QString key;
    QString name;
    // An empty but non-null text expects a value that is present and empty.
    QString text;
};

using Probes = QList<Probe>;

// Base key for the semantics rows; cleanup deletes its whole tree from the user hive.
const QString kBase = u"Software\\Classes\\OrvaneRegistryTest"_s;

QString under(const QString& path)
{
    // An empty path means the base key itself.
    return path.isEmpty() ? kBase : kBase + u'\\' + path;
}

// Returns the text only on success and a null string otherwise, so callers compare statuses to
// tell a missing value from an empty one.
QString query(RegistryHive hive, const QString& key, const QString& name, RegistryStatus* status = nullptr)
{
    std::wstring text;
    const RegistryStatus result =
        registry::openAndQueryString(hive, key.toStdWString(), name.toStdWString(), &text);
    if (status)
        *status = result;
    return result == kRegistrySuccess ? QString::fromStdWString(text) : QString();
}

// When step is given, the call sets it; the machine-hive test expects CreateKey after a refused
// key creation.
RegistryStatus write(RegistryHive hive, const QString& key, const QString& name, const QString& text,
                     RegistryWriteStep* step = nullptr)
{
    return registry::createKeyAndSetString(hive, key.toStdWString(), name.toStdWString(), text.toStdWString(),
                                           step);
}

} // namespace

// Needed so the enum and the two lists can be QFETCH columns.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Seeds)
Q_DECLARE_METATYPE(Probes)

class TestRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void semantics_data();
    void semantics();

    void hivesAreSeparateAndPersist();
    void filesAreReplacedWhole();
    void unwritableMachineHiveIsAccessDenied();
    void deniedKeyRefusesChanges();
    void corruptHiveIsNeverOverwritten();

private:
    QString hiveFile(const QString& name) const { return QDir(m_dir->path()).filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRegistry::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestRegistry::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(m_dir->path()));
    // Unset, the machine hive lives in the same folder as the user's, as local-machine.json beside
    // current-user.json.
    qunsetenv("ORVANE_REGISTRY_MACHINE_DIR");
}

void TestRegistry::cleanup()
{
    // Removes what the semantics rows wrote before the environment and directory go, so the same
    // table leaves nothing behind in a real registry.
    registry::deleteTree(RegistryHive::CurrentUser, kBase.toStdWString());
    qunsetenv("ORVANE_REGISTRY_DIR");
    qunsetenv("ORVANE_REGISTRY_MACHINE_DIR");
    m_dir.reset();
}

void TestRegistry::semantics_data()
{
    QTest::addColumn<Seeds>("seeds");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<RegistryStatus>("status");
    QTest::addColumn<Probes>("probes");

    const Seeds one{{u"A"_s, QString(), u"alpha"_s}};
    // A holds a default value and A\B\C a named one; A\B holds no value of its own.
    const Seeds nested{{u"A"_s, QString(), u"alpha"_s}, {u"A\\B\\C"_s, u"Name"_s, u"gamma"_s}};

    QTest::newRow("default value") << one << Operation::Query << u"A"_s << QStringList{QString()}
                                   << kRegistrySuccess << Probes{{u"A"_s, QString(), u"alpha"_s}};
    QTest::newRow("key names ignore case")
        << Seeds{{u".OvMt"_s, QString(), u"p"_s}} << Operation::Query << u".ovmt"_s << QStringList{QString()}
        << kRegistrySuccess << Probes{{u".OVMT"_s, QString(), u"p"_s}};
    QTest::newRow("value names ignore case")
        << Seeds{{u"A"_s, u"Content Type"_s, u"t"_s}} << Operation::Query << u"a"_s
        << QStringList{u"content type"_s} << kRegistrySuccess << Probes{{u"A"_s, u"CONTENT TYPE"_s, u"t"_s}};
    // Key names match without case, so the second seed overwrites the first value.
    QTest::newRow("rewrite replaces")
        << Seeds{{u"A"_s, QString(), u"1"_s}, {u"a"_s, QString(), u"2"_s}} << Operation::Query << u"A"_s
        << QStringList{QString()} << kRegistrySuccess << Probes{{u"A"_s, QString(), u"2"_s}};
    QTest::newRow("empty text") << Seeds{{u"A"_s, u"Empty"_s, QString()}} << Operation::Query << u"A"_s
                                << QStringList{u"Empty"_s} << kRegistrySuccess
                                << Probes{{u"A"_s, u"Empty"_s, u""_s}};
    // Only the named value exists, so a query of the default value reports not found.
    QTest::newRow("default and named are distinct")
        << Seeds{{u"A"_s, u"Extension"_s, u".ove"_s}} << Operation::Query << u"A"_s << QStringList{QString()}
        << kRegistryFileNotFound << Probes{{u"A"_s, u"Extension"_s, u".ove"_s}};
    QTest::newRow("missing key") << one << Operation::Query << u"B"_s << QStringList{QString()}
                                 << kRegistryFileNotFound << Probes{};

    QTest::newRow("delete values") << Seeds{{u"A"_s, QString(), u"p"_s},
                                            {u"A"_s, u"Content Type"_s, u"t"_s},
                                            {u"A"_s, u"Keep"_s, u"k"_s}}
                                   << Operation::DeleteValues << u"A"_s
                                   << QStringList{QString(), u"content type"_s} << kRegistrySuccess
                                   << Probes{{u"A"_s, QString(), QString()},
                                             {u"A"_s, u"Content Type"_s, QString()},
                                             {u"A"_s, u"Keep"_s, u"k"_s}};
    // One missing name makes the call report not found, yet the default value that did exist is
    // still deleted.
    QTest::newRow("delete a missing value")
        << one << Operation::DeleteValues << u"A"_s << QStringList{u"Other"_s, QString()}
        << kRegistryFileNotFound << Probes{{u"A"_s, QString(), QString()}};
    QTest::newRow("delete values of a missing key")
        << one << Operation::DeleteValues << u"B"_s << QStringList{QString()} << kRegistryFileNotFound
        << Probes{{u"A"_s, QString(), u"alpha"_s}};

    // A lower-case path, so deletion also matches keys without case.
    QTest::newRow("delete key without subkeys")
        << nested << Operation::DeleteKey << u"a\\b\\c"_s << QStringList() << kRegistrySuccess
        << Probes{{u"A\\B\\C"_s, u"Name"_s, QString()}, {u"A"_s, QString(), u"alpha"_s}};
    // A still has B below it, so deleteKey refuses and nothing changes.
    QTest::newRow("delete key with subkeys refused")
        << nested << Operation::DeleteKey << u"A"_s << QStringList() << kRegistryAccessDenied
        << Probes{{u"A\\B\\C"_s, u"Name"_s, u"gamma"_s}, {u"A"_s, QString(), u"alpha"_s}};
    QTest::newRow("delete missing key") << one << Operation::DeleteKey << u"B"_s << QStringList()
                                        << kRegistryFileNotFound << Probes{{u"A"_s, QString(), u"alpha"_s}};

    // AB shares the prefix but is a sibling, so it survives the tree deletion.
    QTest::newRow("delete tree") << (Seeds(nested) << Seed{u"AB"_s, QString(), u"sibling"_s})
                                 << Operation::DeleteTree << u"A"_s << QStringList() << kRegistrySuccess
                                 << Probes{{u"A\\B\\C"_s, u"Name"_s, QString()},
                                           {u"A"_s, QString(), QString()},
                                           {u"AB"_s, QString(), u"sibling"_s}};
    QTest::newRow("delete missing tree") << one << Operation::DeleteTree << u"B\\C"_s << QStringList()
                                         << kRegistryFileNotFound << Probes{{u"A"_s, QString(), u"alpha"_s}};
}

void TestRegistry::semantics()
{
    QFETCH(Seeds, seeds);
    QFETCH(Operation, operation);
    QFETCH(QString, key);
    QFETCH(QStringList, names);
    QFETCH(RegistryStatus, status);
    QFETCH(Probes, probes);

    const RegistryHive hive = RegistryHive::CurrentUser;
    // Every seed must succeed, so a broken write fails here rather than in a probe.
    for (const Seed& seed : seeds)
        QCOMPARE(write(hive, under(seed.key), seed.name, seed.text), kRegistrySuccess);

    std::vector<std::wstring> valueNames;
    // A null QString becomes an empty wide string, which addresses the default value.
    for (const QString& name : names)
        valueNames.push_back(name.toStdWString());
    const std::wstring path = under(key).toStdWString();
    switch (operation) {
    case Operation::Query: {
        RegistryStatus queried = kRegistrySuccess;
        // Query rows name one value, and names.value(0) gives a null name for an empty list; only
        // the status is checked here, and the probes check the text.
        query(hive, under(key), names.value(0), &queried);
        QCOMPARE(queried, status);
        break;
    }
    case Operation::DeleteValues:
        QCOMPARE(registry::deleteValues(hive, path, valueNames), status);
        break;
    case Operation::DeleteKey:
        QCOMPARE(registry::deleteKey(hive, path), status);
        break;
    case Operation::DeleteTree:
        QCOMPARE(registry::deleteTree(hive, path), status);
        break;
    }

    for (const Probe& probe : probes) {
        RegistryStatus queried = kRegistrySuccess;
        const QString text = query(hive, under(probe.key), probe.name, &queried);
        // A null expected text means the value must be absent.
        QCOMPARE(queried, probe.text.isNull() ? kRegistryFileNotFound : kRegistrySuccess);
        QCOMPARE(text, probe.text);
    }
}

void TestRegistry::hivesAreSeparateAndPersist()
{
    // The same key with different text in each hive, so a store shared by both would show one
    // overwriting the other.
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Classes\\.ove"_s, QString(), u"user"_s),
             kRegistrySuccess);
    QCOMPARE(write(RegistryHive::LocalMachine, u"Software\\Classes\\.ove"_s, QString(), u"machine"_s),
             kRegistrySuccess);

    // Moving the files elsewhere and pointing the hives there reads back the same values.
    QTemporaryDir moved;
    QVERIFY(moved.isValid());
    for (const QString& name : {u"current-user.json"_s, u"local-machine.json"_s})
        QVERIFY(QFile::copy(hiveFile(name), QDir(moved.path()).filePath(name)));
    qputenv("ORVANE_REGISTRY_DIR", QFile::encodeName(moved.path()));

    // A path in mixed case still finds the key.
    QCOMPARE(query(RegistryHive::CurrentUser, u"software\\classes\\.OVE"_s, QString()), u"user"_s);
    QCOMPARE(query(RegistryHive::LocalMachine, u"Software\\Classes\\.ove"_s, QString()), u"machine"_s);
}

void TestRegistry::filesAreReplacedWhole()
{
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\A"_s, QString(), u"1"_s), kRegistrySuccess);
    struct stat before = {};
    // Inode of the file after the first write.
    QCOMPARE(::stat(QFile::encodeName(hiveFile(u"current-user.json"_s)).constData(), &before), 0);

    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\B"_s, QString(), u"2"_s), kRegistrySuccess);
    struct stat after = {};
    QCOMPARE(::stat(QFile::encodeName(hiveFile(u"current-user.json"_s)).constData(), &after), 0);

    // A new file renamed over the old one, never the old one rewritten in place; nothing left over.
    QVERIFY(before.st_ino != after.st_ino);
    // Only the user hive exists: no temporary file stays next to it, and the machine hive was
    // never written.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{u"current-user.json"_s});
    QFile file(hiveFile(u"current-user.json"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The replacement is still a whole, parseable JSON object.
    QVERIFY(QJsonDocument::fromJson(file.readAll()).isObject());
}

void TestRegistry::unwritableMachineHiveIsAccessDenied()
{
    // Tests run as root, so the machine hive is made unwritable by placing it beneath a file.
    const QString blocker = hiveFile(u"blocker"_s);
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    qputenv("ORVANE_REGISTRY_MACHINE_DIR", QFile::encodeName(blocker + u"/registry"_s));

    // Preset to another step, so the comparison proves that the call wrote it.
    RegistryWriteStep step = RegistryWriteStep::SetValue;
    QCOMPARE(write(RegistryHive::LocalMachine, u"Software\\Classes\\.ove"_s, QString(), u"x"_s, &step),
             kRegistryAccessDenied);
    QCOMPARE(step, RegistryWriteStep::CreateKey);
    // The refused write left no machine hive data behind.
    QCOMPARE(registry::deleteTree(RegistryHive::LocalMachine, L"Software"), kRegistryFileNotFound);

    // The user's hive is unaffected.
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Classes\\.ove"_s, QString(), u"x"_s),
             kRegistrySuccess);
}

void TestRegistry::deniedKeyRefusesChanges()
{
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Locked\\Inner"_s, QString(), u"i"_s),
             kRegistrySuccess);
    // Mark the key the way an access control list would protect it.
    QFile file(hiveFile(u"current-user.json"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray json = file.readAll();
    file.close();
    // Relies on the hive file writing one space after the colon of a key name; the flag goes into
    // the Locked key's object.
    json.replace("\"name\": \"Locked\"", "\"name\": \"Locked\", \"denyWrite\": true");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    file.close();

    // Both a value on the denied key and a new subkey below it are refused.
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Locked"_s, QString(), u"x"_s),
             kRegistryAccessDenied);
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Locked\\New"_s, QString(), u"x"_s),
             kRegistryAccessDenied);
    // Deleting an ancestor tree would remove the denied key, so the whole deletion is refused.
    QCOMPARE(registry::deleteTree(RegistryHive::CurrentUser, L"Software"), kRegistryAccessDenied);
    // Keys below it keep their own rights.
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\Locked\\Inner"_s, u"v"_s, u"x"_s),
             kRegistrySuccess);
    // The default value written first is still there next to the new named one.
    QCOMPARE(query(RegistryHive::CurrentUser, u"Software\\Locked\\Inner"_s, QString()), u"i"_s);
}

void TestRegistry::corruptHiveIsNeverOverwritten()
{
    QFile file(hiveFile(u"current-user.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();

    // Both the write and the query report the hive as corrupt.
    QCOMPARE(write(RegistryHive::CurrentUser, u"Software\\A"_s, QString(), u"x"_s), kRegistryCorrupt);
    RegistryStatus status = kRegistrySuccess;
    query(RegistryHive::CurrentUser, u"Software\\A"_s, QString(), &status);
    QCOMPARE(status, kRegistryCorrupt);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The unreadable file keeps its exact bytes.
    QCOMPARE(file.readAll(), QByteArray("{ not json"));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
