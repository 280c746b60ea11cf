#include "serial/port_discovery.h"

#include <QComboBox>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

#include "serial/port_order.h"

PortEntry PortEntryFor(const QSerialPortInfo& info)
{
    QStringList lines;
    if (!info.description().isEmpty())
        lines << info.description();
    if (!info.manufacturer().isEmpty())
        lines << info.manufacturer();
    if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        lines << QStringLiteral("USB %1:%2")
                     .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                     .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    return {info.systemLocation(), lines.join(QLatin1Char('\n'))};
}

int FillPortList(QComboBox* list, QList<PortEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return PortPathLess(a.path.toStdString(), b.path.toStdString());
    });
    for (const PortEntry& entry : entries) {
        list->addItem(entry.path);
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
