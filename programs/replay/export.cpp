// skerrow-replay export (to come).
#include "tool.h"

int run_export(const ExportOptions&) { return EXIT_BAD_INPUT; }
