#pragma once

namespace zelvo::ui {

// Whether windows can have see-through parts: true on a composited X
// server, on Wayland and when drawing off screen; false on a bare X server.
bool CompositingActive();

}  // namespace zelvo::ui
