#include "flowbus/mqtt/Spool.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace flowbus::mqtt {
namespace {

constexpr char kName[] = "mqtt.spool";
constexpr std::size_t kCompactAbove = 1 << 20;  // bytes of done lines worth a rewrite

std::string Line(const Spool::Record& record) {
  return "R " + std::to_string(record.seq) + "\t" + record.topic + "\t" + record.payload + "\n";
}

std::optional<std::uint64_t> Number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A reading's line without its end, or nothing when it is damaged. A line glued
// to the head of another ends in a payload that is no JSON object.
std::optional<Spool::Record> ParseReading(std::string_view line) {
  if (line.substr(0, 2) != "R ") return std::nullopt;
  line.remove_prefix(2);
  const auto tab = line.find('\t');
  const auto second = line.find('\t', tab == std::string_view::npos ? tab : tab + 1);
  if (tab == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const auto seq = Number(line.substr(0, tab));
  const std::string_view topic = line.substr(tab + 1, second - tab - 1);
  const std::string_view payload = line.substr(second + 1);
  if (!seq || topic.empty() || !payload.starts_with('{') || !nlohmann::json::accept(payload))
    return std::nullopt;
  return Spool::Record{*seq, std::string(topic), std::string(payload)};
}

}  // namespace

std::size_t Spool::Size(const Record& record) { return Line(record).size(); }

std::variant<Spool::Opened, os::SpoolRefusal> Spool::Open(const std::string& dir) {
  auto opened = os::SpoolFile::Open(dir, kName);
  if (auto* refused = std::get_if<os::SpoolRefusal>(&opened))
    return os::SpoolRefusal{"the MQTT spool: " + refused->why, refused->lasting};
  std::shared_ptr<Spool> spool(new Spool(std::move(std::get<os::SpoolFile>(opened))));
  std::string text;
  if (auto why = spool->file_.ReadAll(text))
    return os::SpoolRefusal{"cannot read the MQTT spool '" + spool->Path() + "': " + *why};

  Opened result;
  std::size_t damaged = 0;
  bool cutReading = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::string_view line =
        std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
    if (end == std::string::npos) {  // written in part when the power went
      cutReading = line.substr(0, 2) != "A ";
      break;
    }
    at = end + 1;
    if (auto record = ParseReading(line)) {
      spool->lines_[record->seq] = Line(*record);
    } else if (auto seq = line.substr(0, 2) == "A " ? Number(line.substr(2)) : std::nullopt) {
      spool->lines_.erase(*seq);
    } else {
      ++damaged;
    }
  }
  if (cutReading)
    result.problems.push_back("MQTT: the last record of the spool '" + spool->Path() +
                              "' was cut off (a power loss?); that one reading is lost");
  if (damaged > 0)
    result.problems.push_back("MQTT: " + std::to_string(damaged) + " damaged records in the spool '" +
                              spool->Path() + "' were skipped");

  std::string live;
  for (const auto& [seq, line] : spool->lines_) {
    live += line;
    result.pending.push_back(*ParseReading(std::string_view(line).substr(0, line.size() - 1)));
  }
  spool->liveBytes_ = spool->fileBytes_ = live.size();
  if (spool->file_.Replace(live)) {
    // Appending after the old text still works; only a cut last line must go
    // first (a cut that fails now is tried again before each append).
    const std::size_t whole = text.rfind('\n') + 1;  // 0 when there is no line end
    spool->fileBytes_ = whole;
    if (whole < text.size()) spool->file_.CutBack(static_cast<long long>(whole));
  }
  result.spool = std::move(spool);
  return result;
}

std::optional<std::string> Spool::Add(const Record& record) {
  const std::string line = Line(record);
  std::lock_guard lock(mutex_);
  if (auto why = file_.Append(line, true)) return why;
  lines_[record.seq] = line;
  liveBytes_ += line.size();
  fileBytes_ += line.size();
  return std::nullopt;
}

void Spool::Remove(std::uint64_t seq) {
  std::lock_guard lock(mutex_);
  const auto it = lines_.find(seq);
  if (it == lines_.end()) return;
  const std::string done = "A " + std::to_string(seq) + "\n";
  // Not waited for: a done line lost to a power cut only sends the reading again.
  if (file_.Append(done, false)) return;
  liveBytes_ -= it->second.size();
  lines_.erase(it);
  fileBytes_ += done.size();
  CompactIfWorth();
}

void Spool::CompactIfWorth() {
  if (fileBytes_ - liveBytes_ < kCompactAbove || fileBytes_ < 2 * liveBytes_) return;
  std::string live;
  for (const auto& [seq, line] : lines_) live += line;
  if (!file_.Replace(live)) fileBytes_ = live.size();
}

}  // namespace flowbus::mqtt
