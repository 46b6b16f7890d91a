#include "trend/RecordWriter.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>

namespace trend {
namespace {

std::atomic<int> running{0};

// A file flowbus wrote with --raw is appended to in its own columns.
std::variant<std::unique_ptr<records::CsvLog>, records::FileProblem> OpenLog(
    const std::string& path, const records::FileCalls& calls) {
  auto opened = records::CsvLog::Open(path, false, calls);
  if (std::holds_alternative<records::FileProblem>(opened)) {
    auto withRaw = records::CsvLog::Open(path, true, calls);
    if (std::holds_alternative<std::unique_ptr<records::CsvLog>>(withRaw)) return withRaw;
  }
  return opened;
}

// An exception of the writer's thread as a problem of the file.
records::FileProblem ProblemOf(std::exception_ptr thrown) {
  using Kind = records::FileProblem::Kind;
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::bad_alloc&) {
    return {.kind = Kind::kSystem, .error = ENOMEM};
  } catch (const std::system_error& error) {
    if (error.code().category() == std::generic_category() ||
        error.code().category() == std::system_category())
      return {.kind = Kind::kSystem, .error = error.code().value()};
  } catch (...) {
  }
  return {.kind = Kind::kUnexpected};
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
  std::size_t Owed() const { return waiting.size() + dropped + (log ? log->Unwritten() : 0); }

  const std::string path;
  const records::FileCalls calls;  // the log refers to this copy
  // The thread's alone once it runs.
  std::unique_ptr<records::CsvLog> log;
  std::deque<records::Reading> waiting;  // readings for a path that did not open again
  std::size_t dropped = 0;               // rows a moved file did not take before it was closed
  bool moved = false;                    // the file was closed for being moved; none opened since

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

// The batch after the readings still waiting, to the file now at the path.
void RecordWriter::State::WriteOut(std::vector<records::Reading> batch, RecordStatus& next) {
  waiting.insert(waiting.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  if (log && !log->StillAtPath()) {
    log->Close();  // the rows it owes go to it, not to the new file
    dropped += log->Unwritten();
    log->Forget();
    log.reset();
    moved = true;
  }
  if (!log) {
    auto opened = OpenLog(path, calls);
    if (auto* why = std::get_if<records::FileProblem>(&opened)) {
      next.problem = *why;
      return;
    }
    log = std::move(std::get<std::unique_ptr<records::CsvLog>>(opened));
    if (moved) ++next.restarts;
    moved = false;
  }
  // Each append writes what the file still owes too: the last one says whether all of it is on the disk.
  if (waiting.empty()) next.problem = log->Flush();
  for (; !waiting.empty(); waiting.pop_front()) next.problem = log->Append(waiting.front());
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
    const std::size_t owed = s.Owed() + batch.size();
    try {
      s.WriteOut(std::move(batch), next);
      // What left the owed rows without being dropped is on the disk.
      next.rows += static_cast<std::int64_t>(owed - s.Owed());
    } catch (...) {  // (rows the throw lost are not known to be anywhere: none counted)
      next.problem = ProblemOf(std::current_exception());
    }
    lock.lock();
    s.held = s.Owed();
    if (next.problem != s.status.problem || next.restarts != s.status.restarts ||
        next.rows != s.status.rows) {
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

std::variant<std::unique_ptr<RecordWriter>, records::FileProblem> RecordWriter::Open(
    const std::string& path, const records::FileCalls& calls, Changed changed) {
  auto state = std::make_shared<State>(path, calls, std::move(changed));
  auto opened = OpenLog(path, state->calls);
  if (auto* why = std::get_if<records::FileProblem>(&opened)) return *why;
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
