// Exports one unrelated symbol, so that loading succeeds and every entry-point lookup fails.
#include "ZEM/Export.h"

ZEM_ENTRY int unrelatedSymbol() { return 7; }
