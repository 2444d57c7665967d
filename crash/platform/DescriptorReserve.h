#pragma once
// A few descriptors kept open from start-up, so that a program which has used up its
// descriptors can still write the report of its failure: they are given back only while
// the report is written, and taken again after.
namespace dz {

// Takes the reserve (again); harmless when it is held.
void ReserveDescriptors();

// Gives the reserve back for the life of the object, then takes it again.
class TDescriptorRelease {
 public:
  TDescriptorRelease();
  ~TDescriptorRelease();
  TDescriptorRelease(const TDescriptorRelease&) = delete;
  TDescriptorRelease& operator=(const TDescriptorRelease&) = delete;
};

}  // namespace dz
