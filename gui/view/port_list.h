// Fills the port list once at start-up, before its first entry is selected:
// the discovered ports, and a port named on the command line on top.
#pragma once

class QComboBox;
class QString;

void FillFormPortList(QComboBox* ports, const QString& preferred);
