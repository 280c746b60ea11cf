#include "view/port_list.h"

#include <QComboBox>

// Port discovery is not wired in yet: the list starts empty, and a name can
// still be typed into it.
void FillPortList(QComboBox* ports)
{
    (void)ports;
}
