// Any bytes as a watch session's JSON: whatever is read stays within the
// window's bounds (rows, samples a row, memory, rates, formats, line
// settings, plot range), and what is read writes back and reads again to
// the same session without a single note.
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "watch/sample_budget.h"
#include "watch/sample_ring.h"
#include "watch/watch_session.h"

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), &error);
    if (!document.isObject())
        return 0;
    WatchSession session;
    WatchSessionFromJson(document.object(), &session);

    Require(static_cast<int>(session.items.size()) <= kMaxWatchRows);
    Require(session.bufferSamples >= 1 && session.bufferSamples <= static_cast<int64_t>(SampleRing::kMaxCapacity));
    Require(session.memoryLimitMiB >= 1 &&
            session.memoryLimitMiB <= static_cast<int64_t>(SampleBudget::kDefaultBytes >> 20));
    Require(session.baud >= 1 && session.baud <= 100000000);
    Require(QStringList({"none", "odd", "even"}).contains(session.parity));
    Require(QStringList({"1", "1.5", "2"}).contains(session.stopBits));
    Require(session.plotWindowS >= 1 && session.plotWindowS <= 3600);
    Require(std::isfinite(session.plotYLo) && std::isfinite(session.plotYHi) && session.plotYLo < session.plotYHi);
    for (const WatchSessionItem& item : session.items) {
        Require(!item.path.isEmpty());
        Require(WatchFormatNames().contains(item.format));
        Require(item.rateHz > 0 && item.rateHz <= 100000);
        Require(item.colour.isEmpty() || (item.colour.size() == 7 && item.colour.startsWith('#')));
    }

    WatchSession again;
    const QStringList notes = WatchSessionFromJson(WatchSessionToJson(session), &again);
    Require(notes.isEmpty());
    Require(again == session);
    return 0;
}
