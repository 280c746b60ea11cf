// Fills the form's port list with the machine's serial devices, by path,
// in the order of port_order.h; the first item is the one an Open uses by
// default. Each item's tooltip (Qt::ToolTipRole) tells which device it is:
// its full path, and for a USB adapter what the adapter says of itself.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QSerialPortInfo;

struct PortEntry {
    QString path;     // e.g. /dev/ttyUSB0: what ComPort::Open is given
    QString toolTip;  // empty when nothing is known
};

// What sysfs tells of the USB device behind the terminal at path (a device
// node such as /dev/ttyUSB0, or a link to one such as /dev/serial/by-id/...):
// its product, maker, serial number and "USB VVVV:PPPP", one per entry, for
// what is known. Empty when the terminal is not on USB. sysRoot is where
// sysfs is mounted.
QStringList UsbDescription(const QString& path, const QString& sysRoot = QStringLiteral("/sys"));

// The tooltip of a port: the full path, "→ /dev/ttyUSB0" when the path is a
// link to another device node, then the USB description, one per line.
QString PortToolTip(const QString& path, const QString& sysRoot = QStringLiteral("/sys"));

// The entry for a port Qt found: its path, and PortToolTip with the driver's
// description where sysfs has no USB device to tell of.
PortEntry PortEntryFor(const QSerialPortInfo& info);

// Appends the entries to list in port order. Returns 0.
int FillPortList(QComboBox* list, QList<PortEntry> entries);

// Called once, into the empty list, when the form is first shown. Devices
// that appear later are not added. Returns 0 in every case.
int EnumComPorts(QComboBox* list);
