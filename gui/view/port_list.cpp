/*
 * Fills the port combo box and keeps its tooltip in step with what it shows. The pop-up is
 * measured by PortPopupWidth after the preferred port is in place, since the width depends on the
 * final entries. The combo's maxVisibleItems must be set beforehand, as it decides whether a
 * scroll bar is counted.
 */
#include "view/port_list.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

#include "serial/port_discovery.h"

int PortPopupWidth(const QComboBox& ports)
{
    const QAbstractItemView* view = ports.view();
    int widest = 0;
    for (int i = 0; i < ports.count(); ++i)
        widest = std::max(widest, view->fontMetrics().horizontalAdvance(ports.itemText(i)));
    // The item's own margins, the list's frame and a scroll bar that appears
    // when there are more entries than rows.
    const int margins = 2 * ports.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 8;
    const int frame = 2 * view->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, view);
    const int bar = ports.count() > ports.maxVisibleItems()
                        ? view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view)
                        : 0;
    return widest + margins + frame + bar;
}

void FillFormPortList(QComboBox* ports, const QString& preferred)
{
    EnumComPorts(ports);
    if (!preferred.isEmpty()) {
        // A preferred port that was also discovered is taken out first, so it appears once, at
        // index 0.
        const int listed = ports->findText(preferred, Qt::MatchExactly);
        if (listed >= 0)
            ports->removeItem(listed);
        ports->insertItem(0, preferred);
        ports->setItemData(0, PortToolTip(preferred), Qt::ToolTipRole);
    }
    // Wider than the control where the paths need it; never narrower.
    ports->view()->setMinimumWidth(PortPopupWidth(*ports));
    ports->view()->setTextElideMode(Qt::ElideNone);
    // Text typed into an editable box can differ from the entry at currentIndex; the tooltip is
    // then cleared rather than left describing another port.
    const auto showEntryTip = [ports] {
        const int at = ports->currentIndex();
        ports->setToolTip(at >= 0 && ports->currentText() == ports->itemText(at)
                              ? ports->itemData(at, Qt::ToolTipRole).toString()
                              : QString());
    };
    QObject::connect(ports, &QComboBox::currentIndexChanged, ports, showEntryTip);
    QObject::connect(ports, &QComboBox::editTextChanged, ports, showEntryTip);
    // The entries were added before the signals were connected, so the first tooltip needs a
    // direct call.
    showEntryTip();
}
