#include "log/log_message.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "view/tavrin_view.h"

static_assert(LOG_TEXT_MAX == 1003);

// A text cut at the buffer's end may end inside a UTF-8 sequence (a long
// non-ASCII symbol name); drop that partial character rather than show it as
// a replacement mark.
static size_t WholeUtf8Prefix(const char* text, size_t length)
{
    size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && length - start < 3)
        --start;
    if (start == 0)
        return length;
    const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return (start - 1) + need > length ? start - 1 : length;
}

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
    size_t kept = std::strlen(text);
    if (length > LOG_TEXT_MAX)
        kept = WholeUtf8Prefix(text, kept);
    g_pView->m_log.AppendRun(colour, QString::fromUtf8(text, static_cast<qsizetype>(kept)));
}

void LogConsoleWatch::Append(uint32_t colour, const char* text)
{
    LogMessage(colour, "%s", text);
}
