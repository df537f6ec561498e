/*
 * Runs gsf_init at most once, even when several threads call at once.
 */
#include "office/gsfinit.h"

#include <gsf/gsf-utils.h>

#include <mutex>

void EnsureGsfInitialised()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });
}
