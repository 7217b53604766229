// Command-line options of the conversion job.
#pragma once

#include <cstdint>
#include <string>

#include "api/job_settings.h"
#include "plyframe/converter.h"

namespace plyframe::cli {

// The conversion's settings (shared with the C API) and what only the
// command-line job does with them.
struct Options : JobSettings {
  bool zeropadding = false;            // -z, --zeropadding
  std::string output = "frames.zip";   // -o, --output
  std::string report;                  // --report FILE (JSON; "-": standard output)
  bool exitStatus = false;             // --exit-status
  std::string scratch = "frames";      // --scratch DIR
  std::string config;                  // --config FILE
  bool printConfig = false;            // --print-config
  std::string logLevel = "notice";     // --log-level error|warning|notice|info
  std::string logFormat = "text";      // --log-format text|json
  bool progress = false;               // --progress
};

enum class ParseOutcome {
  Run,        // options parsed, run the job
  Done,       // help, version or the help command was shown
  BadUsage,   // a malformed option: "Incorrect Usage." and the help were shown
};

// Parses argv; help, version and usage errors are printed on standard output.
ParseOutcome ParseOptions(int argc, char** argv, Options* opts);
// The application help text.
std::string HelpText();
// The print level of a --log-level name.
int8_t PrintLevel(const std::string& name);
// Whether argv asks for --exit-status (also when the rest cannot be parsed).
bool ExitStatusAsked(int argc, char** argv);

}  // namespace plyframe::cli
