#pragma once
// The Russian words of the trend and record windows and of the poller's
// recording messages: counts as Russian users write them, and what the
// records layer reports as data (a record that does not load, a record file
// that does not take rows) told in Russian. flowbus words the same data in
// English (records::Describe).

#include <cstdint>

#include <QString>

#include "records/AppendFile.h"
#include "records/RecordLoader.h"

namespace trend {

// The form of a Russian noun after the number n: 1 строка, 2 строки, 5 строк.
const char* Plural(std::int64_t n, const char* one, const char* few, const char* many);

// n with its digits in groups of three, a no-break space between them: "1 010 880".
QString Grouped(std::int64_t n);

// n grouped, then the noun in its form: "1 010 880 показаний".
QString Counted(std::int64_t n, const char* one, const char* few, const char* many);

// A system error code (errno) in Russian: "нет места на диске".
QString SystemErrorText(int error);

// Why a record did not load: "damaged.csv, строка 42: 3 поля, а в заголовке 11".
// Files are named without their folder.
QString RussianText(const records::RecordFault& fault);

// Why a record file does not take rows: "нет места на диске"; at the open,
// naming the file.
QString RussianText(const records::FileProblem& problem);

}  // namespace trend
