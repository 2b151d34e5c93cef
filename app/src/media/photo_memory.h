#pragma once
// Pixel buffers of whole photos are tens of megabytes. Touching such a fresh
// buffer page by page costs more than decoding into it (one fault per 4 KiB),
// so large ones ask the kernel for huge pages before their first touch.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace sorvane::photo_memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// v holds n zeroed elements; a buffer of several huge pages gets them where the kernel allows.
template <class T>
void size_pixels(std::vector<T>& v, std::size_t n) {
  v.clear();
  v.shrink_to_fit();
  v.reserve(n);
  const std::size_t bytes = n * sizeof(T);
  if (bytes >= 4 * kHugePage) {
    const auto start = reinterpret_cast<std::uintptr_t>(v.data());
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    // Advice only: where it is refused the pages come one by one, as before.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
  v.resize(n);
}

}  // namespace sorvane::photo_memory
