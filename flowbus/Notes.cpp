#include "flowbus/Notes.h"

namespace flowbus {

std::string NoteLine(Priority priority, const std::string& text, bool journal) {
  std::string line;
  if (journal) line = "<" + std::to_string(static_cast<int>(priority)) + ">";
  return line + "flowbus: " + text + "\n";
}

}  // namespace flowbus
