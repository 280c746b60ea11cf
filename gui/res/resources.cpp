/*
 * Registers the pictures with Qt; start-up does this before naming an icon.
 */
#include "res/resources.h"

#include <QtCore/qglobal.h>

static void InitResource()
{
    Q_INIT_RESOURCE(tavrin);
}

void InitTavrinResources()
{
    InitResource();
}
