// Module state of the driver images on the host. Firmware gives every loaded image fresh globals;
// in a test process the driver code is linked once, so each image keeps its globals in a named
// section (IMAGE_STATE in Base.h) whose first contents are copied here before main runs and copied
// back when the image is loaded again or a new simulator starts.
#pragma once

#include <string>
#include <vector>

namespace sim {

// Called by IMAGE_STATE_REGISTER during static initialisation; the same name may be registered
// from several translation units of one image. Returns 0 so the macro can use it as an initialiser.
int RegisterImageState(const char *Name, unsigned char *Start, unsigned char *Stop);
// Puts the named state back to its first contents; false when nothing of that name is linked.
bool RestoreImageState(const std::string &Name);
void RestoreAllImageState();
std::vector<std::string> RegisteredImageStates();

} // namespace sim
