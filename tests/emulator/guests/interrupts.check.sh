# Sourced by em_guests_test.sh: the interrupts guest's checks after its session.
check_interrupts() {
  ended
  # A tick may come between the guest's last count check and its CLI.
  at_least "timer interrupts through the HLTs" 0x510 5
  at_least "timer interrupts through the far-JMP loop" 0x514 10
}
