#include "driver/secure_object_step.h"

void RunSecureObjectStep() {}
