#pragma once
// Reads the capabilities of the current GL context.
#include "players/model3d/render_device.h"

namespace model3d {

// False when no context is current.
bool QueryGlCaps(DeviceCaps& caps);

}  // namespace model3d
