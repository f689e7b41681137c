#pragma once

#include <QByteArray>

// What the test server answers on one path.
struct TestResponse
{
    int status = 200;
    QByteArray body;
    // The Content-Length header sent; -1 sends none, so the body ends when the connection does.
    // A value below the body's size makes the server send more than it announced.
    qint64 contentLength = 0;
    // When not negative, the connection is dropped after this many body bytes.
    qint64 cutAfter = -1;
    // When positive, the body goes out in pieces of this size, sliceDelayMs apart.
    qint64 sliceSize = 0;
    int sliceDelayMs = 0;
    // Location header of a redirect.
    QByteArray location;
    // Content-Encoding header, when not empty.
    QByteArray contentEncoding;
    // Reads the request and never answers.
    bool silent = false;
    // The status line ends after the code, as HTTP/2 answers have no reason phrase.
    bool withoutReason = false;
    // Answers "Range: bytes=A-B" (or "A-") with 206 and that part, a range that starts past the
    // end with 416, and an If-Range that is not the current validator with the whole body.
    bool servesRanges = false;
    QByteArray etag;
    QByteArray lastModified;
    // Sent in a 206 instead of the true Content-Range: a server that lies about what it sends.
    QByteArray contentRange;
    // A 206 carries the whole body whatever part was asked for.
    bool wholeBodyIn206 = false;
    // Keeps the connection open for the next request.
    bool keepAlive = false;
    // Answers 304 without a body when If-None-Match names `etag` or If-Modified-Since repeats
    // `lastModified`, as a static file server does.
    bool conditional = false;
    // Retry-After header, when not empty.
    QByteArray retryAfter;

    static TestResponse ok(const QByteArray& body)
    {
        TestResponse response;
        response.body = body;
        response.contentLength = body.size();
        return response;
    }

    // A static file server's answer: ranges, a validator and persistent connections.
    static TestResponse ranged(const QByteArray& body, const QByteArray& etag = QByteArrayLiteral("\"v1\""))
    {
        TestResponse response = ok(body);
        response.servesRanges = true;
        response.etag = etag;
        response.keepAlive = true;
        return response;
    }

    // A static file server's answer to a catalog: validators, and 304 to a request that has them.
    static TestResponse cached(const QByteArray& body, const QByteArray& etag,
                               const QByteArray& lastModified = QByteArrayLiteral("Tue, 15 Dec 2026 10:00:00 GMT"))
    {
        TestResponse response = ok(body);
        response.etag = etag;
        response.lastModified = lastModified;
        response.conditional = true;
        return response;
    }

    static TestResponse withoutLength(const QByteArray& body)
    {
        TestResponse response = ok(body);
        response.contentLength = -1;
        return response;
    }

    static TestResponse notFound()
    {
        TestResponse response = ok(QByteArrayLiteral("Not found"));
        response.status = 404;
        return response;
    }

    // The body a byte at a time, `delayMs` apart: a server that trickles.
    static TestResponse trickle(const QByteArray& body, int delayMs)
    {
        TestResponse response = ok(body);
        response.sliceSize = 1;
        response.sliceDelayMs = delayMs;
        return response;
    }

    // A 404 as HTTP/2 sends it, without a reason phrase.
    static TestResponse notFoundWithoutReason()
    {
        TestResponse response = notFound();
        response.withoutReason = true;
        return response;
    }

    static TestResponse redirect(const QByteArray& location, int status = 302)
    {
        TestResponse response;
        response.status = status;
        response.location = location;
        return response;
    }

    // Any status, with a body the client must not take for the file.
    static TestResponse withStatus(int status, const QByteArray& body)
    {
        TestResponse response = ok(body);
        response.status = status;
        return response;
    }

    static TestResponse silence()
    {
        TestResponse response;
        response.silent = true;
        return response;
    }
};
