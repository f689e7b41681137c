#include "catalog/feedmanifest.h"

using namespace Qt::Literals::StringLiterals;

Manifest loadFeedManifest(const QString& source, QString* error)
{
    Q_UNUSED(source);
    // No feed support is linked into this build: refuse without touching the network.
    if (error)
        *error = u"Signed update feeds are not available in this build."_s;
    return Manifest();
}
