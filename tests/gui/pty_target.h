// The target's end of a real pseudo-terminal: the program under test opens
// the slave by its path, the test reads the requests from the master and
// writes the replies into it.
#pragma once

#include <QByteArray>
#include <QString>

class PtyTarget {
public:
    PtyTarget();
    ~PtyTarget();
    PtyTarget(const PtyTarget&) = delete;
    PtyTarget& operator=(const PtyTarget&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    QString SlavePath() const { return m_slavePath; }

    // Reads until `count` bytes have come or `timeoutMs` has passed.
    QByteArray Read(int count, int timeoutMs = 5000);
    // Bytes already waiting, without blocking.
    QByteArray ReadAvailable();
    bool Write(const QByteArray& bytes);

private:
    int m_master = -1;
    int m_slave = -1;  // held open so the master never sees a hang-up
    QString m_slavePath;
};

QByteArray Hex(const char* spaced);  // "75 43 50" -> bytes
