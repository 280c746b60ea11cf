/*
 * Looks up a template entry by name, scanning kFormControls from the front.
 */
#include "view/form_controls.h"

#include <cstring>

const FormControl& FormControlNamed(const char* name)
{
    for (const FormControl& control : kFormControls)
        if (std::strcmp(control.name, name) == 0)
            return control;
    return kFormControls[0];
}
