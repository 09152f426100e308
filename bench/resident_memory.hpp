// The benchmark process's resident memory, for the programs that watch it
// stay flat over long runs.
#pragma once

#include <unistd.h>

#include <cstdio>

namespace g0lab::bench {

// In bytes: the second field of /proc/self/statm, in pages; 0 where it cannot
// be read.
inline double resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace g0lab::bench
