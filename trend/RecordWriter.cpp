#include "trend/RecordWriter.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <mutex>

namespace trend {
namespace {

std::atomic<int> running{0};

// A file flowbus wrote with --raw is appended to in its own columns.
std::variant<std::unique_ptr<records::CsvLog>, std::string> OpenLog(const std::string& path,
                                                                    const records::FileCalls& calls) {
  auto opened = records::CsvLog::Open(path, false, calls);
  if (std::holds_alternative<std::string>(opened)) {
    auto withRaw = records::CsvLog::Open(path, true, calls);
    if (std::holds_alternative<std::unique_ptr<records::CsvLog>>(withRaw)) return withRaw;
  }
  return opened;
}

}  // namespace

// Shared by the writer and its thread. A thread left behind in a write that
// never returns keeps this alive (the file calls and the log it is inside
// included) after the writer and the session have gone, and touches nothing
// else: detaching it is safe.
struct RecordWriter::State {
  State(std::string file, const records::FileCalls& fileCalls, Changed onChange)
      : path(std::move(file)), calls(fileCalls), changed(std::move(onChange)) {}

  // On the thread: the rows out, and how many of those it took are not on the disk.
  void WriteOut(std::vector<records::Reading> batch, RecordStatus& next);
  std::size_t Owed() const { return log->Unwritten(); }

  const std::string path;
  const records::FileCalls calls;  // the log refers to this copy
  // The thread's alone once it runs.
  std::unique_ptr<records::CsvLog> log;

  std::mutex mutex;               // guards what follows
  std::condition_variable wake;   // readings queued, or the stop
  std::condition_variable ended;  // finished
  std::vector<records::Reading> queue;
  std::size_t held = 0;  // readings the thread took that are not on the disk
  RecordStatus status;
  Changed changed;  // emptied by the stop: nothing reaches the session after it
  bool stop = false;
  bool abandoned = false;  // the stop gave up waiting: nothing more is written
  bool finished = false;
};

void RecordWriter::State::WriteOut(std::vector<records::Reading> batch, RecordStatus& next) {
  // Each append writes what the file still owes too: the last one says whether all of it is on the disk.
  if (batch.empty()) next.problem = log->Flush();
  for (const records::Reading& reading : batch) next.problem = log->Append(reading);
}

void RecordWriter::Run(State& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&s] { return s.stop || !s.queue.empty(); });
    const bool last = s.queue.empty();  // stopped, everything handed over taken
    if (s.abandoned || (last && s.Owed() == 0)) break;
    std::vector<records::Reading> batch = std::move(s.queue);
    s.queue.clear();
    s.held += batch.size();
    RecordStatus next = s.status;
    lock.unlock();
    try {
      s.WriteOut(std::move(batch), next);
    } catch (const std::exception& error) {
      next.problem = error.what();
    }
    lock.lock();
    s.held = s.Owed();
    if (next.problem != s.status.problem) {
      s.status = next;
      if (s.changed) s.changed();  // posts; under the lock so that a stop cannot come between
    }
    if (last) break;
  }
  // Counted as unwritten by now: the log's destructor must not write them after all.
  if (s.log) s.log->Forget();
  s.finished = true;
  s.ended.notify_all();
}

std::variant<std::unique_ptr<RecordWriter>, std::string> RecordWriter::Open(const std::string& path,
                                                                            const records::FileCalls& calls,
                                                                            Changed changed) {
  auto state = std::make_shared<State>(path, calls, std::move(changed));
  auto opened = OpenLog(path, state->calls);
  if (auto* why = std::get_if<std::string>(&opened)) return *why;
  state->log = std::move(std::get<std::unique_ptr<records::CsvLog>>(opened));
  return std::unique_ptr<RecordWriter>(new RecordWriter(std::move(state)));
}

RecordWriter::RecordWriter(std::shared_ptr<State> state) : state_(std::move(state)) {
  ++running;
  try {
    thread_ = std::thread([state = state_]() mutable {
      Run(*state);
      state.reset();  // the last owner when the writer has gone: the file closes here
      --running;
    });
  } catch (...) {
    --running;
    throw;
  }
}

RecordWriter::~RecordWriter() { Stop(kStopWait); }

void RecordWriter::Write(std::vector<records::Reading> readings) {
  if (readings.empty()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.insert(state_->queue.end(), std::make_move_iterator(readings.begin()),
                         std::make_move_iterator(readings.end()));
  }
  state_->wake.notify_one();
}

RecordStatus RecordWriter::Status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

RecordStopped RecordWriter::Stop(std::chrono::milliseconds wait) {
  if (stopped_) return *stopped_;
  std::unique_lock lock(state_->mutex);
  state_->stop = true;
  state_->wake.notify_one();
  const bool done = state_->ended.wait_for(lock, wait, [this] { return state_->finished; });
  stopped_ = RecordStopped{state_->queue.size() + state_->held, !done};
  state_->abandoned = !done;
  state_->changed = nullptr;
  lock.unlock();
  if (done)
    thread_.join();
  else
    thread_.detach();  // stuck on the disk: see State
  return *stopped_;
}

int RecordWriter::Running() { return running.load(); }

}  // namespace trend
