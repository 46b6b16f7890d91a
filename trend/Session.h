#pragma once
// The readings of a poller session: each meter's track, grown by every poll,
// and, when the user asks, the record file each reading is appended to (the
// same rows `flowbus watch --csv` writes).
//
// A poll hands its readings over as it takes them; they join the tracks, the
// file and the open trend windows only once the poll has ended, so no chart
// is redrawn and no file synced between two exchanges on the bus. The file is
// written by a thread of its own (RecordWriter): the tracks and charts stay
// on the GUI thread, which waits on the disk only to open the file and,
// bounded, to stop recording.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "busops/BusOperations.h"
#include "records/AppendFile.h"
#include "records/Reading.h"
#include "records/Track.h"
#include "trend/RecordWriter.h"

namespace trend {

class Session {
 public:
  using Clock = std::function<records::WallTime()>;
  using Listener = std::function<void()>;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The time a reading is stamped with (tests: a virtual clock).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // The record file's write and sync, for the files opened later (tests: faults).
  void SetFileCalls(const records::FileCalls& calls) { calls_ = calls; }
  // How long a stop waits for the rows still queued (tests: a hung disk).
  void SetStopWait(std::chrono::milliseconds wait) { stopWait_ = wait; }

  // A meter's reading of the poll under way: whether it answered, the bytes
  // of its last attempt, and why it was missed (nothing when it answered).
  void Add(std::uint8_t address, bool answered, const busops::MeterData& data,
           std::optional<busproto::Outcome> missReason = {});
  // The poll ended: its readings join the tracks and the file's queue, then
  // the listeners hear of it.
  void PollEnded();

  const records::Tracks& Tracks() const { return tracks_; }
  const records::Track* TrackOf(int address) const;

  // Called after each poll that added readings; Unlisten before the listener goes.
  int Listen(Listener listener);
  void Unlisten(int id);

  // Appends every later reading to the file at `path` (created with flowbus's
  // header when empty). Nothing, or why the file cannot be used.
  std::optional<records::FileProblem> StartRecording(const std::string& path);
  // Writes what is still queued, waiting for it at most the stop wait (5 s),
  // and closes the file; how many readings are not on its disk.
  RecordStopped StopRecording();
  bool Recording() const { return writer_ != nullptr; }
  const std::string& RecordPath() const { return recordPath_; }
  // Why the last rows written did not all reach the file (they are written
  // with the next poll's), whether the file was started anew and how many
  // rows are on the disk; nothing while not recording.
  RecordStatus RecordState() const { return writer_ ? writer_->Status() : RecordStatus{}; }
  // Called on this thread after RecordState changed.
  void OnRecordChange(Listener listener) { recordListener_ = std::move(listener); }

 private:
  Clock clock_;
  std::vector<records::Reading> pending_;
  records::Tracks tracks_;
  std::map<int, Listener> listeners_;
  int nextListener_ = 0;
  records::FileCalls calls_ = records::SystemFileCalls();
  std::chrono::milliseconds stopWait_ = RecordWriter::kStopWait;
  std::string recordPath_;
  Listener recordListener_;
  QObject poster_;                        // the writer's news come through its queue, on this thread
  std::unique_ptr<RecordWriter> writer_;  // after poster_: stopped first
};

// A reading as a point of a track: its time in milliseconds, flow and volume
// (blank where the record leaves them empty) and state.
void AppendTo(records::Track& track, const records::Reading& reading);

}  // namespace trend
