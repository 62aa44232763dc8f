# Sourced by em_host_calls_test.sh: the bridge_v86 guest's checks after its session.
. "$(dirname "${BASH_SOURCE[0]}")/bridge_calls.check.sh"
check_bridge_v86() { check_bridge; }
