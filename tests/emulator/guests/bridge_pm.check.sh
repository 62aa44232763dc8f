# Sourced by em_host_calls_test.sh: the bridge_pm guest's checks after its session.
. "$(dirname "${BASH_SOURCE[0]}")/bridge_calls.check.sh"
check_bridge_pm() { check_bridge; }
