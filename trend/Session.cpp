/*
 * Gathers each poll's readings, adds them to tracks kept per address, and hands them to a
 * RecordWriter while recording. Add only stamps and buffers a reading. PollEnded moves the buffer
 * into the tracks, then to the writer, then calls the listeners. The writer reports from its own
 * thread by posting to poster_, so the record listener runs on the session's thread.
 */
#include "trend/Session.h"

#include <algorithm>
#include <variant>

#include <QMetaObject>

namespace trend {
namespace {

// Any code not named here, the empty one included, maps to kOther.
records::State StateOf(const std::string& code) {
  if (code == "ok") return records::State::kOk;
  if (code == "deposits") return records::State::kDeposits;
  if (code == "error") return records::State::kError;
  if (code == "no_answer") return records::State::kNoAnswer;
  return records::State::kOther;
}

}  // namespace

// Fractions of a second are cut off, so 12:00:00.900 becomes 12:00:00.000. upper_bound places a
// reading after any with the same time, which keeps arrival order within a second. The same index
// goes into all four vectors, so they stay parallel.
void AppendTo(records::Track& track, const records::Reading& reading) {
  const records::ReadingValues values = records::Decode(reading);
  // The record holds whole seconds; so does a live track, so that both plot alike.
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(reading.time);
  const std::int64_t time = static_cast<std::int64_t>(seconds.time_since_epoch().count()) * 1000;
  // After the clock was set back the reading goes where its time belongs.
  const auto at = std::upper_bound(track.times.begin(), track.times.end(), time) - track.times.begin();
  track.times.insert(track.times.begin() + at, time);
  track.flow.insert(track.flow.begin() + at, values.flow.value_or(records::kBlank));
  track.volume.insert(track.volume.begin() + at, values.volume.value_or(records::kBlank));
  track.states.insert(track.states.begin() + at, StateOf(values.stateCode));
}

Session::Session() : clock_([] { return std::chrono::system_clock::now(); }) {}

Session::~Session() { StopRecording(); }

void Session::Add(std::uint8_t address, bool answered, const busops::MeterData& data,
                  std::optional<busproto::Outcome> missReason) {
  pending_.push_back(records::Reading{clock_(), address, answered, data, missReason});
}

void Session::PollEnded() {
  if (pending_.empty()) return;
  std::vector<records::Reading> readings = std::move(pending_);
  pending_.clear();
  // operator[] creates the track of an address seen for the first time. The tracks are grown
  // before the writer takes the vector by move.
  for (const records::Reading& reading : readings) AppendTo(tracks_[reading.address], reading);
  if (writer_) writer_->Write(std::move(readings));
  // A listener may close its window and stop listening while we go through them.
  const auto listeners = listeners_;
  // A listener added during this loop is first called at the next poll.
  for (const auto& [id, listener] : listeners)
    if (listeners_.count(id) != 0) listener();
}

const records::Track* Session::TrackOf(int address) const {
  const auto it = tracks_.find(address);
  return it == tracks_.end() ? nullptr : &it->second;
}

int Session::Listen(Listener listener) {
  listeners_[nextListener_] = std::move(listener);
  return nextListener_++;
}

void Session::Unlisten(int id) { listeners_.erase(id); }

std::optional<records::FileProblem> Session::StartRecording(const std::string& path) {
  // The current file is stopped first, so a failed open leaves nothing recording, while
  // recordPath_ keeps the earlier path.
  StopRecording();
  // Runs on the writer's thread under its lock, so it only queues a call on poster_, and
  // recordListener_ runs later on this thread.
  auto opened = RecordWriter::Open(path, calls_, [this] {
    QMetaObject::invokeMethod(
        &poster_,
        [this] {
          if (recordListener_) recordListener_();
        },
        Qt::QueuedConnection);
  });
  if (auto* why = std::get_if<records::FileProblem>(&opened)) return *why;
  writer_ = std::move(std::get<std::unique_ptr<RecordWriter>>(opened));
  recordPath_ = path;
  return std::nullopt;
}

RecordStopped Session::StopRecording() {
  // Without a writer the result is zero unwritten and not hung.
  if (!writer_) return {};
  const RecordStopped stopped = writer_->Stop(stopWait_);
  writer_.reset();
  return stopped;
}

}  // namespace trend
