#pragma once
// The CSV form of a reading, as flowbus prints it and the record files hold
// it: '.' as decimal point whatever the locale, numbers never in exponent
// form, a value the window leaves blank as an empty field.
//
//   time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count,reason[,raw]
//
// `reason` is empty when the meter answered, else the outcome code of its
// exchanges (silence, echo, garbage, bad_crc, wrong_address, short, late).
// Files written before it have no `reason` column: `reason` false writes
// their columns.

#include <optional>
#include <string>
#include <type_traits>

#include "records/Reading.h"

namespace records {

// The header line and one row, without line ends.
std::string CsvHeader(bool raw, bool reason = true);
std::string CsvRow(const Reading& reading, bool raw, bool reason = true);

}  // namespace records
