#include "flowbus/Notes.h"

namespace flowbus {
namespace {

std::string Prefix(Priority priority) { return "<" + std::to_string(static_cast<int>(priority)) + ">"; }

}  // namespace

std::string NoteLine(Priority priority, const std::string& text, bool journal) {
  return (journal ? Prefix(priority) : std::string()) + "flowbus: " + text + "\n";
}

std::string WithPriority(Priority priority, const std::string& lines, bool journal) {
  if (!journal) return lines;
  // The journal takes each line as an entry of its own, each reading its own prefix.
  std::string marked;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    const std::size_t next = end == std::string::npos ? lines.size() : end + 1;
    marked += Prefix(priority) + lines.substr(at, next - at);
    at = next;
  }
  return marked;
}

}  // namespace flowbus
