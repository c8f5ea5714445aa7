#pragma once
// Which proxy a request goes through. Chosen per request, in this order:
//   1. Loopback hosts (localhost, 127/8, ::1) always go direct: a local service is never proxied.
//   2. no_proxy / NO_PROXY: a comma list of host names (a name covers its subdomains; a leading
//      "." or "*." is the same), IP addresses, CIDR ranges, each with an optional ":port"; "*"
//      alone covers every host. A covered host goes direct.
//   3. http_proxy / HTTP_PROXY for plain http, https_proxy / HTTPS_PROXY for https, then
//      all_proxy / ALL_PROXY for either. The lower-case name wins; an empty value counts as unset.
//      When any of them is set, the environment decides alone (https with only http_proxy set
//      goes direct, as other tools do).
//   4. None of them set: the desktop's settings, through Qt's system proxy factory (which may
//      block: ask it off the client's thread).
// A proxy value is "[scheme://][user:password@]host[:port]"; http (the default scheme) or
// socks5/socks5h. Without a port, 1080 (as other command-line tools read these variables).
#include "platform/http/HttpTypes.h"

#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform::http {

inline bool usesTls(const QUrl& url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }
// The address's port, or its scheme's.
inline quint16 portOfUrl(const QUrl& url) { return quint16(url.port(usesTls(url) ? 443 : 80)); }

struct ProxyRoute {
    enum class Kind { Direct, Http, Socks5 };
    Kind kind = Kind::Direct;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;

    bool isDirect() const { return kind == Kind::Direct; }
    // Part of a kept connection's key: "" for direct, else the proxy's scheme, host and port.
    QString key() const;
    // "Proxy-Authorization" value for an http proxy with credentials, else empty.
    QByteArray authorization() const;
    QString displayName() const { return QStringLiteral("%1:%2").arg(host).arg(port); }
};

class ProxyRules {
public:
    static constexpr quint16 kDefaultProxyPort = 1080;

    // The route the environment gives the address; nullopt when it names no proxy for it (the
    // desktop's settings decide then). A proxy value that can't be used sets `error` (-1004).
    static std::optional<ProxyRoute> fromEnvironment(const QUrl& url, HttpError* error);
    // The desktop's choice (Qt's system proxy factory). Blocking: not on a client's thread.
    static ProxyRoute fromSystem(const QUrl& url);
    // True when the no_proxy list covers the address.
    static bool bypasses(const QString& noProxy, const QUrl& url);
    // A proxy variable's value; nullopt (with `error`) when it isn't an http or socks5 proxy.
    static std::optional<ProxyRoute> parse(const QString& value, HttpError* error);
    static ProxyRoute fromQtProxy(const QNetworkProxy& proxy, bool https);
};

} // namespace platform::http
