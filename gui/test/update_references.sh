#!/bin/bash
# Writes the reference images of the X tests anew from the screens of the
# current build (then look at them before committing them).
#   update_references.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: update_references.sh BUILD_DIR}
references=$(cd "$(dirname "$0")" && pwd)/references
cd "$build"
GUI_UPDATE_REFERENCES=1 ctest -R '^gui_(chooser|window|admin|wincd|locale|token_editor)_test$' --output-on-failure || true
echo "written: $references"
