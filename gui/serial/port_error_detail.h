// The detail text of a port's error box. The box's own text stays the port
// name and the words of the error code; the detail says what the system
// reported and, where a person can do something about it, what: join the
// device's group, or see which process holds the port.
#pragma once

#include <QString>
#include <QStringList>

struct ComPort;

// The reason and hint for the port's last failure, lines separated by '\n';
// empty when the port holds no failure.
QString PortErrorDetail(const ComPort& port);

// The processes that have the device at path open (through any name that
// leads to it), as "PID (NAME)", in the order of their ids; found through
// /proc, so only those whose descriptors this user may read.
QStringList PortHolders(const QString& path);
