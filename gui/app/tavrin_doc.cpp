/*
 * Succeeds unconditionally, so the document step never stops start-up.
 */
#include "app/tavrin_doc.h"

bool CTavrinDoc::OnNewDocument()
{
    return true;
}
