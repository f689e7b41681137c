/*
 * Picks the release each product of a catalog offers this installation under a staged rollout.
 * rolloutNumber reads or draws the installation's lasting number, and isInRolloutShare compares it
 * with the share. chooseRelease then returns the rolled-out product, the same product marked
 * early, or the previous release built by rolloutPreviousRelease. applyRollouts writes that choice
 * into every product that has a rollout.
 */
#include "catalog/rollout.h"

#include "catalog/version.h"

#include <QRandomGenerator>
#include <cmath>

namespace {

bool readNumber(TrustScope scope, quint32* number)
{
    bool ok = false;
    const qulonglong value = trustedValue(scope, QString::fromLatin1(kRolloutNumberKey)).toULongLong(&ok);
    // A non-number or an out-of-range value counts as absent, so a fresh number is drawn.
    if (!ok || value >= kRolloutScale)
        return false;
    *number = static_cast<quint32>(value);
    return true;
}

} // namespace

Product rolloutPreviousRelease(const Product& product)
{
    Product previous = product;
    // When no archive matches `previous`, the copy keeps the rolled-out release's own version and
    // download.
    for (const ProductArchive& archive : product.archives) {
        if (archive.version == product.rollout.previous) {
            previous = archivedRelease(product, archive);
            previous.changelog = {};
            break;
        }
    }
    // Archives of the offered version and of newer ones are dropped, so the held-back release is
    // not listed among them.
    previous.archives.removeIf([&](const ProductArchive& archive) {
        return archive.version == previous.version || isNewerVersion(archive.version, previous.version);
    });
    // Cleared so the result reads as having no rollout.
    previous.rollout = {};
    return previous;
}

quint32 drawRolloutNumber()
{
    return QRandomGenerator::system()->bounded(kRolloutScale);
}

quint32 rolloutNumber(TrustScope scope)
{
    quint32 number = 0;
    if (readNumber(scope, &number))
        return number;
    const QString key = QString::fromLatin1(kRolloutNumberKey);
    if (scope == TrustScope::Machine) {
        number = drawRolloutNumber();
        // The stored value is read back, so the number used is the one the store actually holds.
        if (storeTrustedValue(TrustScope::Machine, key, QString::number(number)) &&
            readNumber(TrustScope::Machine, &number))
            return number;
        return rolloutNumber(TrustScope::User);
    }
    number = drawRolloutNumber();
    storeTrustedValue(TrustScope::User, key, QString::number(number));
    return number;
}

bool isInRolloutShare(double percent, quint32 number)
{
    // In whole millionths, so a share given with up to four decimals is exact.
    return qint64(number) < std::llround(percent * (kRolloutScale / 100));
}

RolloutChoice chooseRelease(const Product& product, quint32 number, bool userCheck,
                            const QString& installedVersion)
{
    const ProductRollout& rollout = product.rollout;
    if (!rollout.present || isInRolloutShare(rollout.percent, number))
        return {product, RolloutOffer::Release};
    // An installed "2.1" against a rolled-out "2.0" keeps the release, even when the rollout is
    // halted.
    const bool hasRelease = !installedVersion.isEmpty() && (installedVersion == product.version ||
                                                            hasHigherVersionNumber(installedVersion, product.version));
    if (hasRelease)
        return {product, RolloutOffer::Release};
    if (userCheck && rollout.isActive())
        return {product, RolloutOffer::Early};
    return {rolloutPreviousRelease(product), RolloutOffer::Held};
}

QHash<QString, RolloutOffer> applyRollouts(Manifest& manifest, quint32 number, bool userCheck,
                                           const std::function<QString(const Product&)>& installedVersion)
{
    QHash<QString, RolloutOffer> offers;
    for (Product& product : manifest.products) {
        // Products without a rollout get no entry in the returned offers.
        if (!product.rollout.present)
            continue;
        RolloutChoice choice = chooseRelease(product, number, userCheck, installedVersion(product));
        offers.insert(product.id, choice.offer);
        product = std::move(choice.product);
    }
    return offers;
}
