#pragma once
// The readings the broker has not acknowledged yet, on the disk, so that a
// restart or a power cut during an outage loses none: each is written (and
// on the disk) before it counts as queued, and marked done when the broker
// acknowledged it. The file is a text file of lines:
//
//   R <seq>\t<topic>\t<payload>     a reading
//   A <seq>                         the broker acknowledged it (or it was dropped)
//
// rewritten from the readings still waiting when it is opened and when done
// lines outweigh them. A line that does not parse (cut by a power loss) costs
// only itself, is said and never published; an append that fails part-way (a
// full disk) is cut back off, so the next line never follows a cut one.
//
// Thread contract: any thread; one mutex guards the file and the index,
// held across the file's I/O (nothing else waits on it for long).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "flowbus/os/SpoolFile.h"

namespace flowbus::mqtt {

class Spool {
 public:
  struct Record {
    std::uint64_t seq = 0;
    std::string topic, payload;
  };

  // The spool in `dir`, with the readings it still holds, in order, and what
  // was wrong with the file (said to the user); or why it cannot be used.
  struct Opened {
    std::shared_ptr<Spool> spool;
    std::vector<Record> pending;
    std::vector<std::string> problems;
  };
  static std::variant<Opened, os::SpoolRefusal> Open(const std::string& dir);

  // Bytes a record takes in the file.
  static std::size_t Size(const Record& record);

  // Nothing once the record is on the disk; else why not.
  std::optional<std::string> Add(const Record& record);
  // The reading is done with: acknowledged, or dropped.
  void Remove(std::uint64_t seq);

  const std::string& Path() const { return file_.Path(); }

 private:
  explicit Spool(os::SpoolFile file) : file_(std::move(file)) {}
  void CompactIfWorth();

  std::mutex mutex_;
  os::SpoolFile file_;
  std::map<std::uint64_t, std::string> lines_;  // the readings waiting, as written
  std::size_t liveBytes_ = 0, fileBytes_ = 0;
};

}  // namespace flowbus::mqtt
