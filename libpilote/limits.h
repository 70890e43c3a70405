// What the firmware says of its recordings (RV), asked once for each handle.
#pragma once

#include "libpilote/handle.h"

// PILOTE_NO_RECORDING (naming pilote-diag --flash) for a firmware that has
// none, within RECORDING_VERSION_MS.
pilote_status recording_limits(pilote_board& board);
