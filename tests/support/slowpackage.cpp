/*
 * Registers a route that serves a 4 MB package in timed slices, and returns a Product pointing at
 * that route, so that an install of it stays in the download phase long enough to be cancelled.
 */
#include "tests/support/slowpackage.h"

#include "tests/support/testupdateserver.h"

using namespace Qt::Literals::StringLiterals;

Product slowlyServedProduct(TestUpdateServer& server)
{
    TestResponse slow = TestResponse::ok(QByteArray(4000000, 'p'));
    // With 20000-byte slices 100 ms apart, the body goes out at 200,000 bytes per second. The
    // 4,000,000 bytes would take 200 slices, about 20 s.
    slow.sliceSize = 20000;
    slow.sliceDelayMs = 100;
    server.setRoute(u"/orvane-suite/slow.zip"_s, slow);
    Product product;
    product.id = u"slow"_s;
    product.name = u"Slow"_s;
    product.version = u"1"_s;
    product.url = TestUpdateServer::url(u"/orvane-suite/slow.zip"_s).toString();
    // Never reached: the job is cancelled while downloading.
    product.sha256 = QString(64, u'a');
    // The size is taken from the served body, so the product agrees with what the route sends.
    product.size = slow.body.size();
    product.installFolder = u"Slow"_s;
    product.executable = u"slow.exe"_s;
    product.kind = u"application"_s;
    return product;
}
