/*
 * Builds a modal, fixed-size box entirely in its constructor. Positions are written in dialog
 * units and turned into pixels through one set of base units, read before the first control is
 * placed. The controls are children of the dialog, which deletes them with itself, and OK closes
 * it through accept().
 */
#include "app/about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "view/dialog_units.h"

const char kAboutNotice[] = "(C) 2025 Tavrin developers";

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QStringLiteral("About Tavrin"));
    // CustomizeWindowHint turns off the default title-bar hints, so just the parts named here are
    // asked for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setModal(true);
    setFont(FormFont());
    const DialogBaseUnits base = FormBaseUnits();
    auto place = [base](QWidget* control, QRect dialogUnits) {
        control->setGeometry(DialogUnitsToPixels(dialogUnits, base));
    };

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/tavrin-32.png")).pixmap(32, 32));
    // A static icon sizes itself to the picture, from its template position.
    const QRect iconRect = DialogUnitsToPixels(QRect(11, 17, 20, 20), base);
    icon->setGeometry(QRect(iconRect.topLeft(), QSize(32, 32)));

    auto* name = new QLabel(QStringLiteral("Tavrin 1.0"), this);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    place(name, QRect(40, 10, 119, 8));

    auto* notice = new QLabel(QString::fromUtf8(kAboutNotice), this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setTextFormat(Qt::PlainText);
    place(notice, QRect(40, 25, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    place(ok, QRect(178, 7, 50, 16));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The origin is 0,0, so only the converted width and height matter here.
    setFixedSize(DialogUnitsToPixels(QRect(0, 0, 235, 55), base).size());
}
