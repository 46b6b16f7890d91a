// flowbus search: each address of the range probed, the answering ones written.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "flowbus/Arguments.h"
#include "flowbus/Commands.h"
#include "flowbus/commands/Shared.h"

namespace flowbus {
namespace {

using commands::OpenPort;
using commands::Operations;
using commands::Stopped;

using std::chrono::milliseconds;

constexpr milliseconds kProbeTime{665};  // the search timing's sum of waits

// Progress of a search on standard error: a bar on a terminal, else a line
// per address.
class SearchProgress {
 public:
  SearchProgress(Context& context, int first, int last) : c_(context), first_(first), last_(last) {}

  void Before(int address, int found) {
    if (c_.quiet || !c_.errIsTerminal) return;
    constexpr int kWidth = 30;
    const int done = (address - first_) * kWidth / (last_ - first_ + 1);
    c_.err << "\r[" << std::string(static_cast<std::size_t>(done), '#')
           << std::string(static_cast<std::size_t>(kWidth - done), '.') << "] address " << address
           << "  found " << found << "  " << Left(address) << " left \x1b[K" << std::flush;
  }
  void After(int address, bool answered, int found) {
    if (c_.quiet) return;
    if (c_.errIsTerminal) {
      if (answered) c_.err << "\r\x1b[K" << std::flush;  // the address goes to a line of its own
      return;
    }
    c_.err << "address " << address << (answered ? ": answers" : ": no answer") << "; found " << found << ", "
           << Left(address + 1) << " left\n";
  }
  void Done() {
    if (!c_.quiet && c_.errIsTerminal) c_.err << "\r\x1b[K" << std::flush;
  }

 private:
  std::string Left(int nextAddress) const {
    const auto left = kProbeTime * (last_ + 1 - nextAddress);
    return DurationText(std::chrono::duration_cast<std::chrono::seconds>(left));
  }

  Context& c_;
  int first_, last_;
};

// Said even when quiet: a meter hidden behind another one at its address is
// what a search is run to find.
void WarnOfSharedAddress(Context& context, int address) {
  context.err << (context.errIsTerminal ? "\r\x1b[K" : "") << "address " << address
              << ": answers garbled with the address and function intact: two meters may share it; "
                 "connect them one at a time and give each an address of its own (flowbus set-address)\n"
              << std::flush;
}

}  // namespace

int RunSearch(Context& context, const SearchOptions& options) {
  OpenPort port(context);
  if (!port.IsOpen()) return port.Refused();
  auto ops = Operations(context);
  auto writer = MakeAddressWriter(options.format, context.out);
  SearchProgress progress(context, options.first, options.last);
  int found = 0;
  try {
    for (int address = options.first; address <= options.last; ++address) {
      progress.Before(address, found);
      const bool answered = ops.Probe(address);
      if (answered) ++found;
      progress.After(address, answered, found);
      if (answered) writer->Write(static_cast<std::uint8_t>(address));
      if (ops.LastAnswerGarbledWithHead()) WarnOfSharedAddress(context, address);
    }
  } catch (const busops::Stopped&) {
    progress.Done();
    return Stopped(context);
  }
  progress.Done();
  if (!context.quiet) context.err << "found " << found << (found == 1 ? " meter\n" : " meters\n");
  return found > 0 ? kExitOk : kExitSomeFailed;
}

}  // namespace flowbus
