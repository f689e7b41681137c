#pragma once

// Staged rollouts. Each installation draws one number at its first run and keeps it, so a share
// that grows only ever adds installations and none flips between two releases. The number is a
// whole number below kRolloutScale; an installation is in a share of p % when its number is below
// p / 100 * kRolloutScale.

#include "catalog/manifest.h"
#include "catalog/trustedstate.h"

#include <QHash>
#include <QtGlobal>
#include <functional>

inline constexpr quint32 kRolloutScale = 1000000;

// The settings key of the installation's number, in the user's or the machine-wide store.
inline constexpr char kRolloutNumberKey[] = "updates/rolloutNumber";

// A fresh number from the system's random source.
quint32 drawRolloutNumber();

// The installation's number: the one stored in `scope`, or one drawn now and stored there. A
// machine-wide number that cannot be stored (no administrator rights) stands in for the user's
// until an administrator's run stores one; the user's own number is used then.
quint32 rolloutNumber(TrustScope scope);

// Whether an installation with `number` is in a share of `percent` (0 to 100).
bool isInRolloutShare(double percent, quint32 number);

// The product as the release its rollout keeps for the others describes it (its archive entry),
// keeping what the card shows of the product.
Product rolloutPreviousRelease(const Product& product);

// Why the release chosen for a product is the one it is.
enum class RolloutOffer
{
    Release,    // no rollout, or the installation is in the share, or it has the release already
    Early,      // outside the share, taken at once because the user asked for updates
    Held,       // outside the share: the previous release is offered
};

struct RolloutChoice
{
    Product product;
    RolloutOffer offer = RolloutOffer::Release;
};

// The release an installation is offered. An installation that has the rolled-out release (or a
// newer one) keeps it, also when the rollout is halted; a user's own check takes an active
// rollout at once, never a paused or halted one.
RolloutChoice chooseRelease(const Product& product, quint32 number, bool userCheck,
                            const QString& installedVersion);

// Replaces every product of `manifest` by the release chooseRelease offers this installation;
// `installedVersion` gives a product's installed version (empty when not installed). Returns the
// offer made for each product id.
QHash<QString, RolloutOffer> applyRollouts(Manifest& manifest, quint32 number, bool userCheck,
                                           const std::function<QString(const Product&)>& installedVersion);
