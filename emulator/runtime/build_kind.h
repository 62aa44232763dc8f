// Which of the two images this code is built for: the trace build (quillet.rom)
// or the release build (em.rom). A compile-time constant, so that the release
// image holds no trace line and no trace ring.
#pragma once

#ifndef EM_TRACE
#error "EM_TRACE (1 trace build, 0 release build) comes from the build"
#endif

constexpr bool kTraceBuild = EM_TRACE != 0;
