#include "ui/program/program_icon.h"

// Resources of a static library are registered by hand, outside any namespace.
static void InitProgramResource() { Q_INIT_RESOURCE(program); }

namespace zelvo {

QIcon ProgramIcon() {
  InitProgramResource();
  return QIcon::fromTheme(QStringLiteral("zelvo-video-recovery"),
                          QIcon(QStringLiteral(":/program/zelvo-video-recovery.svg")));
}

}  // namespace zelvo
