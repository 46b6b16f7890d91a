/*
 * Turns the findings and their diagnosis into the report, either one JSON object on a single line
 * or a table of aligned columns, and drives the whole doctor run. RunDoctor starts from the given
 * system findings, tries the line only when the device is there, judges everything with Diagnose
 * and hands it to WriteDiagnosis, which picks the writer by the options' format. A stop during the
 * probes ends the run before anything is judged or written.
 */
#include "flowbus/doctor/Doctor.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace flowbus::doctor {
namespace {

// Prefixed to the verdict's anchor, giving a link such as "README.md#" followed by the section
// name.
constexpr char kReadme[] = "README.md#";

// Index i of the counts is an Outcome's value; only outcomes that happened become keys, so a meter
// with no exchanges gives {}.
nlohmann::ordered_json Counts(const busops::OutcomeCounts& counts) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < counts.size(); ++i)
    if (counts[i] != 0)
      json[std::string(busproto::OutcomeCode(static_cast<busproto::Outcome>(i)))] = counts[i];
  return json;
}

void WriteJson(const DoctorOptions& options, const Findings& findings, const Diagnosis& d,
               std::ostream& out) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const Check& c : d.checks)
    checks.push_back(
        {{"check", c.name}, {"status", StatusCode(c.status)}, {"result", c.result}, {"fix", c.fix}});
  nlohmann::ordered_json meters = nlohmann::ordered_json::array();
  for (const MeterFindings& m : findings.meters)
    meters.push_back({{"address", m.address},
                      {"outcome", std::string(busproto::OutcomeCode(m.outcome))},
                      {"exchanges", Counts(m.counts)},
                      {"head_intact", m.headIntact},
                      {"breaks", m.breaksOnly}});
  const LineFindings& l = findings.line;
  const nlohmann::ordered_json idle{{"bytes", l.idleBytes},
                                    {"nul_bytes", l.idleNuls},
                                    {"requests", l.idleRequests},
                                    {"answers", l.idleAnswers}};
  // An ordered_json keeps its keys in the order written here, so the report always reads in this
  // order.
  const nlohmann::ordered_json report{
      {"port", options.port},
      {"device", findings.system.device.path},
      {"checks", checks},
      {"idle_line", idle},
      {"meters", meters},
      {"verdict",
       {{"cause", d.verdict.cause},
        {"causes", d.verdict.causes},
        {"addresses", d.verdict.addresses},
        {"text", d.verdict.text},
        {"fix", d.verdict.fix},
        {"explained", d.verdict.explained.empty() ? "" : kReadme + d.verdict.explained}}},
      {"exit", d.exitCode}};
  // Flushed so that a program reading the pipe gets the whole line at once.
  out << report.dump() << '\n' << std::flush;
}

// Each label is eight characters wide so that the names after it line up in one column.
std::string Label(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok      ";
    case Status::kWarning:
      return "WARNING ";
    case Status::kFailed:
      return "FAILED  ";
    case Status::kSkipped:
      break;
  }
  return "skipped ";
}

void WriteTable(const DoctorOptions& options, const Diagnosis& d, std::ostream& out) {
  out << "flowbus doctor: " << options.port << '\n';
  for (const Check& c : d.checks) {
    std::string name = c.name;
    // Names are padded to at least ten characters: "rts" gets seven spaces. A longer name pushes
    // its result to the right.
    name.resize(std::max<std::size_t>(name.size(), 10), ' ');
    out << "  " << Label(c.status) << name << "  " << c.result << '\n';
    // 2 + 20 spaces puts "fix:" at column 22, which is where the result starts: 2 + an 8-wide
    // label + a 10-wide name + 2.
    if (!c.fix.empty()) out << "  " << std::string(20, ' ') << "fix: " << c.fix << '\n';
  }
  out << "\nVerdict: " << d.verdict.text << '\n';
  // The list only has something to rank when two or more causes fit.
  if (d.verdict.causes.size() > 1) {
    out << "Causes that fit, most likely first:";
    for (const std::string& cause : d.verdict.causes) out << ' ' << cause;
    out << '\n';
  }
  if (!d.verdict.fix.empty()) out << "What to do: " << d.verdict.fix << '\n';
  if (!d.verdict.explained.empty())
    out << "More: " << kReadme << d.verdict.explained << " (" << d.verdict.cause << ")\n";
  out << std::flush;
}

}  // namespace

void WriteDiagnosis(const DoctorOptions& options, const Findings& findings, const Diagnosis& diagnosis,
                    std::ostream& out) {
  if (options.format == Format::kJson)
    WriteJson(options, findings, diagnosis, out);
  else
    WriteTable(options, diagnosis, out);
}

int RunDoctor(const DoctorOptions& options, const SystemFindings& system, LinePorts& ports,
              std::ostream& out) {
  Findings findings;
  findings.system = system;
  // With no device the line stays untried: open keeps kOther and meters stays empty for Diagnose
  // to judge.
  if (system.device.present) TestLine(ports, options.addresses, findings);
  // For example, SIGINT (2) gives 130, the code a shell reports for a process ended by that
  // signal.
  if (findings.stoppedBy != 0) return 128 + findings.stoppedBy;  // no verdict from half the probes
  const Diagnosis diagnosis = Diagnose(findings);
  WriteDiagnosis(options, findings, diagnosis, out);
  return diagnosis.exitCode;
}

}  // namespace flowbus::doctor
