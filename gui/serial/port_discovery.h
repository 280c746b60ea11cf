// Fills the form's port list with the machine's serial devices, by path,
// in the order of port_order.h; the first item is the one an Open uses by
// default. Each item's tooltip (Qt::ToolTipRole) tells which device it is:
// the driver's description, the maker and the USB ids where known.
#pragma once

#include <QList>
#include <QString>

class QComboBox;
class QSerialPortInfo;

struct PortEntry {
    QString path;     // e.g. /dev/ttyUSB0: what ComPort::Open is given
    QString toolTip;  // empty when nothing is known
};

// "FT232R USB UART", "FTDI", "USB 0403:6001", one per line, for what is known.
PortEntry PortEntryFor(const QSerialPortInfo& info);

// Appends the entries to list in port order. Returns 0.
int FillPortList(QComboBox* list, QList<PortEntry> entries);

// Called once, into the empty list, when the form is first shown. Devices
// that appear later are not added. Returns 0 in every case.
int EnumComPorts(QComboBox* list);
