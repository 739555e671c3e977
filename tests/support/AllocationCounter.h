#pragma once
// Counts every allocation of the test program (operator new is replaced for it), so a test can
// show that a stretch of engine work allocates nothing.
namespace quelmar::test {
long allocationCount();
}  // namespace quelmar::test
