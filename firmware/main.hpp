// Entry points of the device program. On the chip main() runs them; natively
// the bench calls them: the start-up sequence once, then one pass of the
// endless loop at a time.
#pragma once

void main_startup();
void main_loop_pass();
