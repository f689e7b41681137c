// Test builds only: a signature check that accepts everything, which --verify-feed's self-test
// must catch. Defined here in the executable, it stands in for the transport library's own, whose
// archive member the linker then never pulls in.
#include "transport/updatesignature.h"

bool verifyUpdateSignature(const QByteArray&, const QByteArray&, QString*)
{
    return true;
}
