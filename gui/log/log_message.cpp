#include "log/log_message.h"

#include <cstdarg>
#include <cstdio>

#include "view/tavrin_view.h"

static_assert(LOG_TEXT_MAX == 1003);

void LogMessage(uint32_t colour, const char* format, ...)
{
    if (!g_pView)
        return;
    char text[LOG_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0)
        text[0] = '\0';
    g_pView->m_log.AppendRun(colour, QString::fromUtf8(text));
}

void LogConsoleWatch::Append(uint32_t colour, const char* text)
{
    LogMessage(colour, "%s", text);
}
