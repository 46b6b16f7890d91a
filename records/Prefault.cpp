#include "records/Prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace records {

void Prefault(void* from, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto kPage = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (bytes == 0) return;
  const std::uintptr_t into = reinterpret_cast<std::uintptr_t>(from) % kPage;  // the call takes whole pages
  // Nothing changes in the memory; a kernel without the call refuses it, and the faults come as ever.
  ::madvise(static_cast<char*>(from) - into, bytes + into, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)bytes;
#endif
}

}  // namespace records
