#pragma once
// The CSV form of a reading, as flowbus prints it and the record files hold
// it: '.' as decimal point whatever the locale, numbers never in exponent
// form, a value the window leaves blank as an empty field.
//
//   time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count[,raw]

#include <optional>
#include <string>
#include <type_traits>

#include "records/Reading.h"

namespace records {

// The header line and one row, without line ends.
std::string CsvHeader(bool raw);
std::string CsvRow(const Reading& reading, bool raw);

}  // namespace records
