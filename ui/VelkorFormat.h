#pragma once

namespace velkor::ui {

// The program's entry routine: application set-up, the two forms, the message loop. Always 0.
int VelkorFormatMain();

}  // namespace velkor::ui
