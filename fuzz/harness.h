// Whole conversions one after another in the fuzzer's process: the program's end is caught, its
// console captured, the files read back, and what the process held is released for the next run.
#pragma once
#include <cstddef>
#include <string>

#include "fuzz/fault_calls.h"

struct Outcome {
  int status = -1;
  std::string console;
  bool tableExists = false;
  std::string table;
  std::string catalogue;
  bool breakNoted = false;
  // The output path where the program could first see the break (installFault): still byte for
  // byte as before the run, or what the table held then.
  bool outputAsBeforeAtBreak = false;
  std::string tableAtBreak;
};

// How the run gathers rows and the file layer reads ahead during a run; the program's own by default.
struct Buffering {
  std::size_t gather;
  std::size_t readAhead;
};
extern const Buffering kProgramBuffering;

// Converts the catalogue bytes. With oldTable set the output path holds that file beforehand,
// otherwise it does not exist. The fault and the keyboard break, if any, and the buffering are in
// place for the run only.
Outcome convert(const std::string& catalogue, const std::string* oldTable, const Fault* fault,
                const Buffering& buffering = kProgramBuffering,
                const Break* keyboardBreak = nullptr);

// What must hold of every run, with or without a fault or a break. The console is held to its
// lines only when every console write went through.
void checkAnyRun(const std::string& catalogue, const Outcome& run, bool consoleWhole = true);
// Whether the output path holds what it held before the run: the older table, or nothing.
bool outputAsBefore(const Outcome& run, const std::string* oldTable);

struct Stop {
  enum Kind { inputError, outputError, version, tooManyRecords } kind;
  int code = 0;      // of an error line
  std::string body;  // the console before the stop text
};
// The stop a console ends in; false when it ends in none.
bool parseStop(const std::string& console, Stop& stop);

constexpr char kBreakLine[] = "^C\r\n";

// Whether a console ends in the completion lines.
bool isCompletedConsole(const std::string& console);
// The console before the completion lines or the stop text; "" when it ends in neither.
std::string consoleBody(const Outcome& run);
// The title lines in a body, or -1 when it lacks the lines that start a conversion.
int titlesShown(const std::string& body);

// Runs body(context) in a forked child and fails here when it failed there: for runs that leave
// state behind in the process that no later run may see (a console that failed stays dropped).
void checkInChild(void (*body)(const void*), const void* context);

const std::string& cataloguePath();
const std::string& tablePath();

// Reports a broken invariant and ends the process, so libFuzzer keeps the input.
[[noreturn]] void fail(const char* what);
