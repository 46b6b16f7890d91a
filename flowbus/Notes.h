#pragma once
// flowbus's notes on standard error: "flowbus: TEXT", one line each. When
// standard error is the journal, each line starts with its priority ("<3>"
// error, "<4>" warning, "<6>" info) so `journalctl -p warning` shows the
// problems alone.

#include <string>

namespace flowbus {

enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// The line with its end, with the priority in front when `journal`.
std::string NoteLine(Priority priority, const std::string& text, bool journal);

// Lines written whole elsewhere (a refusal of the command line), each with
// the priority in front when `journal`; unchanged otherwise.
std::string WithPriority(Priority priority, const std::string& lines, bool journal);

}  // namespace flowbus
