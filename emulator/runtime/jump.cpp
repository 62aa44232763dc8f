#include "jump.h"

asm(R"(
        .text
        .globl emSetjmp
        .type emSetjmp, @function
emSetjmp:
        movl 4(%esp), %eax
        movl %ebx, 0(%eax)
        movl %esi, 4(%eax)
        movl %edi, 8(%eax)
        movl %ebp, 12(%eax)
        leal 4(%esp), %ecx
        movl %ecx, 16(%eax)
        movl (%esp), %ecx
        movl %ecx, 20(%eax)
        xorl %eax, %eax
        ret
        .size emSetjmp, . - emSetjmp

        .globl emJumpBack
        .type emJumpBack, @function
emJumpBack:
        movl 4(%esp), %edx
        movl 8(%esp), %eax
        testl %eax, %eax
        jnz 1f
        incl %eax
1:      movl 0(%edx), %ebx
        movl 4(%edx), %esi
        movl 8(%edx), %edi
        movl 12(%edx), %ebp
        movl 16(%edx), %esp
        jmp *20(%edx)
        .size emJumpBack, . - emJumpBack
)");

// The jump itself, in the assembly above.
extern "C" [[noreturn]] void emJumpBack(emrt::JumpBuffer* buffer, int value);

#if defined(__SANITIZE_ADDRESS__)
// Native test builds under AddressSanitizer: the frames jumped over leave
// their stack poisoned unless the sanitizer is told, as its own longjmp does.
extern "C" void __asan_handle_no_return();
#endif

extern "C" void emLongjmp(emrt::JumpBuffer* buffer, int value) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
  emJumpBack(buffer, value);
}
