/*
 * Turns proxy settings, from environment variables or from the desktop, into a ProxyRoute for one
 * address. The environment path checks for hosts that go direct, then picks a variable by the
 * address's scheme and has its text parsed. The desktop path converts the proxies Qt offers, in
 * their order, until one is usable. Both share the convention that a route of kind Direct means no
 * proxy, while an empty optional means that no route was decided. Nothing is cached, so a changed
 * setting counts from the next call.
 */
#include "platform/http/ProxyRules.h"

#include "platform/http/HttpClient.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>

namespace platform::http {

namespace {

constexpr const char* kHttpProxyVariables[] = {"http_proxy", "HTTP_PROXY"};
constexpr const char* kHttpsProxyVariables[] = {"https_proxy", "HTTPS_PROXY"};
constexpr const char* kAllProxyVariables[] = {"all_proxy", "ALL_PROXY"};
constexpr const char* kNoProxyVariables[] = {"no_proxy", "NO_PROXY"};

const QString kHttpScheme = QStringLiteral("http");
const QString kSocks5Scheme = QStringLiteral("socks5");
const QString kSocks5RemoteScheme = QStringLiteral("socks5h");
const QString kAnyHost = QStringLiteral("*");

// The order of the names is their precedence. A value of blanks only counts as unset, so the next
// name is tried.
template <size_t N>
QString firstSet(const char* const (&names)[N])
{
    for (const char* name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// One no_proxy entry against the host (lower case, no brackets) and port.
bool noProxyEntryCovers(QString entry, const QString& host, int port)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == kAnyHost)
        return true;
    // An optional port: "host:80", "[::1]:80"; a bare IPv6 address has several colons.
    if (entry.startsWith(QLatin1Char('['))) {
        const qsizetype close = entry.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        // For "[::1]:80" the rest is ":80" and the entry becomes "::1". Without a port the rest is
        // empty and the entry covers every port.
        const QString rest = entry.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')) && rest.mid(1).toInt() != port)
            return false;
        entry = entry.mid(1, close - 1);
    } else if (entry.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        if (entry.mid(colon + 1).toInt() != port)
            return false;
        entry = entry.left(colon);
    }
    const QHostAddress address(host);
    if (entry.contains(QLatin1Char('/'))) {
        const auto subnet = QHostAddress::parseSubnet(entry);
        return !address.isNull() && subnet.first.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol && address.isInSubnet(subnet);
    }
    if (const QHostAddress entryAddress(entry); !entryAddress.isNull())
        return !address.isNull() && address.isEqual(entryAddress);
    if (entry.startsWith(QLatin1String("*.")))
        entry = entry.mid(2);
    else if (entry.startsWith(QLatin1Char('.')))
        entry = entry.mid(1);
    // The dot keeps the match on label borders: "example.com" covers "api.example.com" but not
    // "badexample.com".
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

} // namespace

QString ProxyRoute::key() const
{
    switch (kind) {
    case Kind::Direct:
        return {};
    case Kind::Http:
        return QStringLiteral(" via http://%1").arg(displayName());
    case Kind::Socks5:
        return QStringLiteral(" via socks5://%1").arg(displayName());
    }
    return {};
}

QByteArray ProxyRoute::authorization() const
{
    // Only http proxies take credentials as a header; for SOCKS5 they stay in the route's user and
    // password.
    if (kind != Kind::Http || user.isEmpty())
        return {};
    return "Basic " + (user.toUtf8() + ':' + password.toUtf8()).toBase64();
}

bool ProxyRules::bypasses(const QString& noProxy, const QUrl& url)
{
    const QString host = url.host().toLower();
    const int port = portOfUrl(url);
    const QStringList entries = noProxy.split(QLatin1Char(','), Qt::SkipEmptyParts);
    return std::any_of(entries.begin(), entries.end(), [&](const QString& entry) { return noProxyEntryCovers(entry, host, port); });
}

std::optional<ProxyRoute> ProxyRules::parse(const QString& value, HttpError* error)
{
    const QUrl proxy(value.contains(QLatin1String("://")) ? value : kHttpScheme + QLatin1String("://") + value);
    const QString scheme = proxy.scheme().toLower();
    ProxyRoute route;
    if (scheme == kHttpScheme)
        route.kind = ProxyRoute::Kind::Http;
    else if (scheme == kSocks5Scheme || scheme == kSocks5RemoteScheme)
        route.kind = ProxyRoute::Kind::Socks5;
    // A kind still at Direct means the scheme was not recognized. The message names only scheme
    // and host, which keeps the user and password out of it.
    if (route.kind == ProxyRoute::Kind::Direct || !proxy.isValid() || proxy.host().isEmpty()) {
        // Never silently direct: the user asked for the proxy, perhaps to keep traffic inside it.
        if (error)
            *error = {kURLErrorDomain, URLErrorCannotConnectToHost,
                      QStringLiteral("The proxy \"%1://%2\" can't be used: only http and socks5 proxies are.")
                          .arg(proxy.scheme(), proxy.host()),
                      {}};
        return std::nullopt;
    }
    route.host = proxy.host();
    route.port = quint16(proxy.port(kDefaultProxyPort));
    // Percent escapes are undone, so a password written "p%40ss" is used as "p@ss".
    route.user = proxy.userName(QUrl::FullyDecoded);
    route.password = proxy.password(QUrl::FullyDecoded);
    return route;
}

// An empty optional has two meanings: with `error` set, the chosen proxy value can't be used; with
// `error` untouched, no proxy variable is set. The caller must clear `error` beforehand to tell
// them apart. Loopback and no_proxy come first, so a malformed proxy value doesn't fail the hosts
// they cover.
std::optional<ProxyRoute> ProxyRules::fromEnvironment(const QUrl& url, HttpError* error)
{
    if (HttpClient::isLoopbackHost(url.host()) || url.host().endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return ProxyRoute{};
    const QString noProxy = firstSet(kNoProxyVariables);
    if (!noProxy.isEmpty() && bypasses(noProxy, url))
        return ProxyRoute{};
    // Proxies set in the environment decide alone: the desktop's settings aren't mixed in.
    const QString http = firstSet(kHttpProxyVariables);
    const QString https = firstSet(kHttpsProxyVariables);
    const QString all = firstSet(kAllProxyVariables);
    if (http.isEmpty() && https.isEmpty() && all.isEmpty())
        return std::nullopt;
    QString value = usesTls(url) ? https : http;
    if (value.isEmpty())
        value = all;
    // Some proxy variable is set, just not for this scheme. Returning a direct route instead of
    // nullopt keeps the desktop's settings from being asked.
    if (value.isEmpty())
        return ProxyRoute{};
    return parse(value, error);
}

ProxyRoute ProxyRules::fromQtProxy(const QNetworkProxy& proxy, bool https)
{
    // Starts as direct, and types that can't be used return it unchanged; fromSystem() takes that
    // as a sign to try the next proxy.
    ProxyRoute route;
    switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
        route.kind = ProxyRoute::Kind::Http;
        break;
    case QNetworkProxy::HttpCachingProxy:
        // Caching proxies take plain requests only.
        if (https)
            return route;
        route.kind = ProxyRoute::Kind::Http;
        break;
    case QNetworkProxy::Socks5Proxy:
        route.kind = ProxyRoute::Kind::Socks5;
        break;
    default:
        return route;
    }
    route.host = proxy.hostName();
    route.port = proxy.port() > 0 ? proxy.port() : kDefaultProxyPort;
    route.user = proxy.user();
    route.password = proxy.password();
    return route;
}

ProxyRoute ProxyRules::fromSystem(const QUrl& url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The desktop's first usable choice; its order is the order to try.
    for (const QNetworkProxy& proxy : proxies) {
        // An explicit "no proxy" entry ends the search, even if proxies follow it. An unusable one
        // is only skipped: for https, a caching proxy followed by a SOCKS5 one yields the SOCKS5
        // route.
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy)
            return {};
        const ProxyRoute route = fromQtProxy(proxy, usesTls(url));
        if (!route.isDirect())
            return route;
    }
    return {};
}

} // namespace platform::http
