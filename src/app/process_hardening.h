// Keeps the password out of core files.
#pragma once

namespace vantrel {

// A core file would hold the password in the clear: no core is written for this process and it
// cannot be read through ptrace or /proc by other processes of the same user. Call first in
// main(), before any secret is in memory. Returns false when either setting was refused.
bool disableCoreDumps();

} // namespace vantrel
