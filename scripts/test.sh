#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the whole test suite:
# the plain build (warnings as errors) runs every test, the sanitizer build
# runs the unit tests again under ASan and UBSan, and the fuzzing build (clang)
# builds only its fuzz targets and runs their fixed passes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$root/build" -DVEXAL_WERROR=ON
"$root/scripts/build.sh" "$root/build-asan" -DVEXAL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake -S "$root" -B "$root/build-fuzz" -DVEXAL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$root/build-fuzz" --target vexal_fuzzers -j"$(nproc)"

status=0
(cd "$root/build" && ctest -j"$(nproc)" --output-on-failure) || status=1
(cd "$root/build-asan" && ctest -j"$(nproc)" --output-on-failure -L unit) || status=1
(cd "$root/build-fuzz" && ctest -j"$(nproc)" --output-on-failure -L fuzz) || status=1
exit $status
