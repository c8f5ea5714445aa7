#include "model/NLEventParser.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::function<std::shared_ptr<NLEventParser>()> g_provider;
} // namespace

std::shared_ptr<NLEventParser> NLEventParser::currentLanguageParser()
{
    std::function<std::shared_ptr<NLEventParser>()> provider;
    {
        std::lock_guard lock(g_mutex);
        provider = g_provider;
    }
    return provider ? provider() : nullptr;
}

void NLEventParser::setCurrentLanguageParserProvider(std::function<std::shared_ptr<NLEventParser>()> provider)
{
    std::lock_guard lock(g_mutex);
    g_provider = std::move(provider);
}
