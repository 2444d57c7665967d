/*
 * Wraps an unsigned integer as a set of enumeration members, where member value n is bit n. The
 * storage is the smallest of 8, 16 or 64 bits that holds Bits. The constexpr constructors let sets
 * be built and compared at compile time, and Raw hands out the exact bits for storage.
 */
#pragma once
// A typed bit set of option members: bit n is the member with value n.
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace dz {

template <typename Member, unsigned Bits>
class TOptionSet {
 public:
  using Storage = std::conditional_t<(Bits <= 8), std::uint8_t,
                                     std::conditional_t<(Bits <= 16), std::uint16_t, std::uint64_t>>;
  static constexpr unsigned Width = Bits;
  // Bits=8 gives 255; Bits=48 gives the low 48 bits set, so raw input above them is dropped.
  static constexpr Storage Mask = Bits >= 64 ? ~Storage(0) : Storage((std::uint64_t(1) << Bits) - 1);

  constexpr TOptionSet() = default;
  constexpr explicit TOptionSet(Storage raw) : bits_(raw & Mask) {}
  constexpr TOptionSet(std::initializer_list<Member> members) {
    for (Member m : members) Include(m);
  }

  constexpr bool Contains(Member m) const { return Test(static_cast<unsigned>(m)); }
  // A bit at or past Width reads as absent and Set ignores it, so an out-of-range member never
  // touches the storage.
  constexpr bool Test(unsigned bit) const { return bit < Bits && ((bits_ >> bit) & 1u); }
  constexpr TOptionSet& Include(Member m) { return Set(static_cast<unsigned>(m), true); }
  constexpr TOptionSet& Exclude(Member m) { return Set(static_cast<unsigned>(m), false); }
  constexpr TOptionSet& Set(unsigned bit, bool on) {
    if (bit < Bits) bits_ = on ? Storage(bits_ | (Storage(1) << bit)) : Storage(bits_ & ~(Storage(1) << bit));
    return *this;
  }
  constexpr Storage Raw() const { return bits_; }
  constexpr bool operator==(const TOptionSet&) const = default;

 private:
  Storage bits_ = 0;
};

}  // namespace dz
