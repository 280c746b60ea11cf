#include "view/port_list.h"

#include <QComboBox>

#include "serial/port_discovery.h"

void FillFormPortList(QComboBox* ports, const QString& preferred)
{
    EnumComPorts(ports);
    if (preferred.isEmpty())
        return;
    const int listed = ports->findText(preferred, Qt::MatchExactly);
    if (listed >= 0)
        ports->removeItem(listed);
    ports->insertItem(0, preferred);
}
