/*
 * Turns the serial ports Qt finds into sorted list items with tooltips. EnumComPorts makes an
 * entry per port through PortEntryFor, and FillPortList sorts the entries and adds them to the
 * box. The tooltip text comes from sysfs: the path is followed through its links to a device node,
 * and the node's name leads to the USB device above it. What Qt knows is added only when sysfs
 * yields no USB description.
 */
#include "serial/port_discovery.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#include "serial/port_order.h"

namespace {

// A sysfs attribute: one line of text, trimmed; empty when missing.
QString Attribute(const QString& directory, const char* name)
{
    QFile file(directory + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

// The device node a path leads to through its links (such as the names
// under /dev/serial/by-id/), whether or not the node itself exists.
QString LinkedNode(const QString& path)
{
    QFileInfo info(path);
    // The limit of 8 hops ends a circle of links. The links are followed by hand because
    // canonicalFilePath returns an empty string when the final target does not exist.
    for (int hops = 0; hops < 8 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    return QDir::cleanPath(info.absoluteFilePath());
}

}  // namespace

QStringList UsbDescription(const QString& path, const QString& sysRoot)
{
    const QString node = LinkedNode(path);
    // /sys/class/tty/ttyUSB0/device leads to the driver's port (usb-serial)
    // or straight to the USB interface (cdc-acm); the USB device, which
    // carries idVendor, is an ancestor of either.
    const QString device =
        QFileInfo(sysRoot + QStringLiteral("/class/tty/") + QFileInfo(node).fileName() + QStringLiteral("/device"))
            .canonicalFilePath();
    // Empty when sysfs has no such terminal, or has one with no device behind it.
    if (device.isEmpty())
        return {};
    const QString devices = QFileInfo(sysRoot + QStringLiteral("/devices")).canonicalFilePath();
    QDir dir(device);
    // Looks at the starting folder and at most three ancestors, and stays below the devices
    // folder; both paths are canonical, so the prefix test holds. For a usb-serial port the climb
    // goes from ttyUSB0 to the interface 1-2:1.0 to the USB device 1-2, found at depth 2; for
    // cdc-acm it starts at the interface and ends at depth 1.
    for (int depth = 0; depth < 4 && !devices.isEmpty() && dir.absolutePath().startsWith(devices + QLatin1Char('/'));
         ++depth) {
        const QString here = dir.absolutePath();
        const QString vendor = Attribute(here, "idVendor");
        const QString product = Attribute(here, "idProduct");
        if (!vendor.isEmpty() && !product.isEmpty()) {
            QStringList lines;
            for (const char* name : {"product", "manufacturer"}) {
                const QString value = Attribute(here, name);
                if (!value.isEmpty())
                    lines << value;
            }
            const QString serial = Attribute(here, "serial");
            if (!serial.isEmpty())
                lines << QStringLiteral("serial %1").arg(serial);
            lines << QStringLiteral("USB %1:%2").arg(vendor, product);
            return lines;
        }
        if (!dir.cdUp())
            break;
    }
    return {};
}

QString PortToolTip(const QString& path, const QString& sysRoot)
{
    QStringList lines = {path};
    const QString node = LinkedNode(path);
    // Both sides are absolute and cleaned, so a plain /dev/ttyUSB0 gets no arrow line, while a
    // link to it does.
    if (node != QDir::cleanPath(QFileInfo(path).absoluteFilePath()))
        lines << QStringLiteral("→ %1").arg(node);
    lines << UsbDescription(path, sysRoot);
    return lines.join(QLatin1Char('\n'));
}

PortEntry PortEntryFor(const QSerialPortInfo& info)
{
    const QString path = info.systemLocation();
    QString toolTip = PortToolTip(path);
    if (UsbDescription(path).isEmpty()) {
        // Qt also asks udev, which knows ports that sysfs alone does not.
        if (!info.description().isEmpty())
            toolTip += QLatin1Char('\n') + info.description();
        if (!info.manufacturer().isEmpty())
            toolTip += QLatin1Char('\n') + info.manufacturer();
        // The identifiers are numbers here, so they are padded to four hex digits: 0x403 becomes
        // "0403", as sysfs writes it.
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            toolTip += QStringLiteral("\nUSB %1:%2")
                           .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                           .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    }
    return {path, toolTip};
}

int FillPortList(QComboBox* list, QList<PortEntry> entries)
{
    // The list was passed by value, so the caller's order is untouched; entries that compare equal
    // keep the order they came in.
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return PortPathLess(a.path.toStdString(), b.path.toStdString());
    });
    for (const PortEntry& entry : entries) {
        list->addItem(entry.path);
        // addItem returns no index, so the tooltip goes to the last item, the one just appended.
        if (!entry.toolTip.isEmpty())
            list->setItemData(list->count() - 1, entry.toolTip, Qt::ToolTipRole);
    }
    return 0;
}

int EnumComPorts(QComboBox* list)
{
    QList<PortEntry> entries;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        entries.append(PortEntryFor(info));
    return FillPortList(list, std::move(entries));
}
