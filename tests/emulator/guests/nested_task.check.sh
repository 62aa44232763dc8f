# Sourced by em_guests_test.sh: the nested-task guest's checks after its session.
check_nested_task() {
  ended
  expect "entries into the task" 0x510 4 "00000002"
  # A tick may come between the task's last count check and its CLI.
  at_least "timer interrupts inside the task" 0x548 6
  expect "ESP in the handler" 0x518 4 "000067f4"
  expect "NT in the flags the interrupt pushed" 0x51C 4 "00004000"
  expect "the TSS descriptors inside the task (both busy)" 0x520 2 "8b8b"
  expect "the TSS descriptors back in the caller (called available, caller busy)" 0x522 2 "8b89"
  expect "the called TSS's back link" 0x524 2 "0028"
  expect "the caller's EBX" 0x528 4 "12345678"
  expect "the caller's ESI" 0x52C 4 "9abcdef0"
  expect "the EIP saved in the caller's TSS" 0x530 4 "$(hex 0x534 4)"
  expect "the EIP saved in the called TSS" 0x538 4 "$(hex 0x53C 4)"
  expect "a task's return through its stack" 0x544 4 "00000000"
  at_least "timer interrupts after the loop on the proxy selector" 0x540 $((0x$(hex 0x548 4) + 2))
}
