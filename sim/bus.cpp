/*
 * Routes each 32-bit register access to the peripheral that owns the address, or reports why it
 * cannot. Regions are kept in a list, with recent_ holding pointers to those found lately. Reads
 * and writes are checked before they reach a model, while peek32() skips the checks and reports
 * nothing.
 */
#include "sim/bus.hpp"

#include "sim/fault.hpp"
#include "sim/scheduler.hpp"

namespace g0lab::sim {

void Bus::map(std::uint32_t base, std::uint32_t size, Peripheral& p, ClockGate* gate) {
  add(Region{base, size, &p, gate, {}});
}

void Bus::map_bus_error(std::uint32_t base, std::uint32_t size, std::string name) {
  add(Region{base, size, nullptr, nullptr, std::move(name)});
}

void Bus::add(Region region) {
  recent_.fill(nullptr);  // the vector may move
  for (Region& r : regions_) {
    // The base alone identifies a region, so a new one with the same base replaces the old one
    // even if its size differs.
    if (r.base == region.base) {
      r = std::move(region);
      return;
    }
  }
  regions_.push_back(std::move(region));
}

const Bus::Region* Bus::search(std::uint32_t address) const {
  for (const Region& r : regions_) {
    // The unsigned subtraction tests both ends at once. A hit is also stored in the recent_ slot
    // chosen by the address's block; a miss stores nothing.
    if (address - r.base < r.size) return recent_[(address >> kBlockShift) % kRecent] = &r;
  }
  return nullptr;
}

bool Bus::clock_settled(ClockGate& gate) const {
  const bool in_time = scheduler_ == nullptr || scheduler_->now() >= gate.ready_at;
  // Either enough time or two counted accesses will do: with enabling_access 10, a count of 11 is
  // too early and 12 settles the clock. Clearing the flag makes the result last.
  if (in_time || core_accesses_ - gate.enabling_access >= 2) gate.settling = false;
  return !gate.settling;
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
  // A gate that is on can only be refused while it is still settling; otherwise the clock is off.
  if (r->gate->on) {
    report_(std::string(what) + " of " + std::string(r->peripheral->name()) + " at " +
            hex32(address) +
            " too soon after its clock was enabled: the clock runs two core cycles after the "
            "enable bit is set in RCC (read the enable register back before the first access)");
    return nullptr;
  }
  report_(std::string(what) + " of " + std::string(r->peripheral->name()) + " at " +
          hex32(address) + " while its clock is off");
  return nullptr;
}

std::uint32_t Bus::read32(std::uint32_t address) {
  const Region* r = checked(address, "read");
  // If the reporter returns instead of throwing, a refused read gives 0 and a refused write has no
  // effect.
  if (r == nullptr) return 0;
  if (r->peripheral == nullptr) {
    report_("read of " + hex32(address) + " (" + r->name + ") answered with a bus error");
    return 0;
  }
  return r->peripheral->read(address - r->base);
}

void Bus::write32(std::uint32_t address, std::uint32_t value) {
  const Region* r = checked(address, "write");
  if (r == nullptr) return;
  if (r->peripheral == nullptr) {
    report_("write of " + hex32(address) + " (" + r->name + ") answered with a bus error");
    return;
  }
  r->peripheral->write(address - r->base, value);
}

std::uint32_t Bus::peek32(std::uint32_t address) const {
  // Unowned addresses and bus-error ranges both give 0, without a report.
  const Region* r = find(address);
  return r && r->peripheral ? r->peripheral->peek(address - r->base) : 0;
}

bool Bus::has_bus_error_ranges() const {
  for (const Region& r : regions_) {
    if (r.peripheral == nullptr) return true;
  }
  return false;
}

std::string Bus::bus_error_range(std::uint32_t address) const {
  const Region* r = find(address);
  return r && r->peripheral == nullptr ? r->name : std::string();
}

}  // namespace g0lab::sim
