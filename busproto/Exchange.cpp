#include "busproto/Exchange.h"

#include <algorithm>
#include <iterator>

#include "busproto/Frame.h"

namespace busproto {
namespace {

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// The checksum fields of the request.
void FormChecksum(ExchangeState& s, std::int32_t data) {
  s.FCrc = FrameCrc(kRequestByte5, LowByte(data), LowByte(s.FRegister), kRequestByte2, kFunction,
                    LowByte(s.FAddress));
  s.FCrcLow = s.FCrc & 0xFF;
  s.FCrcHigh = s.FCrc >> 8;
}

// Eight PutChar calls, each followed by its pause; returns the request.
Frame SendRequest(const ExchangeState& s, std::int32_t data, BusLink& link, Sleeper& sleeper,
                  const ExchangeTiming& timing) {
  const Frame request{LowByte(s.FAddress), kFunction,     kRequestByte2,       LowByte(s.FRegister),
                      LowByte(data),       kRequestByte5, LowByte(s.FCrcHigh), LowByte(s.FCrcLow)};
  for (std::size_t i = 0; i < request.size(); ++i) {
    link.PutChar(static_cast<char>(request[i]));
    sleeper.Sleep(i + 1 < request.size() ? timing.pauseAfterBytes1To7Ms : timing.pauseAfterByte8Ms);
  }
  return request;
}

// Every failed test sets FBadAnswer; FCrc ends up as the answer's checksum.
void Validate(ExchangeState& s, const ExchangeTiming& timing) {
  if (timing.clearBadAnswerFirst) s.FBadAnswer = 0;
  Frame answer;
  std::copy(std::begin(s.FAnswer), std::end(s.FAnswer), answer.begin());
  s.FCrc = FrameCrcOf(answer);
  if (ResponseFaults(answer, s.FAddress, timing.testAddress) != 0) s.FBadAnswer = 1;
}

}  // namespace

ExchangeTrace BusExchange(ExchangeState& state, BusLink& link, Sleeper& sleeper, const ExchangeTiming& timing,
                          std::int32_t data, const ExchangeHooks& hooks) {
  ExchangeTrace trace;
  trace.waitingAtStart = link.BytesWaiting();
  link.FlushInBuffer();
  std::fill(std::begin(state.FAnswer), std::end(state.FAnswer), std::uint8_t{0});
  link.SetRTS(true);
  sleeper.Sleep(timing.preSendMs);

  if (hooks.formRequest) data = hooks.formRequest(state);
  FormChecksum(state, data);
  // A late answer to the request before lands in the pre-send sleep; frames
  // carry no register, so taken as this answer it would be read as a wrong value.
  trace.arrivedBeforeRequest = link.BytesWaiting();
  if (trace.arrivedBeforeRequest > 0) link.FlushInBuffer();
  trace.request = SendRequest(state, data, link, sleeper, timing);
  link.SetRTS(false);  // straight after the last pause: nothing waits for the output to drain
  sleeper.Sleep(timing.answerWaitMs);

  // Bytes that never arrived stay 0x00; bytes beyond the eighth wait for the next flush.
  trace.received = link.GetBlock(reinterpret_cast<char*>(state.FAnswer), sizeof state.FAnswer);
  if (hooks.rawAnswer) hooks.rawAnswer(state);
  Validate(state, timing);
  if (hooks.handleResult) hooks.handleResult(state);
  link.SetRTS(false);
  return trace;
}

}  // namespace busproto
