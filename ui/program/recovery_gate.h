// The check made before every recovery: the maker's kill switch.
#pragma once

#include <QWidget>

namespace zelvo {

// Exit status of a program that refused to recover because of the kill switch.
inline constexpr int kExitRecoveryRefused = 3;

// True when the recovery may go on. Otherwise tells the user, asks the event
// loop to end with kExitRecoveryRefused (the normal shutdown follows) and
// returns false.
bool ConfirmRecoveryAllowed(QWidget* owner);

class CWebLinks;
// The same against the given links rather than the process-wide ones.
bool ConfirmRecoveryAllowed(QWidget* owner, CWebLinks& links);

}  // namespace zelvo
