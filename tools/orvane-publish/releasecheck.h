#pragma once

// Checks a release folder the way the installer will take it, with the installer's own code.

#include "tools/orvane-publish/releasesite.h"

#include <QString>
#include <QUrl>
#include <functional>

// Reports every finding, one sentence each, in the order checked: the catalog signature against the
// trust anchor at `anchorPath` (through the key statement beside the catalog when there is one, as
// installers do; `signer` then says which key signed), its date window, every location against the
// update policy, every package's presence, size and digest, what the installer's extraction makes of
// every package, every block map against its package, and every delta applied to its base.
// True when there was nothing to report.
bool checkRelease(const QString& folder, const QString& anchorPath, const ReleaseSite& site,
                  const std::function<void(const QString&)>& report, QString* signer = nullptr);
// The same for a release of the default site served at `baseUrl`.
bool checkRelease(const QString& folder, const QString& anchorPath, const QUrl& baseUrl,
                  const std::function<void(const QString&)>& report);
