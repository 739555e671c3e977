#pragma once
// Counts every allocation of the test program (operator new is replaced for it), so a test can
// show that a stretch of engine work allocates nothing. Linked as the object library
// quelmar_allocation_counter, only into the programs that ask for it.
namespace quelmar::test {
long allocationCount();
}  // namespace quelmar::test
