// The text of a form description compiled into the program.
#pragma once

#include <string>

namespace velkor::ui {

std::string ReadFormDescription(const char* resourcePath);

}  // namespace velkor::ui
