// The font configuration, loaded before the toolkit's first window.
#pragma once

// Loads the system's font configuration in the calling thread, once per
// process; nothing when the font library is not installed.
void load_font_configuration();
