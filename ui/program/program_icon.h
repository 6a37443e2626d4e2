// The program's own picture: its windows' icon and the one the desktop
// shows in its task bar and menus.
#pragma once

#include <QIcon>

namespace zelvo {

// The desktop theme's "zelvo-video-recovery" icon when one is installed,
// else the picture built into the program.
QIcon ProgramIcon();

}  // namespace zelvo
