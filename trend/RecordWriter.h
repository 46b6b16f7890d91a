#pragma once
// The session's record file, written on a thread of its own: the GUI thread
// hands each poll's readings over and never waits on the disk, so a slow card
// or a hung network mount cannot freeze the window.
//
// Before each poll's rows the writer checks that the file is still at its
// path. One moved away or removed (archived, or replaced by an editor that
// saves by renaming) gets the rows it still owes, and the path is opened anew
// (a new file with the header): the rows go where the path leads, none twice.
// When the path does not open, the readings wait for the next poll.
//
// A stop writes what is queued, but waits only so long: a writer stuck in a
// write that never returns is left behind and says nothing more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "records/AppendFile.h"
#include "records/CsvLog.h"
#include "records/Reading.h"

namespace trend {

struct RecordStatus {
  std::optional<records::FileProblem> problem;  // why the last rows did not all reach the file
  int restarts = 0;                             // times the path was opened anew after the file moved
  std::int64_t rows = 0;                        // rows on the disk since the writer started
};

struct RecordStopped {
  std::size_t unwritten = 0;  // readings handed over that are not known to be on the disk
  bool hung = false;          // the writer did not finish in time and was left behind
};

class RecordWriter {
 public:
  // Called on the writer's thread, with its lock held, when the status
  // changed (rows written, too): it must only post to another thread, never wait.
  using Changed = std::function<void()>;

  // The file at `path` opened for appending (created with flowbus's header
  // when empty; a file of --raw's columns is appended to in them) and its
  // writer started; or why the file cannot be used. The open itself runs
  // on the calling thread.
  static std::variant<std::unique_ptr<RecordWriter>, records::FileProblem> Open(
      const std::string& path, const records::FileCalls& calls, Changed changed);
  ~RecordWriter();  // Stop(kStopWait)
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  static constexpr std::chrono::milliseconds kStopWait{5000};

  // Queues the readings for the writer; returns at once.
  void Write(std::vector<records::Reading> readings);
  RecordStatus Status() const;
  // Writes what is queued and closes the file, waiting at most `wait`;
  // later calls return the first one's result.
  RecordStopped Stop(std::chrono::milliseconds wait);

  // Writer threads still running, those left behind included (tests).
  static int Running();

 private:
  struct State;
  explicit RecordWriter(std::shared_ptr<State> state);
  static void Run(State& state);

  std::shared_ptr<State> state_;  // the thread holds it too, so one left behind frees nothing under it
  std::thread thread_;
  std::optional<RecordStopped> stopped_;
};

}  // namespace trend
