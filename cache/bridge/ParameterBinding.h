#pragma once

#include "host/dispatch/Json.h"

#include <sqlite3.h>

namespace varnholt {

// Binds the elements of the JSON array `values` to the parameters of
// `statement`: `$N` and `?N` take element N (from 1), a bare `?` the element
// after the last one a bare `?` took. When an element is missing, that
// parameter and all after it stay unbound (NULL). Named parameters and
// parameter 0 throw SqlFailure before anything is bound.
// null is bound as NULL, a string as TEXT, a number as REAL, true/false as
// the TEXT "true"/"false", an array or object as its compact JSON TEXT.
// Strings are bound in place, not copied: `values` must outlive the
// bindings (clear them, or finalise the statement, before it goes).
void bind_parameters(sqlite3_stmt* statement, const Json& values);

} // namespace varnholt
