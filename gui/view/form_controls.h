// The main form's template: every control with its number, its text and its
// rectangle in dialog units, in template order (which is also the tab order).
#pragma once

#include <QRect>
#include <QSize>

#include <array>

enum ControlId : int {
    IDC_STATIC = -1,
    IDC_LOG = 1000,
    IDC_TASK_LIST = 1002,
    IDC_SYMBOL_LIST = 1003,
    IDC_COM_PORT = 1004,
    IDC_BAUD = 1005,
    IDC_OPEN = 1006,
    IDC_COM_LABEL = 1007,
    IDC_BAUD_LABEL = 1008,
    IDC_PARITY = 1009,
    IDC_PARITY_LABEL = 1010,
    IDC_STOPBITS = 1011,
    IDC_STOPBITS_LABEL = 1012,
};

struct FormControl {
    ControlId id;
    const char* name;  // the widget's objectName
    const char* text;
    QRect dialogUnits;  // for a combo box the height includes its drop-down list
};

inline constexpr QSize kFormSizeDialogUnits{533, 279};

inline constexpr std::array<FormControl, 13> kFormControls = {{
    {IDC_LOG, "IDC_LOG", "", QRect(177, 2, 354, 195)},
    {IDC_TASK_LIST, "IDC_TASK_LIST", "", QRect(177, 200, 354, 77)},
    {IDC_SYMBOL_LIST, "IDC_SYMBOL_LIST", "", QRect(2, 71, 172, 206)},
    {IDC_STATIC, "IDC_COM_GROUP", "com setting", QRect(2, 2, 172, 65)},
    {IDC_COM_PORT, "IDC_COM_PORT", "", QRect(37, 14, 48, 59)},
    {IDC_COM_LABEL, "IDC_COM_LABEL", "COM :", QRect(10, 17, 24, 9)},
    {IDC_BAUD_LABEL, "IDC_BAUD_LABEL", "Baud:", QRect(10, 33, 22, 9)},
    {IDC_BAUD, "IDC_BAUD", "", QRect(37, 30, 48, 82)},
    {IDC_OPEN, "IDC_OPEN", "Open", QRect(117, 47, 50, 18)},
    {IDC_PARITY, "IDC_PARITY", "", QRect(134, 14, 34, 59)},
    {IDC_PARITY_LABEL, "IDC_PARITY_LABEL", "Checksum :", QRect(92, 17, 40, 9)},
    {IDC_STOPBITS, "IDC_STOPBITS", "", QRect(134, 30, 34, 59)},
    {IDC_STOPBITS_LABEL, "IDC_STOPBITS_LABEL", "Stopbit  :", QRect(92, 33, 40, 9)},
}};

// The entry named `name`; the first entry when there is none.
const FormControl& FormControlNamed(const char* name);
