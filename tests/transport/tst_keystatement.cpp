// Key statements and root rotations checked as plain bytes: the installer's rules, one row each.
#include "tests/support/signedfeed.h"
#include "tools/orvane-publish/publisher.h"
#include "transport/keystatement.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed "now" passed to every check, so expiry results do not depend on the clock. kLater, 90
// days on (2026-08-30T12:00:00Z), is the default expiry that keeps statements current.
const QDateTime kNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
const QDateTime kLater = kNow.addDays(90);

// Turns a PEM key into the UpdatePublicKey an installer holds: it wraps the key with
// trustAnchorFor as JSON and reads it back with publicKeyFromJson. sameKey comparisons therefore
// use keys read the installer's way.
UpdatePublicKey publicKey(const QByteArray& pem)
{
    UpdatePublicKey key;
    publicKeyFromJson(QJsonDocument::fromJson(trustAnchorFor(pem, u"key"_s)).object(), &key);
    return key;
}

// Signature files by name, as a feed folder would serve them.
using Folder = QHash<QString, QByteArray>;

// Records each requested name in *fetched before looking it up, so a test can compare the exact
// order of requests, names that turn out missing included. The folder is copied into the closure;
// fetched must outlive the returned fetcher.
FeedFileFetcher folderFetcher(const Folder& folder, QStringList* fetched)
{
    return [folder, fetched](const QString& name, qint64 limit, QByteArray* bytes, QString* error) {
        fetched->append(name);
        if (!folder.contains(name))
            return FetchOutcome::Missing;
        *bytes = folder.value(name);
        // Checked against the limit the caller passes for that file. An entry one byte over
        // kKeyStatementLimit or kKeySignatureLimit gives Failed with "too large", the final error
        // the oversized rows expect.
        if (bytes->size() > limit) {
            *error = u"too large"_s;
            return FetchOutcome::Failed;
        }
        return FetchOutcome::Found;
    };
}

} // namespace

