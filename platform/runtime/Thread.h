#pragma once
// Stand-in for the GUI framework's thread class.
//
// Thread contract:
// - The thread starts running Execute() as soon as the object is constructed.
//   The derived class must therefore call Start() as the last step of its own
//   constructor, so that its loop never sees a half-built object.
// - Terminate() sets a flag that Execute() reads through Terminated().
// - WaitFor() blocks until Execute() has returned. Called in the main (GUI)
//   thread, it keeps running Synchronize requests of other threads while it
//   waits, so a thread blocked in Synchronize can always finish.
// - Synchronize(method) runs method in the main thread and blocks until it
//   has returned; an exception it throws is thrown again in the caller. The
//   main thread runs the requests in WaitFor and in CheckSynchronize(); a Qt
//   program wires the latter into its event loop once (runtime/QtSynchronize.h).
// - The destructor of TThread terminates the thread and waits for it; a
//   derived destructor that frees what Execute() uses must call
//   TerminateAndWait() first.
// - The main thread is the thread that runs main().

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "platform/runtime/Component.h"

class TThread : public TObject {
 public:
  TThread();
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  void WaitFor();
  bool Finished() const { return finished_.load(); }
  // The exception that ended Execute(), if any.
  std::exception_ptr FatalException() const { return fatal_; }

  // Runs `method` in the main thread and waits for it (see above).
  void Synchronize(const std::function<void()>& method);

  // Runs every Synchronize request now pending; a no-op outside the main thread.
  // Returns true when it ran at least one.
  static bool CheckSynchronize();
  static bool IsMainThread();
  // Called (from any thread) whenever a Synchronize request is queued, so an
  // event loop can schedule CheckSynchronize(). At most one hook; it runs with
  // the request queue locked, so it must only post a wake-up (it must not call
  // Synchronize or CheckSynchronize), and once this call has replaced it, the
  // old hook is not called again.
  static void SetWakeMainThreadHook(std::function<void()> hook);
  // Called by every Start before the thread is created, in the starting
  // thread. A hook that throws makes that start fail as a thread the system
  // refuses to create would (std::system_error): tests use it. At most one.
  static void SetStartHook(std::function<void()> hook);

 protected:
  virtual void Execute() = 0;
  void Start();
  void TerminateAndWait();

 private:
  void Run();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::exception_ptr fatal_;
  std::thread thread_;
};
