#pragma once

// The secure object demonstration with its guard; returns when it has written its text.
void RunSecureObjectStep();
