// Fills the port list once at start-up, before its first entry is selected.
#pragma once

class QComboBox;

void FillPortList(QComboBox* ports);
