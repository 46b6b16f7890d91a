// One million valid answers, each damaged at random, through BusExchange on
// the simulated line: how many does the exchange accept although their data
// are not what the meter sent, against what the 16-bit checksum lets through
// in theory.
//
// The theory. The exchange first tests the fixed bytes (address, 03, 01, 00),
// which stop most structural damage. What gets past them reaches the CRC-16
// (poly 0x8005), a linear code: an error pattern E is accepted exactly when
// E is itself a code word (CRC of E's bytes 0..5 equals E's bytes 6,7). It
// always catches an odd number of flipped bits (the polynomial has the
// factor x + 1), two flipped bits, and any damage within 16 consecutive bits.
// - Flipping w random bits: accepted with probability A_w / C(64, w), where
//   A_w counts the code words of weight w inside the 32 bits the fixed-byte
//   tests leave open (data and checksum bytes), found by enumeration below.
// - Any other damage that reaches the checksum: a random 16-bit match,
//   probability 2^-16.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "busproto/Exchange.h"
#include "busproto/Frame.h"
#include "testing/RecordingSleeper.h"
#include "testing/SimulatedBus.h"

namespace reliability {
namespace {

using busproto::Frame;
using Bytes = std::vector<std::uint8_t>;

enum Kind { kBitFlips, kDroppedByte, kInsertedByte, kSwappedBytes, kTruncated, kOtherAddress, kKinds };
constexpr const char* kKindNames[kKinds] = {"bit flips",     "dropped byte", "inserted byte",
                                            "swapped bytes", "truncated",    "other address"};
constexpr int kMaxFlips = 4;

// A_w for every weight w: the error patterns inside the open bits that the CRC
// accepts. The code is linear, so for each of the 65536 changes of the two
// data bytes exactly one change of the checksum bytes makes a code word.
std::array<double, 33> CodeWordsInOpenBits() {
  std::array<double, 33> count{};
  for (unsigned data = 1; data < 0x10000; ++data) {
    Frame e{};
    e[3] = static_cast<std::uint8_t>(data >> 8);
    e[4] = static_cast<std::uint8_t>(data);
    const auto crc = static_cast<unsigned>(busproto::FrameCrcOf(e));
    ++count[std::popcount(data) + std::popcount(crc)];
  }
  return count;
}

double Choose(int n, int k) {
  double c = 1;
  for (int i = 0; i < k; ++i) c = c * (n - i) / (i + 1);
  return c;
}

// Damage that the CRC catches whatever the data: odd weight, two bits, or within 16 bits.
bool AlwaysDetected(const Frame& error) {
  int weight = 0, first = -1, last = -1;
  for (int bit = 0; bit < 64; ++bit) {
    if (((error[bit / 8] >> (7 - bit % 8)) & 1) == 0) continue;
    ++weight;
    if (first < 0) first = bit;
    last = bit;
  }
  return weight % 2 == 1 || weight == 2 || last - first < 16;
}

struct Trial {
  Kind kind;
  int flips = 0;
  Bytes bytes;  // what goes on the line
};

Trial Corrupt(const Frame& sent, std::mt19937& random) {
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Trial t{static_cast<Kind>(below(kKinds)), 0, Bytes(sent.begin(), sent.end())};
  switch (t.kind) {
    case kBitFlips: {
      t.flips = 1 + below(kMaxFlips);
      std::vector<int> bits;
      while (static_cast<int>(bits.size()) < t.flips) {
        const int bit = below(64);
        if (std::find(bits.begin(), bits.end(), bit) == bits.end()) bits.push_back(bit);
      }
      for (int bit : bits) t.bytes[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      break;
    }
    case kDroppedByte:
      t.bytes.erase(t.bytes.begin() + below(8));
      break;
    case kInsertedByte:
      t.bytes.insert(t.bytes.begin() + below(9), static_cast<std::uint8_t>(random()));
      break;
    case kSwappedBytes: {
      const int i = below(7);
      std::swap(t.bytes[i], t.bytes[i + 1]);
      break;
    }
    case kTruncated:
      t.bytes.resize(below(8));
      break;
    default: {
      const auto other = static_cast<std::uint8_t>(sent[0] + 1 + below(255));
      const Frame f = busproto::BuildResponse(other, sent[3], sent[4]);
      t.bytes.assign(f.begin(), f.end());
    }
  }
  return t;
}

struct Tally {
  long trials = 0;
  long reachedChecksum = 0;  // passed the fixed-byte tests with bytes changed
  long alwaysDetected = 0;   // of those, damage the CRC catches whatever the data
  long wrongAccepted = 0;
  long wrongAcceptedOfAlwaysDetected = 0;
  double expected = 0;  // wrong acceptances in theory
};

// Runs exchanges as a search would, each answered by the damaged bytes.
class DamagedAnswers {
 public:
  // The answer bytes the exchange took for a request to `address`.
  Frame Exchange(std::uint8_t address, const Bytes& onTheLine) {
    if (++exchanges_ % 2000 == 1) Renew();  // keeps the recorded history of the line small
    state_.FAddress = address;
    state_.FRegister = busproto::kProbeRegister;
    // The answer starts 20 ms after the request's last pause, with RTS off.
    const auto& t = busproto::kSearchTiming;
    const std::chrono::milliseconds answerAt(t.preSendMs + 7 * t.pauseAfterBytes1To7Ms + t.pauseAfterByte8Ms +
                                             20);
    bus_->InjectFromDevice(onTheLine, sleeper_->Clock().Now() + answerAt);
    busproto::BusExchange(state_, *bus_, *sleeper_, t);
    accepted_ = state_.FBadAnswer == 0;
    Frame answer;
    std::copy(std::begin(state_.FAnswer), std::end(state_.FAnswer), answer.begin());
    return answer;
  }
  bool Accepted() const { return accepted_; }

 private:
  void Renew() {
    bus_.reset();
    sleeper_ = std::make_unique<busproto::RecordingSleeper>();
    bus_ = std::make_unique<meter::SimulatedBus>(sleeper_->Clock());
    bus_->SetComNumber(1);
    bus_->SetOpen(true);
  }

  std::unique_ptr<busproto::RecordingSleeper> sleeper_;
  std::unique_ptr<meter::SimulatedBus> bus_;
  busproto::ExchangeState state_;
  long exchanges_ = 0;
  bool accepted_ = false;
};

TEST(WrongAcceptance, OneMillionDamagedAnswersMatchTheChecksumTheory) {
  constexpr long kTrials = 1'000'000;
  const auto codeWords = CodeWordsInOpenBits();
  for (int w : {1, 2, 3}) EXPECT_EQ(codeWords[w], 0) << w << " flipped bits are always caught";
  std::printf("code words of 4 bits in the data and checksum bytes: %.0f of %.0f patterns\n", codeWords[4],
              Choose(32, 4));

  std::mt19937 random(20261212);
  DamagedAnswers line;
  std::array<Tally, kKinds> tally{};
  for (long i = 0; i < kTrials; ++i) {
    const auto address = static_cast<std::uint8_t>(random());
    const Frame sent = busproto::BuildResponse(address, static_cast<std::uint8_t>(random()),
                                               static_cast<std::uint8_t>(random()));
    const Trial trial = Corrupt(sent, random);
    const Frame answer = line.Exchange(address, trial.bytes);

    Tally& t = tally[trial.kind];
    ++t.trials;
    Frame error;
    for (std::size_t k = 0; k < error.size(); ++k) error[k] = answer[k] ^ sent[k];
    const bool changed = error != Frame{};
    const unsigned faults = busproto::ResponseFaults(answer, address, true);
    const bool reached = changed && (faults & ~unsigned{busproto::kBadChecksum}) == 0;
    const bool caught = AlwaysDetected(error);
    const bool wrong = changed && line.Accepted();
    if (reached) ++t.reachedChecksum;
    if (reached && caught) ++t.alwaysDetected;
    if (wrong) ++t.wrongAccepted;
    if (wrong && caught) ++t.wrongAcceptedOfAlwaysDetected;
    if (trial.kind == kBitFlips) {
      t.expected += codeWords[trial.flips] / Choose(64, trial.flips);
    } else if (reached && !caught) {
      t.expected += 1.0 / 65536;
    }
  }

  std::printf("%-14s %9s %9s %9s %9s %9s\n", "damage", "answers", "reach CRC", "caught", "accepted",
              "theory");
  Tally all;
  for (int k = 0; k < kKinds; ++k) {
    const Tally& t = tally[k];
    std::printf("%-14s %9ld %9ld %9ld %9ld %9.2f\n", kKindNames[k], t.trials, t.reachedChecksum,
                t.alwaysDetected, t.wrongAccepted, t.expected);
    all.trials += t.trials;
    all.wrongAccepted += t.wrongAccepted;
    all.expected += t.expected;
    EXPECT_EQ(t.wrongAcceptedOfAlwaysDetected, 0) << kKindNames[k];
  }
  std::printf("%-14s %9ld %29ld %9.2f\n", "all", all.trials, all.wrongAccepted, all.expected);
  EXPECT_EQ(tally[kOtherAddress].wrongAccepted, 0);

  // A Poisson count around the expectation: five standard deviations either way, and slack for
  // the few kinds whose damage is not as random as the model assumes.
  const double slack = 5 * std::sqrt(all.expected) + 3;
  EXPECT_GE(all.wrongAccepted, all.expected - slack);
  EXPECT_LE(all.wrongAccepted, all.expected + slack);
}

}  // namespace
}  // namespace reliability
