#pragma once
// Memory about to be written, its pages made in one call instead of one fault
// each: a fault per page costs more than the writing itself, most of all on a
// virtual machine. Where the system has no such call, the faults come as ever.

#include <cstddef>

namespace records {

void Prefault(void* from, std::size_t bytes);

}  // namespace records
