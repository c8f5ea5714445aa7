// kr_http_probe URL TIMEOUT_SECONDS: one GET with the HTTP client; prints
// "status=<n> error=<code> ms=<elapsed> body=<body>" on one line and exits 0 once it has an answer.
#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    platform::http::HttpClient client;
    client.setTimeoutSeconds(args[2].toDouble());
    client.setAllowPlainHttp(true);
    platform::http::Request request;
    request.url = QUrl(args[1]);
    QElapsedTimer timer;
    timer.start();
    client.send(request, [&](const platform::http::Response& response) {
        QTextStream(stdout) << "status=" << response.status << " error=" << response.error.code << " ms=" << timer.elapsed()
                            << " body=" << QString::fromUtf8(response.body) << Qt::endl;
        app.quit();
    });
    return app.exec();
}