// Rows build statements with testKeyStatement and sign them with signPayload. m_keys holds the PEM
// keys made once per run, and m_trusted is the baseline that checksStatement checks every row
// against.
class KeyStatementTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(makeTestKeys(&m_keys));
        // Trusted version 3 under root 1: rows at version 4 are newer, at 3 equal and at 2 older
        // than this baseline.
        m_trusted = KeyTrust{3, TrustedRoot{1, publicKey(m_keys.root1)}};
    }

    // The newest statement against an installer that trusts version 3 under root 1.
    void checksStatement_data()
    {
        // checksStatement signs the row's exact bytes, so rows that edit the text stay validly
        // signed and can only fail on content. An empty expectedError means the statement must be
        // accepted.
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QByteArray>("signer");
        QTest::addColumn<QString>("expectedError");

        // Every statement built here lists releaseA alone, which is what checksStatement looks for
        // in an accepted result.
        const auto statement = [this](qint64 version, int rootNumber, const QByteArray& root,
                                      const QDateTime& expiresAt = kLater) {
            return testKeyStatement(version, rootNumber, root, {m_keys.releaseA}, expiresAt);
        };
        QTest::newRow("newer") << statement(4, 1, m_keys.root1) << m_keys.root1 << QString();
        // An equal version is accepted, so only a strictly lower version counts as a replay.
        QTest::newRow("same version again") << statement(3, 1, m_keys.root1) << m_keys.root1 << QString();
        QTest::newRow("older statement replayed")
            << statement(2, 1, m_keys.root1) << m_keys.root1
            << u"The update key statement was rejected because it is older than the last trusted statement."_s;
        // Expires exactly at kNow: a statement is already expired at its own expiry instant.
        QTest::newRow("expired") << statement(4, 1, m_keys.root1, kNow) << m_keys.root1
                                 << u"The update key statement has expired."_s;
        // The stranger key is given as root number 1 and also signs, so the named root key differs
        // from the trusted root 1 key.
        QTest::newRow("unknown root naming itself")
            << statement(9, 1, m_keys.stranger) << m_keys.stranger
            << u"The update key statement names a root key this installer does not trust."_s;
        // Root 1's key is named correctly but another key signs; here the signature check refuses
        // it, not the root check.
        QTest::newRow("root named, unknown key signs")
            << statement(9, 1, m_keys.root1) << m_keys.stranger
            << u"The update key statement signature is not trusted."_s;
        // A release key listed in the statement cannot sign the statement itself.
        QTest::newRow("release key signs its own statement")
            << statement(9, 1, m_keys.root1) << m_keys.releaseA
            << u"The update key statement signature is not trusted."_s;
        // checksStatement passes no rotations, so nothing links a statement under root 2 to the
        // trusted root 1.
        QTest::newRow("next root without its rotation")
            << statement(9, 2, m_keys.root2) << m_keys.root2
            << u"The rotation to root key 2 is missing from the update feed."_s;

        const QString malformed = u"The update key statement is malformed."_s;
        QTest::newRow("not JSON") << QByteArray("keys") << m_keys.root1 << malformed;
        QTest::newRow("no release keys")
            << testKeyStatement(4, 1, m_keys.root1, {}, kLater) << m_keys.root1 << malformed;
        // One copy more than kMaxReleaseKeys; duplicates of one key are enough to trip the count.
        QList<QByteArray> many(kMaxReleaseKeys + 1, m_keys.releaseA);
        QTest::newRow("too many release keys")
            << testKeyStatement(4, 1, m_keys.root1, many, kLater) << m_keys.root1 << malformed;
        // This edit and the version edits below rely on testKeyStatement writing the kind string
        // and "\"version\": 4" literally. Where a pattern is not found, replace changes nothing
        // and the row would be accepted.
        QByteArray catalogLike = statement(4, 1, m_keys.root1);
        catalogLike.replace("orvane-suite-key-statement", "manifest");
        QTest::newRow("another kind of document") << catalogLike << m_keys.root1 << malformed;
        QByteArray fractional = statement(4, 1, m_keys.root1);
        fractional.replace("\"version\": 4", "\"version\": 4.5");
        QTest::newRow("fractional version") << fractional << m_keys.root1 << malformed;

        // Every reader must read one signed text alike.
        QByteArray twice = statement(4, 1, m_keys.root1);
        // The object then holds two version members, 2 and 4, and is refused as malformed rather
        // than read either way.
        twice.replace("\"version\": 4", "\"version\": 2, \"version\": 4");
        QTest::newRow("version given twice") << twice << m_keys.root1 << malformed;
        QByteArray noZone = statement(4, 1, m_keys.root1);
        // kLater in ISO form ends in "Z", as in "2026-08-30T12:00:00Z"; dropping that last
        // character leaves a time with no zone, which is refused.
        noZone.replace(kLater.toString(Qt::ISODate).toLatin1(),
                       kLater.toString(Qt::ISODate).chopped(1).toLatin1());
        QTest::newRow("expiry without a zone") << noZone << m_keys.root1 << malformed;
        QByteArray offset = statement(4, 1, m_keys.root1);
        // The same instant written with an offset, "2026-08-30T11:00:00-01:00", is accepted: any
        // explicit zone will do.
        offset.replace(kLater.toString(Qt::ISODate).toLatin1(),
                       kLater.toOffsetFromUtc(-3600).toString(Qt::ISODate).toLatin1());
        QTest::newRow("expiry with an offset") << offset << m_keys.root1 << QString();
        // kMaxStatementVersion itself is accepted, while two above it is refused as malformed.
        QTest::newRow("highest exact version")
            << statement(kMaxStatementVersion, 1, m_keys.root1) << m_keys.root1 << QString();
        // 2^53 + 1 reads as 2^53: stored so, the publisher's next statement would be stuck.
        QTest::newRow("version above 2^53")
            << statement(kMaxStatementVersion + 2, 1, m_keys.root1) << m_keys.root1 << malformed;
        // Rebuilt through QJsonObject so that one field changes: the first release key's y becomes
        // 32 bytes of 0x01, a point off the curve. The re-serialized text is signed afresh, so
        // only key validation can refuse it.
        QJsonObject document = QJsonDocument::fromJson(statement(4, 1, m_keys.root1)).object();
        QJsonArray releaseKeys = document.value(u"releaseKeys"_s).toArray();
        QJsonObject offCurve = releaseKeys.at(0).toObject();
        offCurve.insert(u"y"_s, QString::fromLatin1(QByteArray(32, '\1').toBase64()));
        releaseKeys.replace(0, offCurve);
        document.insert(u"releaseKeys"_s, releaseKeys);
        QTest::newRow("release key off the curve")
            << QJsonDocument(document).toJson() << m_keys.root1 << malformed;
    }

    // Root numbers are counted in 64 bits: a trusted root next to the top of an int asks for its
    // one successor, never for "keys-root--2147483648.json".
    void rootNumbersNearTheTopOfAnInt()
    {
        // The trusted root is top - 1 and the newest statement names root top, so exactly one
        // rotation, to 2147483647, has to be fetched.
        const int top = std::numeric_limits<int>::max();
        const QByteArray newest = testKeyStatement(7, top, m_keys.root2, {m_keys.releaseA}, kLater);
        QStringList fetched;
        // Answers every name with the statement bytes, signature files included, so none of those
        // files holds a valid signature.
        const FeedFileFetcher everything = [&](const QString& name, qint64, QByteArray* bytes, QString*) {
            fetched.append(name);
            *bytes = newest;
            // Ends a loop that would not end by itself.
            return fetched.size() > 20 ? FetchOutcome::Failed : FetchOutcome::Found;
        };
        TrustedKeyStatement result;
        QString error;
        // The refusal comes at the rotation's new-root signature, after the statement, its
        // signature and both rotation signature files have been fetched.
        const KeyStatementOutcome outcome = fetchKeyStatements(
            everything, KeyTrust{1, TrustedRoot{top - 1, publicKey(m_keys.root1)}}, kNow, &result, &error);
        QCOMPARE(outcome, KeyStatementOutcome::Refused);
        QCOMPARE(fetched, (QStringList{u"keys.json"_s, u"keys.json.sig"_s, u"keys-root-2147483647.json"_s,
                                       u"keys-root-2147483647.json.sig"_s,
                                       u"keys-root-2147483647.json.previous-root.sig"_s}));
        QCOMPARE(error, u"The rotation to root key 2147483647 is not signed by the new root key."_s);

        // At the top itself there is no successor to ask for.
        fetched.clear();
        // Here the statement names the trusted root number itself, and only keys.json and its
        // signature are read before the refusal.
        QCOMPARE(fetchKeyStatements(everything, KeyTrust{1, TrustedRoot{top, publicKey(m_keys.root2)}}, kNow,
                                    &result, &error),
                 KeyStatementOutcome::Refused);
        QCOMPARE(fetched, (QStringList{u"keys.json"_s, u"keys.json.sig"_s}));
    }

    void checksStatement()
    {
        QFETCH(QByteArray, statement);
        QFETCH(QByteArray, signer);
        QFETCH(QString, expectedError);

        TrustedKeyStatement result;
        // Preset so the first QCOMPARE can show that an accepted statement leaves the error as it
        // was.
        QString error = u"untouched"_s;
        // The empty list passed as rotations is why rows naming root 2 fail.
        const bool trusted = checkKeyStatements(m_trusted, {}, statement, signPayload(signer, statement),
                                                kNow, &result, &error);
        QCOMPARE(error, expectedError.isEmpty() ? u"untouched"_s : expectedError);
        QCOMPARE(trusted, expectedError.isEmpty());
        if (trusted) {
            // At least the trusted version, since an equal version is accepted.
            QVERIFY(result.trust.version >= m_trusted.version);
            QCOMPARE(result.releaseKeys.size(), 1);
            QVERIFY(result.releaseKeys.first().sameKey(publicKey(m_keys.releaseA)));
        }
    }

    // Rotations 1 -> 2 -> 3, fetched from a folder by an installer that trusts root 1.
    void followsRootRotations_data()
    {
        // expectedRoot is 3 when the chain is followed and 0 when it is refused; the empty-folder
        // row returns before it is read.
        QTest::addColumn<Folder>("folder");
        QTest::addColumn<int>("expectedRoot");
        QTest::addColumn<QString>("expectedError");

        // Versions rise 4, 6, 7 along the chain. rotation2 expired 300 days before kNow yet is
        // still followed.
        const QByteArray rotation2 =
            testKeyStatement(4, 2, m_keys.root2, {m_keys.releaseA}, kNow.addDays(-300));
        const QByteArray rotation3 = testKeyStatement(6, 3, m_keys.root3, {m_keys.releaseB}, kLater);
        const QByteArray newest = testKeyStatement(7, 3, m_keys.root3, {m_keys.releaseB}, kLater);
        // For each keys-root-N.json, ".sig" is signed by the new root N and ".previous-root.sig"
        // by root N - 1; keys.json is signed by the current root 3.
        Folder chain{
            {u"keys.json"_s, newest},
            {u"keys.json.sig"_s, signPayload(m_keys.root3, newest)},
            {u"keys-root-2.json"_s, rotation2},
            {u"keys-root-2.json.sig"_s, signPayload(m_keys.root2, rotation2)},
            {u"keys-root-2.json.previous-root.sig"_s, signPayload(m_keys.root1, rotation2)},
            {u"keys-root-3.json"_s, rotation3},
            {u"keys-root-3.json.sig"_s, signPayload(m_keys.root3, rotation3)},
            {u"keys-root-3.json.previous-root.sig"_s, signPayload(m_keys.root2, rotation3)},
        };
        // An expired rotation on the way does not matter: only the newest statement must be current.
        QTest::newRow("chain of two rotations") << chain << 3 << QString();

        Folder gap = chain;
        // Without the rotation to root 2 there is no path from root 1 to root 3.
        gap.remove(u"keys-root-2.json"_s);
        QTest::newRow("chain with a gap")
            << gap << 0 << u"The rotation to root key 2 is missing from the update feed."_s;

        Folder selfSigned = chain;
        // The previous-root signature of rotation 3 is made by root 3 instead of root 2.
        selfSigned.insert(u"keys-root-3.json.previous-root.sig"_s, signPayload(m_keys.root3, rotation3));
        QTest::newRow("new root signs for the old one")
            << selfSigned << 0 << u"The rotation to root key 3 is not signed by the previous root key."_s;

        Folder oldOnly = chain;
        // The rotation file is present, so a missing new-root signature is reported as unsigned
        // rather than as a missing rotation.
        oldOnly.remove(u"keys-root-3.json.sig"_s);
        QTest::newRow("old root alone")
            << oldOnly << 0 << u"The rotation to root key 3 is not signed by the new root key."_s;

        // A stolen root 1 names a root of its own: the rotation cannot carry root 2's signature.
        const QByteArray forged = testKeyStatement(8, 2, m_keys.stranger, {m_keys.releaseA}, kLater);
        // The forged text serves both as keys.json and as the rotation to root 2. Its
        // previous-root signature comes from root2, not from the trusted root 1, so the rotation
        // is refused.
        Folder forgedRoot{
            {u"keys.json"_s, forged},
            {u"keys.json.sig"_s, signPayload(m_keys.stranger, forged)},
            {u"keys-root-2.json"_s, forged},
            {u"keys-root-2.json.sig"_s, signPayload(m_keys.stranger, forged)},
            {u"keys-root-2.json.previous-root.sig"_s, signPayload(m_keys.root2, forged)},
        };
        QTest::newRow("rotation to an unknown root")
            << forgedRoot << 0 << u"The rotation to root key 2 is not signed by the previous root key."_s;

        // No keys.json at all: the outcome is Absent, with no error and trust left at root 1.
        QTest::newRow("no statement") << Folder{} << 1 << QString();

        Folder oversized = chain;
        // One byte over kKeyStatementLimit; the fetcher's "too large" becomes the error unchanged.
        oversized.insert(u"keys.json"_s, QByteArray(kKeyStatementLimit + 1, ' '));
        QTest::newRow("oversized statement") << oversized << 0 << u"too large"_s;
        Folder oversizedSignature = chain;
        oversizedSignature.insert(u"keys.json.sig"_s, QByteArray(kKeySignatureLimit + 1, 'A'));
        QTest::newRow("oversized signature") << oversizedSignature << 0 << u"too large"_s;
    }

    void followsRootRotations()
    {
        QFETCH(Folder, folder);
        QFETCH(int, expectedRoot);
        QFETCH(QString, expectedError);

        QStringList fetched;
        TrustedKeyStatement result;
        QString error;
        // The installer trusts version 1 under root 1, so every statement in the chain is newer.
        const KeyStatementOutcome outcome =
            fetchKeyStatements(folderFetcher(folder, &fetched),
                               KeyTrust{1, TrustedRoot{1, publicKey(m_keys.root1)}}, kNow, &result, &error);
        QCOMPARE(error, expectedError);
        // Without keys.json only that one name is asked for; its signature is never requested.
        if (folder.isEmpty()) {
            QCOMPARE(outcome, KeyStatementOutcome::Absent);
            QCOMPARE(fetched, QStringList{u"keys.json"_s});
            return;
        }
        QCOMPARE(outcome,
                 expectedError.isEmpty() ? KeyStatementOutcome::Trusted : KeyStatementOutcome::Refused);
        // Only the accepted chain row gets here. The result must carry root 3's key, the newest
        // statement's version 7 and releaseB.
        if (expectedRoot > 0) {
            QCOMPARE(result.trust.root.number, expectedRoot);
            QVERIFY(result.trust.root.key.sameKey(publicKey(m_keys.root3)));
            QCOMPARE(result.trust.version, 7);
            QVERIFY(result.releaseKeys.first().sameKey(publicKey(m_keys.releaseB)));
        }
    }

    // An installer that reached root 2 refuses what root 1 signs now, and needs no rotation files.
    void retiredRootIsRefused()
    {
        // An installer that has already moved to root 2 at version 4.
        const KeyTrust reached{4, TrustedRoot{2, publicKey(m_keys.root2)}};
        // Version 50 is far above 4, yet the statement is refused for root 1's signature: a high
        // version does not outweigh a retired root.
        const QByteArray byOldRoot = testKeyStatement(50, 1, m_keys.root1, {m_keys.releaseA}, kLater);
        QString error;
        TrustedKeyStatement result;
        QVERIFY(!checkKeyStatements(reached, {}, byOldRoot, signPayload(m_keys.root1, byOldRoot), kNow,
                                    &result, &error));
        QCOMPARE(error, u"The update key statement is signed by a retired root key."_s);

        const QByteArray byRoot2 = testKeyStatement(5, 2, m_keys.root2, {m_keys.releaseA}, kLater);
        // A statement under the current root 2 needs no rotations, so the empty list is enough.
        QVERIFY(checkKeyStatements(reached, {}, byRoot2, signPayload(m_keys.root2, byRoot2), kNow, &result,
                                   &error));
        QCOMPARE(result.trust.root.number, 2);
    }

    void catalogNeedsAListedReleaseKey_data()
    {
        QTest::addColumn<QByteArray>("signer");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("listed first") << m_keys.releaseA << true;
        QTest::newRow("listed second") << m_keys.releaseB << true;
        // The root key is not in the release key list passed below, so it cannot sign a catalog.
        QTest::newRow("the root itself") << m_keys.root1 << false;
        QTest::newRow("dropped key") << m_keys.stranger << false;
    }

    void catalogNeedsAListedReleaseKey()
    {
        QFETCH(QByteArray, signer);
        QFETCH(bool, accepted);
        const QByteArray catalog = "{\"products\":[]}\n";
        QString error;
        // The release keys arrive as a list, as a statement supplies them; a signature by either
        // listed key is accepted and leaves the error empty.
        QCOMPARE(verifyCatalogWithReleaseKeys(catalog, signPayload(signer, catalog),
                                              {publicKey(m_keys.releaseA), publicKey(m_keys.releaseB)},
                                              &error),
                 accepted);
        QCOMPARE(error,
                 accepted
                     ? QString()
                     : u"The update catalog's signature does not match the catalog or any release key of the update key statement; the update host may be in the middle of an update, so try again later."_s);
    }

private:
    TestKeys m_keys;
    KeyTrust m_trusted;
};

QTEST_GUILESS_MAIN(KeyStatementTest)
#include "tst_keystatement.moc"
