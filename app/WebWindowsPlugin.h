#pragma once
// The one entry of the web windows' plug-in, resolved by name when the first page opens.
#include <QUrl>

namespace webwindows {
using OpenWebWindowFunction = bool (*)(const QUrl& url);
inline constexpr const char* kOpenWebWindowSymbol = "kr_openWebWindow";
} // namespace webwindows
