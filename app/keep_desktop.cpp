// The desktop's side of keeping files: they are on the disk once written.
#include "keeping.h"

void keeping_stored() {}
