/*
 * Forwards each link call unchanged to the wrapped TCommPort, with OpenError taken from the port's
 * LastOpenError; none of these calls keeps state or checks anything itself.
 */
#include "busproto/CommPortLink.h"

namespace busproto {

void CommPortLink::FlushInBuffer() { port_.FlushInBuffer(); }
void CommPortLink::SetRTS(bool on) { port_.SetRTS(on); }
void CommPortLink::PutChar(char c) { port_.PutChar(c); }
unsigned long CommPortLink::GetBlock(char* destination, unsigned long count) {
  return port_.GetBlock(destination, count);
}
void CommPortLink::SetComNumber(int number) { port_.SetComNumber(number); }
void CommPortLink::SetOpen(bool open) { port_.SetOpen(open); }
bool CommPortLink::Open() const { return port_.Open(); }
std::uint32_t CommPortLink::OpenError() const { return port_.LastOpenError(); }

}  // namespace busproto
