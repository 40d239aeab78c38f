#pragma once
// What a property list must look like before libplist is handed it.
//
// libplist reads nested containers by recursion, copies an object once per reference
// to it (a container shared by many parents is a bomb) and aborts on a string holding
// U+0000 (its assertions are built in). Property lists come from the control socket
// and from files, so they are checked first, in one pass that recurses nowhere.
#include <cstdint>
#include <span>

namespace PLMPropertyListShape {

// Binary (bplist00): every object reached from the top lies whole inside the object
// area, containers nest at most `maxDepth` deep and none is reached twice (no cycle, no
// sharing), dictionary keys are strings, and no string holds U+0000 (libplist's
// binary reader would assert on one). XML: elements nest at most `maxDepth` + 2 deep
// (the plist element and a leaf around the containers); a string holding U+0000 is
// left to the archive reader, which refuses it. Anything else is refused.
bool isAcceptable(std::span<const uint8_t> data, int maxDepth);

}  // namespace PLMPropertyListShape
