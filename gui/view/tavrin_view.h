// The main form view and the hub of the tool: it holds every control of the
// form and all state of the running tool, and handles the commands that do
// something. There is one; g_pView reaches it from code without a view at
// hand (the log's LogMessage).
#pragma once

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTableView>

#include "log/vo_rich_edit.h"
#include "view/dialog_units.h"
#include "view/form_controls.h"

class CMainFrame;

class CTavrinView : public QScrollArea {
    Q_OBJECT
public:
    explicit CTavrinView(CMainFrame* frame);
    ~CTavrinView() override;

    // The form's start-up, once, before the frame is first shown: the frame
    // shrunk to the form, the log set up with its build line, the lists'
    // columns and styles, and the line-setting lists filled and preset.
    void OnInitialUpdate();

    // Takes the commands the view handles; false for any other.
    bool OnCommand(int command);
    void OnFileNew();
    void OnFileSave();

    QWidget* Control(ControlId id) const;
    QSize FormSize() const { return m_form.size(); }

    // The form window, in the scroll area; the controls are its children.
    QWidget m_form;

    CVoRichEdit m_log;
    QTableView m_taskList;
    QTableView m_symbolList;
    QComboBox m_cbPort;
    QComboBox m_cbBaud;
    QComboBox m_cbParity;
    QComboBox m_cbStopBits;

private:
    void CreateControls();
    void ResizeParentToFit();

    CMainFrame* m_frame;
    DialogBaseUnits m_baseUnits;
    QGroupBox m_comGroup;
    QLabel m_comLabel;
    QLabel m_baudLabel;
    QLabel m_parityLabel;
    QLabel m_stopBitsLabel;
    QPushButton m_open;
    QStandardItemModel m_taskRows;
    QStandardItemModel m_symbolRows;
};

extern CTavrinView* g_pView;
