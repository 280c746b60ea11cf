// Fills the port list once at start-up, before its first entry is selected:
// the discovered ports, and a port named on the command line on top. The
// control keeps the form's size; its pop-up list is made as wide as its
// longest entry, and every entry's tooltip gives the port's full path, and
// for a USB adapter what it is. The closed control's own tooltip is that of
// the entry it shows.
#pragma once

class QComboBox;
class QString;

void FillFormPortList(QComboBox* ports, const QString& preferred);

// The width the pop-up list needs to show every entry whole, in pixels.
int PortPopupWidth(const QComboBox& ports);
