/*
 * Holds the region list and the slower half of address decoding: the inline lookup in the header
 * falls back to search() on a cache miss, and to refused() when an access cannot go ahead.
 */
#include "sim/bus.hpp"

#include "sim/fault.hpp"

namespace g0lab::sim {

void Bus::map(std::uint32_t base, std::uint32_t size, Peripheral& p, const bool* clock_on) {
  recent_.fill(nullptr);  // the vector may move
  regions_.push_back(Region{base, size, &p, clock_on});
}

const Bus::Region* Bus::search(std::uint32_t address) const {
  for (const Region& r : regions_) {
    if (address - r.base < r.size) return recent_[(address >> kBlockShift) % kRecent] = &r;
  }
  return nullptr;
}

const Bus::Region* Bus::refused(std::uint32_t address, const char* what) {
  if (address & 3u) {
    report_(std::string("unaligned register ") + what + " at " + hex32(address));
    return nullptr;
  }
  const Region* r = find(address);
  if (r == nullptr) {
    report_(std::string(what) + " of " + hex32(address) + ", an address no peripheral model owns");
    return nullptr;
  }
  // Only a stopped clock is left as the reason: checked() lets an aligned, mapped access with a
  // running clock through.
  report_(std::string(what) + " of " + std::string(r->peripheral->name()) + " at " +
          hex32(address) + " while its clock is off");
  return nullptr;
}

std::uint32_t Bus::peek32(std::uint32_t address) const {
  const Region* r = find(address);
  // Ignores the clock gate and reports nothing.
  return r ? r->peripheral->peek(address - r->base) : 0;
}

}  // namespace g0lab::sim
