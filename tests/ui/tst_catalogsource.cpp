// The dashboard's catalog chain: which links a source tries, and what a refresh adopts or keeps.
#include "ui/catalogsource.h"

#include "catalog/manifestloader.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The Qt resource path of the bundled catalog, which every chain in these tests ends with.
const QString kEmbedded = u":/orvane/manifest.json"_s;

} // namespace

// Runs without a GUI; each test builds its own CatalogSource and reads only the values it returns.
class CatalogSourceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Test mode makes QStandardPaths return test-only locations, so defaultCatalogPath and
        // settings stay away from the user's real folders.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_temp.isValid());
        // A file that exists but holds invalid JSON, so loading fails while parsing rather than on
        // open; it lasts as long as m_temp, for the whole test case.
        m_broken = m_temp.filePath(u"broken.json"_s);
        QFile file(m_broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ not json");
    }

    void sources()
    {
        // Without a --manifest source the window opens on the catalog beside it and checks the feed.
        const CatalogSource standard{QString()};
        QCOMPARE(standard.startSource(), CatalogSource::defaultCatalogPath());
        QVERIFY(standard.checkSource().startsWith("https://"_L1));
        QVERIFY(standard.checksFeedAtStart());
        const CatalogSource given{m_broken};
        // A given source is used both to open the window and to check for updates, and the feed is
        // not consulted at start.
        QCOMPARE(given.startSource(), m_broken);
        QCOMPARE(given.checkSource(), m_broken);
        QVERIFY(!given.checksFeedAtStart());
    }

    void chainHasNoRepeats()
    {
        // The source comes first and the embedded catalog last, listed once even when it is the
        // source itself; an empty source yields only the embedded catalog.
        QCOMPARE(CatalogSource::chain(kEmbedded), QStringList{kEmbedded});
        QCOMPARE(CatalogSource::chain(QString()), QStringList{kEmbedded});
        QCOMPARE(CatalogSource::chain(m_broken), (QStringList{m_broken, kEmbedded}));
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("catalogShown");
        QTest::addColumn<bool>("adopt");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("statusStart");

        QTest::newRow("embedded") << kEmbedded << false << true << false << u"Offline catalog ready · "_s;
        // Both broken rows expect adoption with error set: an unloadable source is replaced by the
        // bundled catalog whether or not a catalog is already shown.
        QTest::newRow("unloadable file at start falls back")
            << m_broken << false << true << true << u"Update feed unavailable; using bundled catalog. "_s;
        QTest::newRow("unloadable file later falls back too")
            << m_broken << true << true << true << u"Update feed unavailable; using bundled catalog. "_s;
    }

    void refresh()
    {
        QFETCH(QString, source);
        QFETCH(bool, catalogShown);
        QFETCH(bool, adopt);
        QFETCH(bool, error);
        QFETCH(QString, statusStart);

        // An empty Manifest stands for the start, before any catalog is shown; otherwise the
        // embedded catalog is what the window already shows.
        const Manifest shown = catalogShown ? loadManifest(kEmbedded) : Manifest{};
        const CatalogRefresh result = CatalogSource(source).refresh(source, shown);
        QCOMPARE(result.adopt, adopt);
        QCOMPARE(result.error, error);
        QVERIFY2(result.status.startsWith(statusStart), qPrintable(result.status));
        // An adopted refresh carries the catalog's products, and one that is not adopted returns
        // an empty manifest.
        QCOMPARE(result.manifest.products.isEmpty(), !adopt);
    }

private:
    QTemporaryDir m_temp;
    QString m_broken;
};

QTEST_GUILESS_MAIN(CatalogSourceTest)
#include "tst_catalogsource.moc"
