// The Qt tests' side of a PtyPair: bytes as QByteArray, paths as QString.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

#include "frames.h"
#include "pty_pair.h"

inline QByteArray ToQByteArray(const std::vector<uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline std::vector<uint8_t> ToBytes(const QByteArray& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline QString SlavePath(const PtyPair& pty)
{
    return QString::fromLocal8Bit(pty.path.c_str());
}

// Reads from the target's end until count bytes have come or timeoutMs has
// passed.
inline QByteArray ReadBytes(const PtyPair& pty, int count, int timeoutMs = 5000)
{
    return ToQByteArray(ReadFor(pty.master, static_cast<size_t>(count), std::chrono::milliseconds(timeoutMs)));
}

inline QByteArray ReadAvailableBytes(const PtyPair& pty)
{
    return ToQByteArray(ReadAvailable(pty.master));
}

inline bool WriteBytes(const PtyPair& pty, const QByteArray& bytes)
{
    return WriteAll(pty.master, reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

// "75 43 50" -> the three bytes.
inline QByteArray Hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

// A frame around payload (see Framed).
inline QByteArray FramedBytes(const QByteArray& payload)
{
    return ToQByteArray(Framed(ToBytes(payload)));
}

// The payload of a read-memory reply carrying data (see ReadReplyPayload).
inline QByteArray ReadReplyPayloadBytes(const QByteArray& data)
{
    return ToQByteArray(ReadReplyPayload(ToBytes(data)));
}

// Before its first request after an open, the connection sends a barrier:
// a read whose reply shows that nothing older is still on its way. This
// reads that request and answers it with zero bytes of the size it asks
// for, so that the request behind it goes out. Returns the barrier's
// request, or an empty array when none came or it is not a read.
inline QByteArray AnswerBarrier(const PtyPair& pty, int timeoutMs = 5000)
{
    const QByteArray request = ReadBytes(pty, 18, timeoutMs);
    if (request.size() != 18 || request[8] != 0x02 || request[9] != 0x00)
        return {};
    const int size = static_cast<uint8_t>(request[10]) | static_cast<uint8_t>(request[11]) << 8;
    if (!WriteBytes(pty, FramedBytes(ReadReplyPayloadBytes(QByteArray(size, '\0')))))
        return {};
    return request;
}
