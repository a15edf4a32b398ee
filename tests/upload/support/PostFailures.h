#pragma once

#include "upload/support/TestHttpServer.h"

#include <QTest>

/// The failed posts that every picture upload client must report: the server's scripted answer, whether the
/// upload address points at a closed port, and the ending of the failure's text.
namespace PostFailures
{

/// Adds the columns answer, closedPort and ending, and the rows: a redirect with @p redirectStatus (never
/// followed), no answer at all (the read time-out), a closed port and a connection dropped after the upload.
inline void addRows(int redirectStatus)
{
    QTest::addColumn<ScriptedAnswer>("answer");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<QString>("ending");
    ScriptedAnswer redirect;
    redirect.status = redirectStatus;
    redirect.location = "/elsewhere";
    QTest::newRow("redirect not followed")
        << redirect << false << QStringLiteral("(HTTP状态码:%1)").arg(redirectStatus);
    ScriptedAnswer silent;
    silent.never = true;
    QTest::newRow("read time-out") << silent << false << QStringLiteral("(HTTP状态码:-1)");
    QTest::newRow("closed port") << ScriptedAnswer {} << true << QStringLiteral("(HTTP状态码:-1)");
    // The whole upload read, then the connection closed without an answer: a failure, and never a second copy.
    ScriptedAnswer dropped;
    dropped.drop = true;
    QTest::newRow("connection dropped before the answer") << dropped << false << QStringLiteral("(HTTP状态码:-1)");
}

/// Scripts @p server to give @p answer at "/upload" and a success at "/elsewhere", where a followed redirect
/// would land. @return @p params with the upload address moved to a closed port when @p closedPort.
inline QString arm(TestHttpServer& server, const ScriptedAnswer& answer, bool closedPort, QString params)
{
    server.answer("/upload", answer);
    server.answerJson("/elsewhere", R"({"code":100,"resultObject":"u"})");
    if (closedPort) {
        params.replace(server.url(QStringLiteral("/upload")), TestHttpServer::closedUrl(QStringLiteral("/upload")));
    }
    return params;
}

} // namespace PostFailures
